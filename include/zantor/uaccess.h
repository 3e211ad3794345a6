// User-space addresses and the copies between user and kernel memory.
//
// A user address is a user_ptr<T>, never a plain pointer: the kernel cannot dereference it by
// mistake, and the only ways to its bytes are the copy routines below, which check the range and
// survive faults.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// User memory lies below this address; every user range must end at or below it.
constexpr uintptr_t USER_SPACE_LIMIT = 0xc0000000u;

template <typename T>
class user_ptr {
public:
	constexpr user_ptr() : addr_(0) {}
	constexpr explicit user_ptr(uintptr_t addr) : addr_(addr) {}

	// Implicit only where the plain pointers would convert implicitly (T * -> const void *).
	template <typename U>
		requires requires(U *u, void (*f)(T *)) { f(u); }
	constexpr user_ptr(user_ptr<U> other) : addr_(other.addr()) {}

	constexpr uintptr_t addr() const { return addr_; }
	constexpr bool is_null() const { return addr_ == 0; }
	constexpr explicit operator bool() const { return addr_ != 0; }

	// The user address n bytes further on (no range check: the copies do that).
	constexpr user_ptr byte_offset(size_t n) const { return user_ptr(addr_ + n); }

	// The same address as a pointer to another user type.
	template <typename U>
	constexpr user_ptr<U> cast() const { return user_ptr<U>(addr_); }

private:
	uintptr_t addr_;
};

template <typename T>
constexpr bool operator==(user_ptr<T> a, user_ptr<T> b)
{
	return a.addr() == b.addr();
}

// A range of n user bytes at addr is acceptable when it ends at or below USER_SPACE_LIMIT.
static inline bool access_ok(user_ptr<const void> ptr, size_t n)
{
	return n <= USER_SPACE_LIMIT && ptr.addr() <= USER_SPACE_LIMIT - n;
}

// Both return the number of bytes not copied (0 on success). _copy_from_user zero-fills every
// destination byte it could not copy, so a short copy never leaves stale kernel data behind.
[[nodiscard]] unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n);
[[nodiscard]] unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n);

[[nodiscard]] static inline unsigned long copy_from_user(void *to, user_ptr<const void> from,
							 unsigned long n)
{
	return _copy_from_user(to, from, n);
}

[[nodiscard]] static inline unsigned long copy_to_user(user_ptr<void> to, const void *from,
						       unsigned long n)
{
	return _copy_to_user(to, from, n);
}
