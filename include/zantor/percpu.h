// Per-CPU variables: one copy of a variable for each CPU. For now each variable is an
// array of NR_CPUS slots indexed by the CPU number; code uses only the macros below so that
// the segment-based layout can replace the arrays without touching callers.
#pragma once

#include <zantor/compiler.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>

template <typename T>
struct percpu_slots {
	T slot[NR_CPUS];
};

template <typename T>
constexpr percpu_slots<T> percpu_filled(T value)
{
	percpu_slots<T> slots{};
	for (T &s : slots.slot)
		s = value;
	return slots;
}

#define DEFINE_PER_CPU(type, name)          percpu_slots<type> name
// Every CPU's copy starts at value (a constant: no start-up code runs).
#define DEFINE_PER_CPU_INIT(type, name, value) constinit percpu_slots<type> name = percpu_filled<type>(value)
#define DECLARE_PER_CPU(type, name)         extern percpu_slots<type> name
#define DEFINE_PER_CPU_ALIGNED(type, name)  percpu_slots<type> name __aligned(64)
#define DECLARE_PER_CPU_ALIGNED(type, name) extern percpu_slots<type> name

// ptr is the address of a per-CPU variable (&name).
#define per_cpu_ptr(ptr, cpu)   (&(ptr)->slot[(cpu)])
#define per_cpu(var, cpu)       ((var).slot[(cpu)])
#define raw_cpu_ptr(ptr)        per_cpu_ptr(ptr, raw_smp_processor_id())
#define this_cpu_ptr(ptr)       per_cpu_ptr(ptr, smp_processor_id())

// Single operations on this CPU's copy, safe against interrupts on the same CPU.
#define __percpu_irqsafe(stmt)                                               \
	do {                                                                 \
		unsigned long __pcpu_flags;                                  \
		local_irq_save(__pcpu_flags);                                \
		stmt;                                                        \
		local_irq_restore(__pcpu_flags);                             \
	} while (0)

#define this_cpu_read(var)      READ_ONCE(per_cpu(var, raw_smp_processor_id()))
#define this_cpu_write(var, v)  WRITE_ONCE(per_cpu(var, raw_smp_processor_id()), (v))
#define this_cpu_add(var, v)    __percpu_irqsafe(per_cpu(var, raw_smp_processor_id()) += (v))
#define this_cpu_sub(var, v)    __percpu_irqsafe(per_cpu(var, raw_smp_processor_id()) -= (v))
#define this_cpu_inc(var)       this_cpu_add(var, 1)
#define this_cpu_dec(var)       this_cpu_sub(var, 1)
#define __this_cpu_read(var)    this_cpu_read(var)
#define __this_cpu_write(var, v) this_cpu_write(var, v)
#define __this_cpu_add(var, v)  (per_cpu(var, raw_smp_processor_id()) += (v))
#define __this_cpu_inc(var)     __this_cpu_add(var, 1)
#define __this_cpu_dec(var)     __this_cpu_add(var, -1)
#define raw_cpu_read(var)       this_cpu_read(var)
#define raw_cpu_write(var, v)   this_cpu_write(var, v)

// Pins the caller to its CPU until the matching put.
#define get_cpu()               ({ preempt_disable(); smp_processor_id(); })
#define put_cpu()               preempt_enable()
#define get_cpu_ptr(ptr)        ({ preempt_disable(); this_cpu_ptr(ptr); })
#define put_cpu_ptr(ptr)        do { (void)(ptr); preempt_enable(); } while (0)
#define get_cpu_var(var)        (*get_cpu_ptr(&(var)))
#define put_cpu_var(var)        do { (void)&(var); preempt_enable(); } while (0)
