// x86 user-memory access: the single-value load and store stubs with their register interface,
// the bulk copy and clear, and the three patchable slots every user access runs through.
//
// Every instruction that touches a user address has an exception-table entry, so a fault turns
// into an error result (-EFAULT, or a count of bytes not done) instead of an oops.
#pragma once

#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/extable.h>
#include <zantor/compiler.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

// The open-user-access (STAC), close-user-access (CLAC) and speculation-barrier (LFENCE) slots:
// NOP padding that start-up patching replaces with the instruction on CPUs with SMAP (word 9
// bit 20) or a serialising LFENCE (word 20 bit 2). The feature numbers are word * 32 + bit, as
// the asm text needs them.
#define UACCESS_FEATURE_SMAP   "308"
#define UACCESS_FEATURE_LFENCE "642"
static_assert(X86_FEATURE_SMAP == 308 && 20 * 32 + 2 == 642);
#define ASM_STAC           ALTERNATIVE("", "stac", UACCESS_FEATURE_SMAP)
#define ASM_CLAC           ALTERNATIVE("", "clac", UACCESS_FEATURE_SMAP)
#define ASM_BARRIER_NOSPEC ALTERNATIVE("", "lfence", UACCESS_FEATURE_LFENCE)

// Non-zero on CPUs whose string moves are slow between relatively misaligned buffers: a copy
// of more than 63 bytes whose (to ^ from) meets the mask takes the unrolled 64-byte loop.
extern unsigned long copy_user_align_mask;

// Bytes not copied (0 on success). No range check: the caller checks first.
[[nodiscard]] unsigned long __copy_user_ll(void *to, const void *from, unsigned long n);
// Bytes not cleared; no range check.
[[nodiscard]] unsigned long __clear_user(user_ptr<void> to, unsigned long n);
// n at once when the range is not acceptable, else __clear_user.
[[nodiscard]] unsigned long clear_user(user_ptr<void> to, unsigned long n);
// Safe in NMI context: n when the range is not acceptable or the user address space is not the
// one loaded; a missing page is a failure, never serviced.
[[nodiscard]] unsigned long copy_from_user_nmi(void *to, user_ptr<const void> from, unsigned long n);
// The copy for data that will not be read soon: non-temporal stores on CPUs with SSE2.
[[nodiscard]] unsigned long copy_from_user_inatomic_nontemporal(void *to, user_ptr<const void> from,
								 unsigned long n);

// The stubs' own register interface (see arch/x86/lib/getuser.cpp and putuser.cpp): loads take
// the address in EAX and return 0 or -EFAULT in EAX with the value in EDX (EDX:ECX for 8
// bytes, zero on failure); stores take the value in EAX (EDX:EAX) and the address in ECX and
// return 0 or -EFAULT in ECX. No other register changes.
#define __UACCESS_GET_CALL(name, err, lo, hi, addr)                                   \
	__asm__ __volatile__("call " name : "=a"(err), "=d"(lo), "=c"(hi) : "0"(addr) : "memory", "cc")

template <bool checked, typename T>
[[nodiscard]] static inline int uaccess_get(T *x, uintptr_t addr)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	int err;
	u32 lo, hi;

#define __UACCESS_GET(size)                                                                  \
	do {                                                                                 \
		if constexpr (checked)                                                       \
			__UACCESS_GET_CALL("__get_user_" #size, err, lo, hi, addr);           \
		else                                                                         \
			__UACCESS_GET_CALL("__get_user_nocheck_" #size, err, lo, hi, addr);   \
	} while (0)
	if constexpr (sizeof(T) == 1)
		__UACCESS_GET(1);
	else if constexpr (sizeof(T) == 2)
		__UACCESS_GET(2);
	else if constexpr (sizeof(T) == 4)
		__UACCESS_GET(4);
	else
		__UACCESS_GET(8);
#undef __UACCESS_GET
	if constexpr (sizeof(T) == 8) {
		u64 v = ((u64)hi << 32) | lo;
		__builtin_memcpy(x, &v, 8);
	} else if constexpr (sizeof(T) == 4) {
		__builtin_memcpy(x, &lo, 4);
	} else if constexpr (sizeof(T) == 2) {
		u16 v = (u16)lo;
		__builtin_memcpy(x, &v, 2);
	} else {
		u8 v = (u8)lo;
		__builtin_memcpy(x, &v, 1);
	}
	return err;
}

template <bool checked, typename T>
[[nodiscard]] static inline int uaccess_put(const T *x, uintptr_t addr)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	u32 lo = 0, hi = 0;
	unsigned long res = addr;

	if constexpr (sizeof(T) == 8) {
		u64 v;
		__builtin_memcpy(&v, x, 8);
		lo = (u32)v;
		hi = (u32)(v >> 32);
	} else {
		__builtin_memcpy(&lo, x, sizeof(T));
	}
#define __UACCESS_PUT_CALL(name) \
	__asm__ __volatile__("call " name : "+c"(res) : "a"(lo), "d"(hi) : "memory", "cc")
#define __UACCESS_PUT(size)                                                                  \
	do {                                                                                 \
		if constexpr (checked)                                                       \
			__UACCESS_PUT_CALL("__put_user_" #size);                              \
		else                                                                         \
			__UACCESS_PUT_CALL("__put_user_nocheck_" #size);                      \
	} while (0)
	if constexpr (sizeof(T) == 1)
		__UACCESS_PUT(1);
	else if constexpr (sizeof(T) == 2)
		__UACCESS_PUT(2);
	else if constexpr (sizeof(T) == 4)
		__UACCESS_PUT(4);
	else
		__UACCESS_PUT(8);
#undef __UACCESS_PUT
#undef __UACCESS_PUT_CALL
	return (int)res;
}

// One value from user memory: 0, or -EFAULT with *x zeroed.
template <typename T, typename U>
[[nodiscard]] static inline int get_user(T *x, user_ptr<U> ptr)
{
	static_assert(sizeof(T) == sizeof(U));
	return uaccess_get<true>(x, ptr.addr());
}

// One value to user memory: 0 or -EFAULT.
template <typename T, typename U>
[[nodiscard]] static inline int put_user(const T &x, user_ptr<U> ptr)
{
	static_assert(sizeof(T) == sizeof(U));
	return uaccess_put<true>(&x, ptr.addr());
}

// The same without the range check, for callers that checked the whole area before.
template <typename T, typename U>
[[nodiscard]] static inline int __get_user(T *x, user_ptr<U> ptr)
{
	static_assert(sizeof(T) == sizeof(U));
	return uaccess_get<false>(x, ptr.addr());
}

template <typename T, typename U>
[[nodiscard]] static inline int __put_user(const T &x, user_ptr<U> ptr)
{
	static_assert(sizeof(T) == sizeof(U));
	return uaccess_put<false>(&x, ptr.addr());
}
