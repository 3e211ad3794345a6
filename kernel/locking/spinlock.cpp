// The exported lock entry points: preemption, bottom-half and interrupt state around the
// queued spin and reader-writer locks, all in the lock text section.
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/qrwlock.h>
#include <zantor/qspinlock.h>
#include <zantor/softirq.h>
#include <zantor/spinlock_api.h>

#include "lock_wait.h"

// Bottom halves off (one unit) and preemption off, in one count change.
constexpr int LOCK_BH_OFFSET = (int)(SOFTIRQ_DISABLE_OFFSET + PREEMPT_OFFSET);

static __always_inline unsigned long caller_ip(void)
{
	return (unsigned long)__builtin_return_address(0);
}

static __always_inline void lock_bh_disable(void)
{
	preempt_count_add(LOCK_BH_OFFSET);
	barrier();
}

// Runs pending softirqs as the bottom halves come back on, on behalf of the lock's caller.
#define lock_bh_enable()                                                     \
	do {                                                                 \
		barrier();                                                   \
		__local_bh_enable_ip(caller_ip(), LOCK_BH_OFFSET);           \
	} while (0)

// Interrupts come back on only if the saved word had them on.
static __always_inline void lock_irq_restore(unsigned long flags)
{
	if (!arch_irqs_disabled_flags(flags))
		local_irq_enable();
}

extern "C" {

__lockfunc void _raw_spin_lock(queued_spin_lock *lock)
{
	preempt_disable();
	lock_acquire_note(lock);
	queued_spin_acquire(lock);
}

__lockfunc void _raw_spin_lock_bh(queued_spin_lock *lock)
{
	lock_bh_disable();
	lock_acquire_note(lock);
	queued_spin_acquire(lock);
}

__lockfunc void _raw_spin_lock_irq(queued_spin_lock *lock)
{
	local_irq_disable();
	preempt_disable();
	lock_acquire_note(lock);
	queued_spin_acquire(lock);
}

__lockfunc unsigned long _raw_spin_lock_irqsave(queued_spin_lock *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	lock_acquire_note(lock);
	queued_spin_acquire(lock);
	return flags;
}

__lockfunc int _raw_spin_trylock(queued_spin_lock *lock)
{
	preempt_disable();
	if (queued_spin_try_acquire(lock))
		return 1;
	preempt_enable();
	return 0;
}

__lockfunc int _raw_spin_trylock_bh(queued_spin_lock *lock)
{
	lock_bh_disable();
	if (queued_spin_try_acquire(lock))
		return 1;
	lock_bh_enable();
	return 0;
}

__lockfunc void _raw_spin_unlock(queued_spin_lock *lock)
{
	queued_spin_release(lock);
	preempt_enable();
}

__lockfunc void _raw_spin_unlock_bh(queued_spin_lock *lock)
{
	queued_spin_release(lock);
	lock_bh_enable();
}

__lockfunc void _raw_spin_unlock_irq(queued_spin_lock *lock)
{
	queued_spin_release(lock);
	local_irq_enable();
	preempt_enable();
}

__lockfunc void _raw_spin_unlock_irqrestore(queued_spin_lock *lock, unsigned long flags)
{
	queued_spin_release(lock);
	lock_irq_restore(flags);
	preempt_enable();
}

__lockfunc void _raw_read_lock(queued_rw_lock *lock)
{
	preempt_disable();
	queued_read_acquire(lock);
}

__lockfunc void _raw_read_lock_bh(queued_rw_lock *lock)
{
	lock_bh_disable();
	queued_read_acquire(lock);
}

__lockfunc void _raw_read_lock_irq(queued_rw_lock *lock)
{
	local_irq_disable();
	preempt_disable();
	queued_read_acquire(lock);
}

__lockfunc unsigned long _raw_read_lock_irqsave(queued_rw_lock *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	queued_read_acquire(lock);
	return flags;
}

__lockfunc int _raw_read_trylock(queued_rw_lock *lock)
{
	preempt_disable();
	if (queued_read_try_acquire(lock))
		return 1;
	preempt_enable();
	return 0;
}

__lockfunc void _raw_read_unlock(queued_rw_lock *lock)
{
	queued_read_release(lock);
	preempt_enable();
}

__lockfunc void _raw_read_unlock_bh(queued_rw_lock *lock)
{
	queued_read_release(lock);
	lock_bh_enable();
}

__lockfunc void _raw_read_unlock_irq(queued_rw_lock *lock)
{
	queued_read_release(lock);
	local_irq_enable();
	preempt_enable();
}

__lockfunc void _raw_read_unlock_irqrestore(queued_rw_lock *lock, unsigned long flags)
{
	queued_read_release(lock);
	lock_irq_restore(flags);
	preempt_enable();
}

__lockfunc void _raw_write_lock(queued_rw_lock *lock)
{
	preempt_disable();
	queued_write_acquire(lock);
}

__lockfunc void _raw_write_lock_nested(queued_rw_lock *lock, int subclass)
{
	(void)subclass;
	preempt_disable();
	queued_write_acquire(lock);
}

__lockfunc void _raw_write_lock_bh(queued_rw_lock *lock)
{
	lock_bh_disable();
	queued_write_acquire(lock);
}

__lockfunc void _raw_write_lock_irq(queued_rw_lock *lock)
{
	local_irq_disable();
	preempt_disable();
	queued_write_acquire(lock);
}

__lockfunc unsigned long _raw_write_lock_irqsave(queued_rw_lock *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	queued_write_acquire(lock);
	return flags;
}

__lockfunc int _raw_write_trylock(queued_rw_lock *lock)
{
	preempt_disable();
	if (queued_write_try_acquire(lock))
		return 1;
	preempt_enable();
	return 0;
}

__lockfunc void _raw_write_unlock(queued_rw_lock *lock)
{
	queued_write_release(lock);
	preempt_enable();
}

__lockfunc void _raw_write_unlock_bh(queued_rw_lock *lock)
{
	queued_write_release(lock);
	lock_bh_enable();
}

__lockfunc void _raw_write_unlock_irq(queued_rw_lock *lock)
{
	queued_write_release(lock);
	local_irq_enable();
	preempt_enable();
}

__lockfunc void _raw_write_unlock_irqrestore(queued_rw_lock *lock, unsigned long flags)
{
	queued_write_release(lock);
	lock_irq_restore(flags);
	preempt_enable();
}

}  // extern "C"

// Bounds of the section, from the linker.
extern const char __start_spin_lock_text[];
extern const char __stop_spin_lock_text[];

bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__start_spin_lock_text &&
	       addr < (unsigned long)__stop_spin_lock_text;
}
