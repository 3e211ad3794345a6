// x86 interrupt bodies: device vectors through the per-CPU vector table to their descriptors,
// the spurious and system vectors, the architecture's interrupt counters and their listing,
// the stray-interrupt acknowledgement and the legacy timer interrupt's handler.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <asm/ptrace.h>
#include <asm/trace_irq_vectors.h>
#include <asm/traps.h>
#include <zantor/clockchips.h>
#include <zantor/interrupt.h>
#include <zantor/irq_work.h>
#include <zantor/irqdesc.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/seq_file.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>
#include <zantor/spinlock.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>

DEFINE_PER_CPU(vector_desc_array, vector_desc_table);
DEFINE_RAW_SPINLOCK(vector_domain_lock);
DEFINE_PER_CPU(struct pt_regs *, __irq_regs);
DEFINE_PER_CPU_ALIGNED(struct irq_cpustat, irq_stat);
unsigned int apic_error_count;
unsigned int ioapic_misroute_count;
unsigned long system_vectors[NR_VECTORS / 32];

void (*x86_platform_ipi_callback)(void);
void (*thermal_vector_handler)(void);
bool hypervisor_callback_installed;

// The global tick device, once the time code has one; the symbol is absent before.
extern struct clock_event_device *global_clock_event __attribute__((weak));

void ack_bad_irq(unsigned int irq)
{
	if (printk_ratelimit())
		pr_err("unexpected IRQ trap at vector %02x\n", irq);
	// A stray interrupt through the APIC still occupies its in-service bit.
	apic_eoi();
}

irqreturn_t legacy_timer_irq_handler(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	struct clock_event_device *evt = &global_clock_event ? global_clock_event : nullptr;
	if (evt && evt->event_handler)
		evt->event_handler(evt);
	return IRQ_HANDLED;
}

// The slow path of a vector without descriptor: look again under the vector lock, since the
// allocator may just have filled or cleared the slot.
static void device_interrupt_unmapped(unsigned int vector)
{
	unsigned int cpu = smp_processor_id();
	struct irq_descriptor **slot = &per_cpu(vector_desc_table, cpu)[vector];

	raw_spin_lock(&vector_domain_lock);
	struct irq_descriptor *desc = READ_ONCE(*slot);
	if (vector_desc_is_valid(desc)) {
		raw_spin_unlock(&vector_domain_lock);
		handle_irq_on_stack(desc, get_irq_regs());
		return;
	}
	if (vector_desc_is_marker(desc)) {
		// A shut-down or retriggered vector that still fired: nothing to report.
		WRITE_ONCE(*slot, VECTOR_UNUSED);
	} else {
		static DEFINE_RATELIMIT_STATE(reevaluate_vector, 5 * HZ, 10);
		if (__ratelimit(&reevaluate_vector))
			pr_emerg("No irq handler for %d.%u\n", (int)cpu, vector);
	}
	raw_spin_unlock(&vector_domain_lock);
	apic_eoi();
}

extern "C" void device_interrupt(struct pt_regs *regs, long pushed)
{
	unsigned int vector = (u8)pushed;

	bool state = entry_state_enter(regs);
	hardirq_enter();
	struct pt_regs *old = set_irq_regs(regs);
	struct irq_descriptor *desc = READ_ONCE(per_cpu(vector_desc_table, smp_processor_id())[vector]);
	if (likely(vector_desc_is_valid(desc)))
		handle_irq_on_stack(desc, regs);
	else
		device_interrupt_unmapped(vector);
	set_irq_regs(old);
	hardirq_exit();
	entry_state_exit(regs, state);
}

extern "C" void spurious_vector_interrupt(struct pt_regs *regs, long pushed)
{
	bool state = entry_state_enter(regs);
	hardirq_enter();
	struct pt_regs *old = set_irq_regs(regs);
	lapic_spurious_interrupt((u8)pushed);
	set_irq_regs(old);
	hardirq_exit();
	entry_state_exit(regs, state);
}

