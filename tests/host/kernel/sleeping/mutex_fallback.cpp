// Mutexes for host tests that do not test them: the owner word is taken by compare-exchange
// and a contended locker yields its thread until the word is free. Weak, so the sleeping-lock
// tests, which link the kernel's own mutex code, use that instead.
#include <sched.h>

#include <zantor/mutex.h>

static bool fallback_try(struct mutex *lock)
{
	unsigned long free = 0;

	// Any non-zero word that is not a real task marks the lock held: threads share one task.
	return __atomic_compare_exchange_n(&lock->owner_word, &free, 8UL, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_RELAXED);
}

__attribute__((weak)) void mutex_lock(struct mutex *lock)
{
	while (!fallback_try(lock))
		sched_yield();
}

__attribute__((weak)) int mutex_lock_interruptible(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}

__attribute__((weak)) int mutex_lock_killable(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}

__attribute__((weak)) void mutex_lock_io(struct mutex *lock)
{
	mutex_lock(lock);
}

__attribute__((weak)) int mutex_trylock(struct mutex *lock)
{
	return fallback_try(lock);
}

__attribute__((weak)) void mutex_unlock(struct mutex *lock)
{
	__atomic_store_n(&lock->owner_word, 0UL, __ATOMIC_SEQ_CST);
}

__attribute__((weak)) int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
