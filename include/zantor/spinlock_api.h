// The lock entry points of the whole kernel over queued spin locks and queued reader-writer
// locks. Each also disables preemption, bottom halves or interrupts as its name says; the
// irqsave forms return the previous flags word, the irqrestore forms take it back. Every entry
// point and slow path lies in one text section, so that in_lock_functions can tell lock code
// from its callers.
#pragma once

#include <zantor/compiler.h>
#include <zantor/spinlock_types.h>
#include <zantor/types.h>

// The section of all lock entry points and slow paths. Its name is a plain identifier so the
// linker provides __start_/__stop_ bounds wherever it is not placed by a script.
#define __lockfunc __attribute__((section("spin_lock_text"), noinline))

extern "C" {
void _raw_spin_lock(queued_spin_lock *lock);
void _raw_spin_lock_bh(queued_spin_lock *lock);
void _raw_spin_lock_irq(queued_spin_lock *lock);
[[nodiscard]] unsigned long _raw_spin_lock_irqsave(queued_spin_lock *lock);
[[nodiscard]] int _raw_spin_trylock(queued_spin_lock *lock);
[[nodiscard]] int _raw_spin_trylock_bh(queued_spin_lock *lock);
void _raw_spin_unlock(queued_spin_lock *lock);
void _raw_spin_unlock_bh(queued_spin_lock *lock);
void _raw_spin_unlock_irq(queued_spin_lock *lock);
void _raw_spin_unlock_irqrestore(queued_spin_lock *lock, unsigned long flags);

void _raw_read_lock(queued_rw_lock *lock);
void _raw_read_lock_bh(queued_rw_lock *lock);
void _raw_read_lock_irq(queued_rw_lock *lock);
[[nodiscard]] unsigned long _raw_read_lock_irqsave(queued_rw_lock *lock);
[[nodiscard]] int _raw_read_trylock(queued_rw_lock *lock);
void _raw_read_unlock(queued_rw_lock *lock);
void _raw_read_unlock_bh(queued_rw_lock *lock);
void _raw_read_unlock_irq(queued_rw_lock *lock);
void _raw_read_unlock_irqrestore(queued_rw_lock *lock, unsigned long flags);

void _raw_write_lock(queued_rw_lock *lock);
// subclass only tells a lock validator which nesting is meant; the lock is the same.
void _raw_write_lock_nested(queued_rw_lock *lock, int subclass);
void _raw_write_lock_bh(queued_rw_lock *lock);
void _raw_write_lock_irq(queued_rw_lock *lock);
[[nodiscard]] unsigned long _raw_write_lock_irqsave(queued_rw_lock *lock);
[[nodiscard]] int _raw_write_trylock(queued_rw_lock *lock);
void _raw_write_unlock(queued_rw_lock *lock);
void _raw_write_unlock_bh(queued_rw_lock *lock);
void _raw_write_unlock_irq(queued_rw_lock *lock);
void _raw_write_unlock_irqrestore(queued_rw_lock *lock, unsigned long flags);
}

// True when addr lies in the lock text section (a wait-channel report skips such frames).
[[nodiscard]] bool in_lock_functions(unsigned long addr);
