// Per-CPU variables: one copy of a variable for each possible CPU. In the kernel the variables
// are linked into the per-CPU section, which start-up copies into each CPU's unit; a CPU reaches
// its own copy through %fs and any CPU's through the offset table. Host test processes keep each
// variable as an array of NR_CPUS slots. Code uses only the macros below.
#pragma once

#include <zantor/compiler.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>
#include <zantor/types.h>

// Offset of each CPU's copy from the link-time section: 0 for every CPU until start-up gives each
// its unit (until then all CPUs share the section itself, which the boot CPU uses).
extern unsigned long __per_cpu_offset[NR_CPUS];

// Start-up values of an early per-CPU table (one slot per CPU, all the same).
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

#ifdef ZANTOR_HOST

#define DEFINE_PER_CPU(type, name)          percpu_slots<type> name
// Every CPU's copy starts at value (a constant: no start-up code runs).
#define DEFINE_PER_CPU_INIT(type, name, value) constinit percpu_slots<type> name = percpu_filled<type>(value)
#define DECLARE_PER_CPU(type, name)         extern percpu_slots<type> name
#define DEFINE_PER_CPU_ALIGNED(type, name)  percpu_slots<type> name __aligned(64)
#define DECLARE_PER_CPU_ALIGNED(type, name) extern percpu_slots<type> name

// A static variable's slot, or a dynamic per-CPU pointer plus the CPU's offset.
template <typename T>
static inline T *percpu_slot_ptr(percpu_slots<T> *p, unsigned int cpu)
{
	return &p->slot[cpu];
}
template <typename T>
static inline T *percpu_slot_ptr(T *p, unsigned int cpu)
{
	return (T *)((unsigned long)p + __per_cpu_offset[cpu]);
}

// ptr is the address of a per-CPU variable (&name) or a pointer from alloc_percpu.
#define per_cpu_ptr(ptr, cpu)   percpu_slot_ptr((ptr), (cpu))
#define per_cpu(var, cpu)       ((var).slot[(cpu)])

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
#define __this_cpu_add(var, v)  (per_cpu(var, raw_smp_processor_id()) += (v))

// Host processes fill the real table directly.
#define DEFINE_EARLY_PER_CPU(type, name, value) DEFINE_PER_CPU_INIT(type, name, value)
#define DECLARE_EARLY_PER_CPU(type, name)       DECLARE_PER_CPU(type, name)
#define early_per_cpu(name, cpu)                per_cpu(name, cpu)

#else

#include <asm/percpu.h>

#define DEFINE_PER_CPU(type, name)          __percpu_section constinit __typeof__(type) name
// Every CPU's copy starts at value (a constant: no start-up code runs).
#define DEFINE_PER_CPU_INIT(type, name, value) __percpu_section constinit __typeof__(type) name = value
#define DECLARE_PER_CPU(type, name)         extern __percpu_section __typeof__(type) name
#define DEFINE_PER_CPU_ALIGNED(type, name)  __percpu_section constinit __typeof__(type) name __aligned(64)
#define DECLARE_PER_CPU_ALIGNED(type, name) extern __percpu_section __typeof__(type) name __aligned(64)

#define per_cpu_offset(cpu)     (__per_cpu_offset[(cpu)])
// ptr is the address of a per-CPU variable (&name) or a pointer from alloc_percpu.
#define per_cpu_ptr(ptr, cpu)   ((__typeof__(ptr))(percpu_hide((unsigned long)(ptr)) + per_cpu_offset(cpu)))
#define per_cpu(var, cpu)       (*per_cpu_ptr(&(var), (cpu)))

// Single instructions through %fs: safe against interrupts on the same CPU.
#define this_cpu_read(var)      percpu_fs_read(var)
#define this_cpu_write(var, v)  percpu_fs_write(var, (__typeof__(var))(v))
#define this_cpu_add(var, v)    percpu_fs_add(var, (__typeof__(var))(v))
#define __this_cpu_add(var, v)  this_cpu_add(var, v)

// A per-CPU variable that start-up fills before the per-CPU areas exist (any CPU's copy would
// alias the section then): writes go to an early table, which the per-CPU set-up copies into
// each CPU's copy before dropping it.
#define DEFINE_EARLY_PER_CPU(type, name, value)                                         \
	DEFINE_PER_CPU_INIT(type, name, value);                                         \
	constinit percpu_slots<__typeof__(type)> name##_early_map = percpu_filled<__typeof__(type)>(value); \
	constinit __typeof__(type) *name##_early_ptr = name##_early_map.slot
#define DECLARE_EARLY_PER_CPU(type, name)                                               \
	DECLARE_PER_CPU(type, name);                                                    \
	extern percpu_slots<__typeof__(type)> name##_early_map;                         \
	extern __typeof__(type) *name##_early_ptr
#define early_per_cpu(name, cpu)                                                        \
	(*(name##_early_ptr ? &name##_early_ptr[(cpu)] : &per_cpu(name, (cpu))))

DECLARE_PER_CPU(unsigned long, this_cpu_off);
DECLARE_PER_CPU(int, cpu_number);

#endif

#define raw_cpu_ptr(ptr)        per_cpu_ptr(ptr, raw_smp_processor_id())
#define this_cpu_ptr(ptr)       per_cpu_ptr(ptr, smp_processor_id())

#define this_cpu_sub(var, v)    this_cpu_add(var, -(v))
#define this_cpu_inc(var)       this_cpu_add(var, 1)
#define this_cpu_dec(var)       this_cpu_sub(var, 1)
#define __this_cpu_read(var)    this_cpu_read(var)
#define __this_cpu_write(var, v) this_cpu_write(var, v)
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

// Dynamic per-CPU objects (the per-CPU allocator). A returned pointer is used only through
// per_cpu_ptr / this_cpu_ptr; every CPU's copy starts zeroed.
#include <zantor/gfp.h>

constexpr size_t PCPU_MIN_ALLOC_SIZE = 4;
constexpr size_t PCPU_MAX_ALLOC_SIZE = 32768;
constexpr size_t PCPU_MAX_ALIGN = 4096;

[[nodiscard]] void *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp);
void free_percpu(void *ptr);
// Populated pages of every chunk times the number of units.
unsigned long percpu_populated_pages(void);
phys_addr_t percpu_addr_to_phys(void *addr);

[[nodiscard]] static inline void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc_noprof(size, align, false, gfp);
}
[[nodiscard]] static inline void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc_noprof(size, align, false, GFP_KERNEL);
}
#define alloc_percpu_gfp(type, gfp) \
	((type *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), (gfp)))
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), __alignof__(type)))
