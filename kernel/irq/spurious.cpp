// The unhandled-interrupt detector: counts interrupts no handler claimed in windows of
// 100,000, disables a line that is almost never claimed, reports bogus handler results, and
// with "irqfixup"/"irqpoll" tries the handlers of other shared lines for unclaimed ones.
// The 100 ms poll of disabled lines starts once the timer wheel is available to this layer.
#include <zantor/bug.h>
#include <zantor/init.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/jiffies.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/smp.h>

#include "internals.h"

constexpr unsigned int DETECT_WINDOW = 100000;
constexpr unsigned int STUCK_THRESHOLD = 99900;
constexpr unsigned long UNHANDLED_GAP = HZ / 10;  // jiffies

int irqfixup;
bool noirqdebug;
unsigned int irq_poll_cpu;
atomic_t irq_poll_active;
static int bad_irq_report_budget = 100;

// Walks the handlers under the descriptor lock.
static void __report_bad_irq(struct irq_descriptor *desc, irqreturn_t action_ret)
{
	unsigned int irq = irq_desc_get_irq(desc);
	unsigned long flags;

	if (action_ret != IRQ_NONE && action_ret != IRQ_HANDLED)
		pr_err("irq event %d: bogus return value %x\n", irq, action_ret);
	else
		pr_err("irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	pr_err("handlers:\n");

	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irq_handler_action *action = desc->action; action; action = action->next) {
		if (action->thread_fn)
			pr_err("[<%p>] %ps threaded [<%p>] %ps\n", (void *)action->handler, (void *)action->handler,
			       (void *)action->thread_fn, (void *)action->thread_fn);
		else
			pr_err("[<%p>] %ps\n", (void *)action->handler, (void *)action->handler);
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static void report_bad_irq(struct irq_descriptor *desc, irqreturn_t action_ret)
{
	if (bad_irq_report_budget > 0) {
		bad_irq_report_budget--;
		__report_bad_irq(desc, action_ret);
	}
}

bool try_one_irq(struct irq_descriptor *desc, bool force)
{
	bool ok = false;

	raw_spin_lock(&desc->lock);
	if (desc->status & (IRQ_PER_CPU | IRQ_NESTED_THREAD | IRQ_IS_POLLED))
		goto out;
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		goto out;
	{
		struct irq_handler_action *action = desc->action;
		if (!action || !(action->flags & IRQF_SHARED) || (action->flags & IRQF_TIMER_BIT))
			goto out;
	}
	// Running elsewhere: let that CPU run the handlers once more.
	if (irqd_irq_inprogress(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		goto out;
	}
	desc->istate |= IRQS_POLL_INPROGRESS;
	do {
		if (handle_irq_event(desc) == IRQ_HANDLED)
			ok = true;
	} while ((desc->istate & IRQS_PENDING) && desc->action);
	desc->istate &= ~IRQS_POLL_INPROGRESS;
out:
	raw_spin_unlock(&desc->lock);
	return ok;
}

bool misrouted_irq(unsigned int irq)
{
	bool ok = false;

	if (atomic_xchg(&irq_poll_active, 1) != 0)
		return false;
	WRITE_ONCE(irq_poll_cpu, smp_processor_id());
	unsigned int nr = irq_get_nr_irqs();
	for (unsigned int i = irq_descriptor_next(1); i < nr; i = irq_descriptor_next(i + 1)) {
		if (i == irq)
			continue;
		struct irq_descriptor *desc = irq_descriptor_lookup(i);
		if (desc && try_one_irq(desc, false))
			ok = true;
	}
	atomic_set(&irq_poll_active, 0);
	return ok;
}

// One poll pass over the lines the detector disabled (run from the poll timer).
void poll_spurious_irqs(void)
{
	if (atomic_xchg(&irq_poll_active, 1) != 0)
		return;
	WRITE_ONCE(irq_poll_cpu, smp_processor_id());
	unsigned int nr = irq_get_nr_irqs();
	for (unsigned int i = irq_descriptor_next(1); i < nr; i = irq_descriptor_next(i + 1)) {
		struct irq_descriptor *desc = irq_descriptor_lookup(i);
		if (!desc || !(READ_ONCE(desc->istate) & IRQS_SPURIOUS_DISABLED))
			continue;
		unsigned long flags;
		local_irq_save(flags);
		try_one_irq(desc, true);
		local_irq_restore(flags);
	}
	atomic_set(&irq_poll_active, 0);
}

static bool try_misrouted_irq(unsigned int irq, struct irq_descriptor *desc, irqreturn_t action_ret)
{
	if (!irqfixup)
		return false;
	if (action_ret == IRQ_NONE)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	struct irq_handler_action *action = READ_ONCE(desc->action);
	return action && (action->flags & IRQF_IRQPOLL);
}

void note_interrupt(struct irq_descriptor *desc, irqreturn_t action_ret)
{
	unsigned int irq;

	if ((desc->istate & IRQS_POLL_INPROGRESS) || (desc->status & IRQ_IS_POLLED))
		return;
	if (action_ret > (IRQ_HANDLED | IRQ_WAKE_THREAD)) {
		report_bad_irq(desc, action_ret);
		return;
	}

	// A woken thread's outcome is not known yet: decide one interrupt later whether a thread
	// claimed something in between.
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			if (!(desc->threads_handled_last & SPURIOUS_DEFERRED)) {
				desc->threads_handled_last |= SPURIOUS_DEFERRED;
				return;
			}
			int handled = atomic_read(&desc->threads_handled) | SPURIOUS_DEFERRED;
			if (handled != desc->threads_handled_last) {
				action_ret = IRQ_HANDLED;
				desc->threads_handled_last = handled;
			} else {
				action_ret = IRQ_NONE;
			}
		} else {
			desc->threads_handled_last &= ~SPURIOUS_DEFERRED;
			action_ret = IRQ_HANDLED;
		}
	}

	if (unlikely(action_ret == IRQ_NONE)) {
		// Unclaimed interrupts far apart are noise, not a stuck line.
		if (time_after(jiffies, desc->last_unhandled + UNHANDLED_GAP))
			desc->unhandled = 1;
		else
			desc->unhandled++;
		desc->last_unhandled = jiffies;
	}

	irq = irq_desc_get_irq(desc);
	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		bool claimed = misrouted_irq(irq);
		if (action_ret == IRQ_NONE && claimed)
			desc->unhandled--;
	}
	if (likely(!desc->unhandled))
		return;

	if (++desc->count < DETECT_WINDOW)
		return;
	desc->count = 0;
	if (unlikely(desc->unhandled > STUCK_THRESHOLD)) {
		__report_bad_irq(desc, action_ret);
		pr_emerg("Disabling IRQ #%d\n", irq);
		desc->istate |= IRQS_SPURIOUS_DISABLED;
		desc->depth++;
		irq_disable(desc);
	}
	desc->unhandled = 0;
}

static int __init irqfixup_setup(char *str)
{
	(void)str;
	irqfixup = 1;
	pr_warn("Misrouted IRQ fixup support enabled.\n");
	pr_warn("This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

static int __init irqpoll_setup(char *str)
{
	(void)str;
	irqfixup = 2;
	pr_warn("Misrouted IRQ fixup and polling support enabled\n");
	pr_warn("This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

static int __init noirqdebug_setup(char *str)
{
	(void)str;
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);
