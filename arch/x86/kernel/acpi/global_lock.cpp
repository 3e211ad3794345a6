// The firmware's global lock word, shared with the platform firmware: bit 0 pending, bit 1
// owned, changed only by compare-and-swap so that neither side ever loses the other's bit.
#include <asm/acpi.h>

constexpr u32 GL_PENDING = 1;
constexpr u32 GL_OWNED = 2;

int acpi_global_lock_acquire(u32 *lock)
{
	u32 old = __atomic_load_n(lock, __ATOMIC_RELAXED);
	u32 val;
	do {
		// An owned lock turns into owned + pending: the owner signals on release.
		val = (old & ~(GL_PENDING | GL_OWNED)) | GL_OWNED | ((old >> 1) & GL_PENDING);
	} while (!__atomic_compare_exchange_n(lock, &old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return (val & GL_PENDING) ? 0 : -1;
}

int acpi_global_lock_release(u32 *lock)
{
	u32 old = __atomic_load_n(lock, __ATOMIC_RELAXED);
	u32 val;
	do {
		val = old & ~(GL_PENDING | GL_OWNED);
	} while (!__atomic_compare_exchange_n(lock, &old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return (int)(old & GL_PENDING);
}