// System vectors whose owners are not built yet acknowledge and count; their bodies join here.
#define SYSVEC_BODY(name)                                                         \
	static void name##_run(struct pt_regs *regs, unsigned int vector);        \
	extern "C" void name(struct pt_regs *regs, long pushed)                    \
	{                                                                          \
		bool state = entry_state_enter(regs);                              \
		hardirq_enter();                                                   \
		struct pt_regs *old = set_irq_regs(regs);                          \
		trace_x86_vector_entry((u8)pushed);                                \
		name##_run(regs, (u8)pushed);                                      \
		trace_x86_vector_exit((u8)pushed);                                 \
		set_irq_regs(old);                                                 \
		hardirq_exit();                                                    \
		entry_state_exit(regs, state);                                     \
	}                                                                          \
	static void name##_run(struct pt_regs *regs, unsigned int vector)

// The local APIC timer's own code acknowledges and runs its clock-event device.
void lapic_timer_interrupt(struct pt_regs *regs);

SYSVEC_BODY(lapic_timer_vector_body)
{
	(void)vector;
	inc_irq_stat(apic_timer_irqs);
	lapic_timer_interrupt(regs);
}

SYSVEC_BODY(deferred_error_vector_body)
{
	(void)regs;
	(void)vector;
	inc_irq_stat(irq_deferred_error_count);
	apic_eoi();
}

SYSVEC_BODY(irq_work_vector_body)
{
	(void)regs;
	(void)vector;
	apic_eoi();
	inc_irq_stat(apic_irq_work_irqs);
	irq_work_run();
}

SYSVEC_BODY(platform_ipi_vector_body)
{
	(void)regs;
	(void)vector;
	apic_eoi();
	inc_irq_stat(x86_platform_ipis);
	void (*callback)(void) = READ_ONCE(x86_platform_ipi_callback);
	if (callback)
		callback();
}

// The reboot vector stops this CPU for good, interrupts off.
SYSVEC_BODY(reboot_vector_body)
{
	(void)regs;
	(void)vector;
	apic_eoi();
	halt_this_cpu_for_stop();
	for (;;)
		__asm__ __volatile__("cli; hlt");
}

SYSVEC_BODY(threshold_vector_body)
{
	(void)regs;
	(void)vector;
	inc_irq_stat(irq_threshold_count);
	apic_eoi();
}

SYSVEC_BODY(thermal_vector_body)
{
	(void)regs;
	(void)vector;
	inc_irq_stat(irq_thermal_count);
	void (*handler)(void) = READ_ONCE(thermal_vector_handler);
	if (handler)
		handler();
	else
		pr_err("CPU%d: Unexpected LVT thermal interrupt!\n", smp_processor_id());
	apic_eoi();
}

SYSVEC_BODY(call_function_single_vector_body)
{
	(void)regs;
	(void)vector;
	apic_eoi();
	inc_irq_stat(irq_call_count);
	call_function_ipi_handler();
}

SYSVEC_BODY(call_function_vector_body)
{
	(void)regs;
	(void)vector;
	apic_eoi();
	inc_irq_stat(irq_call_count);
	call_function_ipi_handler();
}

// Another CPU asked this one to reschedule: fold the task's flag into the count's inverted bit,
// so that the interrupt exit sees a count of 0 and switches.
SYSVEC_BODY(reschedule_vector_body)
{
	(void)regs;
	(void)vector;
	apic_eoi();
	inc_irq_stat(irq_resched_count);
	if (test_tsk_need_resched(current))
		set_preempt_need_resched();
}

SYSVEC_BODY(error_vector_body)
{
	(void)regs;
	(void)vector;
	lapic_error_interrupt();
}

SYSVEC_BODY(spurious_vector_body)
{
	(void)regs;
	lapic_spurious_interrupt(vector);
}

