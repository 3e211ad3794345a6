// The x86 side of device interrupts: the per-CPU table from vector to interrupt descriptor with
// its markers, the entry bodies of device, spurious and system vectors, and the interrupt stacks.
#pragma once

#include <asm/irq_vectors.h>
#include <zantor/compiler.h>
#include <zantor/percpu.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

struct irq_descriptor;
struct pt_regs;

typedef struct irq_descriptor *vector_desc_array[NR_VECTORS];
// Written under vector_domain_lock (and by a CPU going offline); read by the entry of its CPU.
DECLARE_PER_CPU(vector_desc_array, vector_desc_table);
// Guards the vector allocator's state and every vector_desc_table; taken with interrupts off.
extern raw_spinlock_t vector_domain_lock;

// Slot values that are not descriptors: every value at or above 0xfffff000 is a marker.
#define VECTOR_UNUSED    ((struct irq_descriptor *)nullptr)
#define VECTOR_SHUTDOWN  ((struct irq_descriptor *)-1)
#define VECTOR_RETRIGGERED ((struct irq_descriptor *)-2)
static inline bool vector_desc_is_marker(const struct irq_descriptor *desc)
{
	return (uintptr_t)desc >= 0xfffff000u;
}
static inline bool vector_desc_is_valid(const struct irq_descriptor *desc)
{
	return desc && !vector_desc_is_marker(desc);
}

// Entry stubs (arch/x86/entry/entry_irq_32.S).
extern "C" const char irq_entries_start[];
extern "C" const char spurious_entries_start[];
extern "C" void sysvec_lapic_timer(void);
extern "C" void sysvec_deferred_error(void);
extern "C" void sysvec_irq_work(void);
extern "C" void sysvec_platform_ipi(void);
extern "C" void sysvec_reboot(void);
extern "C" void sysvec_threshold(void);
extern "C" void sysvec_thermal(void);
extern "C" void sysvec_call_function_single(void);
extern "C" void sysvec_call_function(void);
extern "C" void sysvec_reschedule(void);
extern "C" void sysvec_error_interrupt(void);
extern "C" void sysvec_spurious_interrupt(void);

// Bodies the stubs call with the frame and the pushed vector (sign-extended byte).
extern "C" void device_interrupt(struct pt_regs *regs, long vector);
extern "C" void spurious_vector_interrupt(struct pt_regs *regs, long vector);

// The innermost interrupt's frame on this CPU.
DECLARE_PER_CPU(struct pt_regs *, __irq_regs);
static inline struct pt_regs *get_irq_regs(void) { return this_cpu_read(__irq_regs); }
static inline struct pt_regs *set_irq_regs(struct pt_regs *regs)
{
	struct pt_regs *old = this_cpu_read(__irq_regs);
	this_cpu_write(__irq_regs, regs);
	return old;
}

// Runs the descriptor's flow handler, on this CPU's hard-interrupt stack when the interrupted
// code was in the kernel and not already on it.
void handle_irq_on_stack(struct irq_descriptor *desc, struct pt_regs *regs);
// Runs pending softirqs on this CPU's softirq stack (interrupts off).
void softirq_run_on_irq_stack(void);
// Allocates the CPU's hard-interrupt and softirq stacks once: 0 or -ENOMEM.
[[nodiscard]] int irq_stacks_init(unsigned int cpu);

// Installs the gates of the device vectors (stubs) and of the system vectors.
void idt_setup_apic_and_irq_gates(void);
// Marks the vectors the IDT set-up installed as system gates (256 bits).
extern unsigned long system_vectors[NR_VECTORS / 32];
static inline bool vector_is_system(unsigned int vector)
{
	return (system_vectors[vector / 32] >> (vector % 32)) & 1;
}
