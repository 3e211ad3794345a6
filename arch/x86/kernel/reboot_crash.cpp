// NMI shoot-down for crash handling: every other CPU is stopped by an NMI, which reaches it even
// with interrupts disabled, after running a callback with its registers (e.g. to save them).
#include <asm/delay.h>
#include <asm/ptrace.h>
#include <asm/reboot.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/irqflags.h>
#include <zantor/smp.h>

int crash_stopping_cpu = -1;
crash_stop_fn crash_stop_callback;
atomic_t crash_nmi_pending;
int crash_nmi_sent;
void (*smp_stop_this_cpu)(void);

// The NMI handler list and the inter-processor NMI arrive with the NMI and APIC code: until
// then there is no other CPU to stop, and the wait below ends at once.
static void crash_nmi_handler_register_first(void) {}
static void crash_nmi_send_all_others(void) {}

// Answers an NMI: 1 (handled) on the stopping CPU; never returns on the others.
int crash_nmi_handler(struct pt_regs *regs)
{
	unsigned int cpu = smp_processor_id();

	if ((int)cpu == READ_ONCE(crash_stopping_cpu))
		return 1;
	local_irq_disable();
	if (crash_stop_callback)
		crash_stop_callback(cpu, regs);
	atomic_dec(&crash_nmi_pending);
	if (smp_stop_this_cpu) {
		smp_stop_this_cpu();
		BUG();
	}
	machine_cpu_stop();
}

void crash_nmi_stop_cpus(crash_stop_fn callback)
{
	// Once only: a second shoot-down would find its CPUs already stopped.
	BUG_ON(crash_stopping_cpu != -1);
	local_irq_disable();
	crash_stop_callback = callback;
	crash_stopping_cpu = (int)smp_processor_id();
	atomic_set(&crash_nmi_pending, (int)num_online_cpus() - 1);
	crash_nmi_handler_register_first();
	crash_nmi_send_all_others();
	WRITE_ONCE(crash_nmi_sent, 1);
	// A CPU that ignores the NMI is left behind after a second.
	for (int ms = 0; ms < 1000 && atomic_read(&crash_nmi_pending) > 0; ms++)
		udelay(1000);
}

void crash_nmi_run_callback(struct pt_regs *regs)
{
	if (READ_ONCE(crash_nmi_sent))
		crash_nmi_handler(regs);
}

void crash_nmi_self_stop(struct pt_regs *regs)
{
	for (;;) {
		if (READ_ONCE(crash_nmi_sent))
			crash_nmi_handler(regs);
		__asm__ __volatile__("pause" ::: "memory");
	}
}
