// i386 system-call dispatch: the call table, the dispatch switch and the wrapper that turns a
// register frame into a call of `long sys_<name>(typed args)`.
//
// The wrapper reads argument k from the k-th of bx, cx, dx, si, di, bp and converts it to the
// declared parameter type: integers (and enums) of at most 32 bits are narrowed or
// sign/zero-extended as a cast does, user_ptr<T> is built from the register, and a `struct
// pt_regs *` parameter receives the frame itself. Kernel pointers and 64-bit integers are
// refused at compile time: "ia32_" calls declare two 32-bit halves, low half first.
#pragma once

#include "ptrace.h"  // quoted: host tests see a C library header of that name
#include <zantor/types.h>
#include <zantor/uaccess.h>

// Numbers 0 .. NR_syscalls - 1 have a row in the list; everything else is not implemented.
constexpr unsigned int NR_syscalls = 470;

// A table entry: the wrapper of one number (or sys_ni_syscall / a not-built stub).
typedef long (*syscall_fn_t)(const struct pt_regs *regs);

// One switch over the number with a direct call per case: no indirect branch, so no table read
// under speculation. Any value outside 0 .. 469 calls sys_ni_syscall. The caller stores the
// result in regs->ax.
long syscall_dispatch(const struct pt_regs *regs, unsigned int nr);

// The table's entry for nr (the function the switch calls), or null for nr >= NR_syscalls. Only
// tracing reads the table; dispatch never does.
syscall_fn_t syscall_table_entry(unsigned int nr);

// The call's name as in the list ("fork", "ia32_pread64"), or null for an unassigned number or
// nr >= NR_syscalls.
const char *syscall_name(unsigned int nr);

namespace syscall_detail {

template <typename A, typename B> inline constexpr bool same = false;
template <typename A> inline constexpr bool same<A, A> = true;

template <typename T>
inline constexpr bool small_integer =
	same<T, bool> || same<T, char> || same<T, signed char> || same<T, unsigned char> ||
	same<T, short> || same<T, unsigned short> || same<T, int> || same<T, unsigned int> ||
	same<T, long> || same<T, unsigned long> || __is_enum(T);

template <typename T> struct arg {
	static_assert(!same<T, long long> && !same<T, unsigned long long>,
		      "64-bit system-call arguments are declared as lo/hi 32-bit halves");
	static_assert(small_integer<T>,
		      "system-call arguments are integers, user_ptr<T> or the frame");
	static T get(const struct pt_regs *, unsigned long reg) { return (T)reg; }
};
template <typename T> struct arg<user_ptr<T>> {
	static user_ptr<T> get(const struct pt_regs *, unsigned long reg) { return user_ptr<T>(reg); }
};
template <> struct arg<const struct pt_regs *> {
	static const struct pt_regs *get(const struct pt_regs *regs, unsigned long) { return regs; }
};
// Calls such as sigreturn rewrite the frame they return through.
template <> struct arg<struct pt_regs *> {
	static struct pt_regs *get(const struct pt_regs *regs, unsigned long)
	{
		return const_cast<struct pt_regs *>(regs);
	}
};

template <unsigned int I> static inline unsigned long reg(const struct pt_regs *regs)
{
	static_assert(I < 6, "system calls take at most six arguments");
	if constexpr (I == 0)
		return regs->bx;
	else if constexpr (I == 1)
		return regs->cx;
	else if constexpr (I == 2)
		return regs->dx;
	else if constexpr (I == 3)
		return regs->si;
	else if constexpr (I == 4)
		return regs->di;
	else
		return regs->bp;
}

template <unsigned int... I> struct index_list {};

template <auto impl, typename... A, unsigned int... I>
static inline long call([[maybe_unused]] const struct pt_regs *regs, long (*)(A...), index_list<I...>)
{
	return impl(arg<A>::get(regs, reg<I>(regs))...);
}

template <auto impl, typename R, typename... A>
static inline long invoke(const struct pt_regs *regs, R (*fn)(A...))
{
	static_assert(same<R, long>, "system-call implementations return long");
	static_assert(sizeof...(A) <= 6, "system calls take at most six arguments");
	return call<impl>(regs, fn, index_list<__integer_pack(sizeof...(A))...>{});
}

} // namespace syscall_detail

// The body of a generated wrapper: calls impl with its arguments taken from the frame.
template <auto impl> static inline long syscall_invoke(const struct pt_regs *regs)
{
	return syscall_detail::invoke<impl>(regs, impl);
}