bool irq_work_has_apic_interrupt(void)
{
	return apic != &apic_noop_driver;
}

// The irq-work self-interrupt: sent through this CPU's APIC, the ICR left idle for the next send.
void irq_work_raise_local(void)
{
	if (!irq_work_has_apic_interrupt())
		return;
	apic->send_IPI_self(IRQ_WORK_VECTOR);
	apic->icr_wait_idle();
}

u64 arch_irq_stat_cpu(unsigned int cpu)
{
	const struct irq_cpustat *s = &per_cpu(irq_stat, cpu);
	u64 sum = s->__nmi_count;

	sum += s->apic_timer_irqs;
	sum += s->irq_spurious_count;
	sum += s->apic_perf_irqs;
	sum += s->apic_irq_work_irqs;
	sum += s->icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	sum += s->irq_resched_count;
	sum += s->irq_call_count;
	sum += s->irq_tlb_count;
	sum += s->irq_thermal_count;
	sum += s->irq_threshold_count;
	sum += s->irq_deferred_error_count;
	sum += s->mce_exception_count;
	sum += s->mce_poll_count;
	return sum;
}

u64 arch_irq_stat(void)
{
	return __atomic_load_n(&apic_error_count, __ATOMIC_RELAXED);
}

void show_arch_interrupts(struct seq_file *p, int prec)
{
	struct row {
		const char *label;
		size_t offset;
		const char *text;
	};
#define ROW(label, field, text) { label, __builtin_offsetof(struct irq_cpustat, field), text }
	static const struct row rows[] = {
		ROW("NMI", __nmi_count, "  Non-maskable interrupts\n"),
		ROW("LOC", apic_timer_irqs, "  Local timer interrupts\n"),
		ROW("SPU", irq_spurious_count, "  Spurious interrupts\n"),
		ROW("PMI", apic_perf_irqs, "  Performance monitoring interrupts\n"),
		ROW("IWI", apic_irq_work_irqs, "  IRQ work interrupts\n"),
		ROW("RTR", icr_read_retry_count, "  APIC ICR read retries\n"),
		ROW("PLT", x86_platform_ipis, "  Platform interrupts\n"),
		ROW("RES", irq_resched_count, "  Rescheduling interrupts\n"),
		ROW("CAL", irq_call_count, "  Function call interrupts\n"),
		ROW("TLB", irq_tlb_count, "  TLB shootdowns\n"),
		ROW("TRM", irq_thermal_count, "  Thermal event interrupts\n"),
		ROW("THR", irq_threshold_count, "  Threshold APIC interrupts\n"),
		ROW("DFR", irq_deferred_error_count, "  Deferred Error APIC interrupts\n"),
		ROW("MCE", mce_exception_count, "  Machine check exceptions\n"),
		ROW("MCP", mce_poll_count, "  Machine check polls\n"),
		ROW("HYP", irq_hv_callback_count, "  Hypervisor callback interrupts\n"),
	};
#undef ROW
	for (const struct row &r : rows) {
		if ((!strcmp(r.label, "PLT") && !x86_platform_ipi_callback) ||
		    (!strcmp(r.label, "HYP") && !hypervisor_callback_installed))
			continue;
		seq_printf(p, "%*s: ", prec, r.label);
		unsigned int cpu;
		for_each_online_cpu(cpu) {
			const u8 *base = (const u8 *)&per_cpu(irq_stat, cpu);
			seq_printf(p, "%10u ", *(const unsigned int *)(base + r.offset));
		}
		(void)seq_write(p, r.text, strlen(r.text));
	}
	seq_printf(p, "%*s: %10u\n", prec, "ERR", __atomic_load_n(&apic_error_count, __ATOMIC_RELAXED));
	seq_printf(p, "%*s: %10u\n", prec, "MIS", __atomic_load_n(&ioapic_misroute_count, __ATOMIC_RELAXED));
}
