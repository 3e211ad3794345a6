// Taking an interim spin lock: test-and-set, waiting with pause between tries.
#include <zantor/spinlock.h>

void spin_acquire(raw_spinlock_t *lock)
{
	while (!arch_spin_trylock(lock)) {
		// Wait on plain reads so the line stays shared until the holder lets go.
		while (arch_spin_is_locked(lock))
			__builtin_ia32_pause();
	}
}
