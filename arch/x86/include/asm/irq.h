// x86 interrupt statistics, the interrupt stacks' bounds for the unwinder, and the x86 lines of
// the interrupt statistics listing.
#pragma once

#include <zantor/compiler.h>
#include <zantor/irqreturn.h>
#include <zantor/percpu.h>
#include <zantor/types.h>

struct seq_file;

// Per-CPU counters of the architecture's interrupts; each CPU writes only its own.
struct irq_cpustat {
	unsigned int __nmi_count;
	unsigned int apic_timer_irqs;
	unsigned int irq_spurious_count;
	unsigned int icr_read_retry_count;
	unsigned int x86_platform_ipis;
	unsigned int apic_perf_irqs;
	unsigned int apic_irq_work_irqs;
	unsigned int irq_resched_count;
	unsigned int irq_call_count;
	unsigned int irq_tlb_count;
	unsigned int irq_thermal_count;
	unsigned int irq_threshold_count;
	unsigned int irq_deferred_error_count;
	unsigned int irq_hv_callback_count;
	unsigned int mce_exception_count;
	unsigned int mce_poll_count;
};
DECLARE_PER_CPU_ALIGNED(struct irq_cpustat, irq_stat);
// Interrupt bodies run with interrupts off on their own CPU, so a plain increment is safe.
#define inc_irq_stat(member) (raw_cpu_ptr(&irq_stat)->member++)

extern unsigned int apic_error_count;      // atomically updated
extern unsigned int ioapic_misroute_count;

// The 64-bit sum of a CPU's architecture counters (platform interrupts only once a platform
// callback is installed).
u64 arch_irq_stat_cpu(unsigned int cpu);
u64 arch_irq_stat(void);

// The platform IPI's callback (vector 0xf7), and the thermal handler (vector 0xfa).
extern void (*x86_platform_ipi_callback)(void);
extern void (*thermal_vector_handler)(void);
// True while vector 0xf3 has its gate.
extern bool hypervisor_callback_installed;

// Writes the x86 lines of the interrupt statistics listing; prec is the label width.
void show_arch_interrupts(struct seq_file *p, int prec);

// Each CPU's interrupt stacks: 8 KiB, the lowest word holding the stack pointer that was
// current when the stack was entered.
constexpr unsigned long IRQ_STACK_SIZE = 8192;
DECLARE_PER_CPU(unsigned long *, cpu_hardirq_stack);
DECLARE_PER_CPU(unsigned long *, cpu_softirq_stack);

// The irq-work self-interrupt (vector 0xf6) of this CPU, when it has a local APIC driver.
bool irq_work_has_apic_interrupt(void);
void irq_work_raise_local(void);

// The handler of legacy interrupt 0: runs the global clock-event device; returns handled.
irqreturn_t legacy_timer_irq_handler(int irq, void *dev_id);

struct stack_region;
// Fills info when stack lies on one of cpu's interrupt stacks.
bool irq_stack_classify(unsigned long *stack, unsigned int cpu, struct stack_region *info);
