// The checked copies between user and kernel buffers, over the raw copy of usercopy_32.cpp.
// Kernel only: host tests of other subsystems copy through a fake user memory of their own.
#include <asm/uaccess.h>
#include <zantor/string.h>

// The range is checked before any access, as addr <= limit - n (no sum that could wrap).
unsigned long _copy_from_user(void *to, user_ptr<const void> from, unsigned long n)
{
	unsigned long left = n;

	if (access_ok(from, n)) {
		__asm__ __volatile__(ASM_BARRIER_NOSPEC ::: "memory");
		left = __copy_user_ll(to, (const void *)from.addr(), n);
	}
	// Whatever was not copied must not keep stale kernel data.
	if (left)
		memset((char *)to + (n - left), 0, left);
	return left;
}

unsigned long _copy_to_user(user_ptr<void> to, const void *from, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return __copy_user_ll((void *)to.addr(), from, n);
}
