// Host stand-ins for the core interim services: threads act as CPUs. Each thread has its own
// CPU number, preemption count and interrupt flag; masks and sibling maps are settable; a
// hook runs inside every spin-lock acquisition so that a test can force a race at that point.
#pragma once

#include <zantor/cpumask.h>
#include <zantor/spinlock.h>

// The calling thread's CPU number (default 0).
void shim_set_cpu(unsigned int cpu);

// Sets the possible, present and online masks (online count follows) and nr_cpu_ids.
void shim_set_cpu_masks(unsigned long possible, unsigned long present, unsigned long online,
			unsigned int nr_ids);
// Restores one CPU (0), each CPU its own sibling.
void shim_reset_cpus(void);
void shim_set_siblings(unsigned int cpu, unsigned long mask);

// Called at the start of every _raw_spin_lock* (before the word is taken), on the locking
// thread; null for none. Cleared by shim_reset_cpus.
extern void (*shim_spin_lock_hook)(raw_spinlock_t *lock);

// Seeds the generator behind get_random_u32_below.
void shim_seed_random(unsigned int seed);
