// Host stand-ins for the core interim services (CPU numbers, preemption count, interrupt
// flag, CPU masks, spin locks, random numbers) over threads.
#include "core_shim.h"

#include <sched.h>

#include <zantor/percpu.h>
#include <zantor/random.h>

static thread_local unsigned int thread_cpu;
static thread_local int thread_preempt_count;
static thread_local unsigned long thread_eflags = X86_EFLAGS_IF;

void (*shim_spin_lock_hook)(raw_spinlock_t *lock);


void shim_set_cpu(unsigned int cpu)
{
	thread_cpu = cpu;
}

unsigned int raw_smp_processor_id(void)
{
	return thread_cpu;
}

void shim_set_cpu_masks(unsigned long possible, unsigned long present, unsigned long online,
			unsigned int nr_ids)
{
	__cpu_possible_mask.bits[0] = possible;
	__cpu_present_mask.bits[0] = present;
	__cpu_online_mask.bits[0] = online;
	__cpu_active_mask.bits[0] = online;
	__cpu_enabled_mask.bits[0] = present;
	atomic_set(&__num_online_cpus, (int)__builtin_popcountl(online));
	nr_cpu_ids = nr_ids;
}

void shim_set_siblings(unsigned int cpu, unsigned long mask)
{
	per_cpu(cpu_sibling_map, cpu).bits[0] = mask;
}

void shim_reset_cpus(void)
{
	shim_set_cpu_masks(1, 1, 1, 1);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		shim_set_siblings(cpu, 1UL << cpu);
	shim_spin_lock_hook = nullptr;
	thread_cpu = 0;
}

int *preempt_count_ptr(void)
{
	return &thread_preempt_count;
}

void preempt_count_add(int val)
{
	thread_preempt_count += val;
}

void preempt_count_sub(int val)
{
	thread_preempt_count -= val;
	if (thread_preempt_count == 0 && preempt_count_reached_zero)
		preempt_count_reached_zero();
}

unsigned long arch_local_save_flags(void)
{
	return thread_eflags;
}

void arch_local_irq_restore(unsigned long flags)
{
	thread_eflags = flags;
}

void arch_local_irq_disable(void)
{
	thread_eflags &= ~X86_EFLAGS_IF;
}

void arch_local_irq_enable(void)
{
	thread_eflags |= X86_EFLAGS_IF;
}

// The kernel's blocking lock entry points report here before they take the word.
void lock_acquire_note(queued_spin_lock *lock)
{
	if (shim_spin_lock_hook)
		shim_spin_lock_hook(static_cast<raw_spinlock_t *>(lock));
}

static u32 shim_random_state = 0x2545f491;

void shim_seed_random(unsigned int seed)
{
	shim_random_state = seed ? seed : 1;
}

u32 get_random_u32(void)
{
	u32 x = shim_random_state;
	x ^= x << 13;
	x ^= x >> 17;
	x ^= x << 5;
	shim_random_state = x;
	return x;
}

u32 get_random_u32_below(u32 ceil)
{
	return (u32)(((u64)get_random_u32() * ceil) >> 32);
}
