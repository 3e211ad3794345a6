// Softirq vectors: raising, the bounded inline run with its preemption-count check, the runs
// at hard-interrupt exit and bottom-half enable, and ksoftirqd's body.
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

static softirq_action_t softirq_action_table[NR_SOFTIRQS];

// Per CPU, changed only with interrupts off on the owning CPU.
static u16 softirq_pending[NR_CPUS];
static u32 softirq_timer_pending[NR_CPUS];
static unsigned int softirq_runs[NR_CPUS][NR_SOFTIRQS];

static constexpr unsigned int PREEMPT_NEED_RESCHED_BIT = 0x80000000u;

void softirq_open(unsigned int nr, softirq_action_t action)
{
	softirq_action_table[nr] = action;
}

u16 softirq_pending_mask(void)
{
	return READ_ONCE(softirq_pending[smp_processor_id()]);
}

unsigned int softirq_run_count(unsigned int cpu, unsigned int nr)
{
	return softirq_runs[cpu][nr];
}

void softirq_mark_pending(unsigned int nr)
{
	softirq_pending[smp_processor_id()] |= (u16)(1u << nr);
}

void softirq_raise_irqs_off(unsigned int nr)
{
	softirq_mark_pending(nr);
	// Inside an interrupt the run at its exit picks the vector up; waking a thread from
	// there would only cost.
	if (!in_interrupt())
		ksoftirqd_wake();
}

void softirq_raise_irqsave(unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	softirq_raise_irqs_off(nr);
	local_irq_restore(flags);
}

void softirq_raise_for_timer(unsigned int nr)
{
	softirq_timer_pending[smp_processor_id()] |= 1u << nr;
}

// No scheduler yet: nothing ever asks to reschedule.
static bool softirq_need_resched(void)
{
	return false;
}

// Entered and left with interrupts off.
void softirq_run_pending(bool from_ksoftirqd)
{
	unsigned long end = jiffies + SOFTIRQ_MAX_JIFFIES;
	unsigned int cpu = smp_processor_id();
	unsigned int restart = SOFTIRQ_MAX_RESTART;
	u16 pending = softirq_pending[cpu];

	(void)from_ksoftirqd;  // the RCU quiescent-state report arrives with RCU's tick
	preempt_count_add(SOFTIRQ_OFFSET);
	for (;;) {
		softirq_pending[cpu] = 0;
		local_irq_enable();
		while (pending) {
			unsigned int nr = (unsigned int)__builtin_ctz(pending);
			softirq_action_t action = softirq_action_table[nr];
			unsigned int prev = (unsigned int)preempt_count() & ~PREEMPT_NEED_RESCHED_BIT;

			pending &= (u16)(pending - 1);
			softirq_runs[cpu][nr]++;
			if (action)
				action();
			unsigned int now = (unsigned int)preempt_count() & ~PREEMPT_NEED_RESCHED_BIT;

			if (unlikely(now != prev)) {
				pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
				       nr, softirq_to_name[nr], (void *)action, prev, now);
				// Keep the scheduler's folded flag, drop whatever the action leaked.
				*preempt_count_ptr() = (int)(prev | ((unsigned int)preempt_count() &
								     PREEMPT_NEED_RESCHED_BIT));
			}
		}
		local_irq_disable();
		pending = softirq_pending[cpu];
		if (!pending)
			break;
		if (time_after(end, jiffies) && !softirq_need_resched() && --restart)
			continue;
		ksoftirqd_wake();
		break;
	}
	preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
}

// The architecture's softirq stack (x86: arch/x86/kernel/irq_32.cpp); builds without one, such
// as the host tests, run the pending work in place.
void softirq_run_on_irq_stack(void) __attribute__((weak));

void softirq_do_pending(void)
{
	unsigned long flags;

	if (in_interrupt())
		return;
	local_irq_save(flags);
	if (softirq_pending[smp_processor_id()]) {
		if (softirq_run_on_irq_stack)
			softirq_run_on_irq_stack();
		else
			softirq_run_pending(false);
	}
	local_irq_restore(flags);
}

void _local_bh_enable(void)
{
	WARN_ON_ONCE(hardirq_count());
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(hardirq_count());
	// One preemption level stays until the pending work ran, so nothing preempts in between.
	preempt_count_sub((int)cnt - 1);
	if (!in_interrupt() && softirq_pending[smp_processor_id()])
		softirq_do_pending();
	preempt_count_sub(1);
}

void hardirq_enter(void)
{
	// The idle tick catch-up arrives with the tickless tick.
	preempt_count_add(HARDIRQ_OFFSET);
}

void hardirq_exit(void)
{
	unsigned long flags;

	local_irq_save(flags);
	preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && softirq_pending[smp_processor_id()])
		softirq_run_pending(false);
	local_irq_restore(flags);
}

bool ksoftirqd_should_run(unsigned int cpu)
{
	return READ_ONCE(softirq_pending[cpu]) != 0;
}

void ksoftirqd_run(unsigned int cpu)
{
	local_irq_disable();
	if (softirq_pending[cpu])
		softirq_run_pending(true);
	local_irq_enable();
}
