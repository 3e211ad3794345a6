// Running a line's handler list: each primary handler in order, results or-ed together,
// handler threads woken for a wake-thread result, the combined result fed to the detector.
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/div64.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/kstrtox.h>
#include <zantor/ratelimit.h>
#include <zantor/smp.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/irqflags.h>
#include <zantor/printk.h>
#include <zantor/trace_irq.h>

#include "internals.h"

void irq_wake_handler_thread(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	if (test_and_set_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	// The flow handler runs with the descriptor lock dropped; threads clear their bit.
	__atomic_fetch_or(&desc->threads_oneshot, action->thread_mask, __ATOMIC_RELAXED);
	atomic_inc(&desc->threads_active);
	irq_thread_kick(action->thread);
}

static void warn_no_thread(unsigned int irq, struct irq_handler_action *action)
{
	if (test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
		return;
	pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.\n", irq,
		action->name);
}

// "irqhandler.duration_warn_us=": off by default.
static bool duration_check;
static u64 duration_threshold_ns;

int irqhandler_duration_parse(const char *arg)
{
	unsigned int us;
	int ret = kstrtouint(arg, 0, &us);

	if (ret) {
		pr_err("Unable to parse irqhandler.duration_warn_us setting: ret=%d\n", ret);
		return 1;
	}
	if (!us) {
		pr_err("Invalid irqhandler.duration_warn_us setting, must be > 0\n");
		return 1;
	}
	duration_threshold_ns = (u64)us * 1000;
	duration_check = true;
	return 1;
}

static int __init irqhandler_duration_setup(char *arg)
{
	return irqhandler_duration_parse(arg);
}
__setup("irqhandler.duration_warn_us=", irqhandler_duration_setup);

static irqreturn_t timed_handler_call(struct irq_handler_action *action, unsigned int irq)
{
	static DEFINE_RATELIMIT_STATE(duration_limit, 5 * HZ, 10);
	u64 start = local_clock();
	irqreturn_t res = action->handler((int)irq, action->dev_id);
	u64 delta = local_clock() - start;

	if (delta > duration_threshold_ns && __ratelimit(&duration_limit))
		pr_warn("[CPU%u] long duration of IRQ[%u:%ps], took: %llu us\n", smp_processor_id(), irq,
			(void *)action->handler, div_u64(delta, 1000));
	return res;
}

irqreturn_t __handle_irq_event_percpu(struct irq_descriptor *desc)
{
	unsigned int irq = irq_desc_get_irq(desc);
	irqreturn_t retval = IRQ_NONE;

	for (struct irq_handler_action *action = desc->action; action; action = action->next) {
		trace_irq_handler_entry(irq, action);
		irqreturn_t res = unlikely(duration_check) ? timed_handler_call(action, irq)
							   : action->handler((int)irq, action->dev_id);
		trace_irq_handler_exit(irq, action, res);

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();
		if (res == IRQ_WAKE_THREAD) {
			if (unlikely(!action->thread_fn))
				warn_no_thread(irq, action);
			else
				irq_wake_handler_thread(desc, action);
		}
		retval |= res;
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(struct irq_descriptor *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	if (!(desc->status & IRQ_NO_DEBUG))
		note_interrupt(desc, retval);
	return retval;
}

irqreturn_t handle_irq_event(struct irq_descriptor *desc)
{
	desc->istate &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	irqreturn_t ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	return ret;
}
