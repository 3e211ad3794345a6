// Software resend of interrupts that were lost while a line was disabled or busy: the chip
// re-raises the interrupt when it can, otherwise the descriptor goes on a list that an
// irq_work item drains with interrupts off, calling each line's flow handler directly.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irq_work.h>
#include <zantor/irqdesc.h>
#include <zantor/list.h>
#include <zantor/spinlock.h>

#include "internals.h"

// Innermost lock of the interrupt layer: taken inside descriptor locks, never around one.
static DEFINE_RAW_SPINLOCK(irq_resend_lock);
static HLIST_HEAD(irq_resend_list);

void irq_resend_run(void)
{
	raw_spin_lock_irq(&irq_resend_lock);
	while (!hlist_empty(&irq_resend_list)) {
		struct irq_descriptor *desc = hlist_entry(irq_resend_list.first, struct irq_descriptor, resend_node);

		hlist_del_init(&desc->resend_node);
		raw_spin_unlock(&irq_resend_lock);
		desc->handle_irq(desc);
		raw_spin_lock(&irq_resend_lock);
	}
	raw_spin_unlock_irq(&irq_resend_lock);
}

static void resend_work_fn(struct irq_work *work)
{
	(void)work;
	irq_resend_run();
}

static struct irq_work resend_work = IRQ_WORK_INIT_HARD(resend_work_fn);

void irq_resend_clear(struct irq_descriptor *desc)
{
	raw_spin_lock(&irq_resend_lock);
	hlist_del_init(&desc->resend_node);
	raw_spin_unlock(&irq_resend_lock);
}

static int irq_sw_resend(struct irq_descriptor *desc)
{
	if (irqd_test(&desc->irq_data, IRQD_HANDLE_ENFORCE_IRQCTX))
		return -EINVAL;
	if (desc->status & IRQ_NESTED_THREAD) {
		// The parent line's thread runs the nested handlers.
		if (!desc->parent_irq)
			return -EINVAL;
		desc = irq_descriptor_lookup((unsigned int)desc->parent_irq);
		if (!desc)
			return -EINVAL;
	}
	raw_spin_lock(&irq_resend_lock);
	if (hlist_unhashed(&desc->resend_node))
		hlist_add_head(&desc->resend_node, &irq_resend_list);
	raw_spin_unlock(&irq_resend_lock);
	irq_work_queue(&resend_work);
	return 0;
}

static bool try_retrigger(struct irq_descriptor *desc)
{
	struct irq_data *d = &desc->irq_data;

	if (d->chip->irq_retrigger)
		return d->chip->irq_retrigger(d) != 0;
	return irq_chip_retrigger_hierarchy(d) != 0;
}

int check_irq_resend(struct irq_descriptor *desc, bool inject)
{
	// The hardware raises a level line again by itself.
	if (irq_settings_is_level(desc)) {
		desc->istate &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->istate & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->istate & IRQS_PENDING) && !inject)
		return 0;
	desc->istate &= ~IRQS_PENDING;

	int err = 0;
	if (!try_retrigger(desc))
		err = irq_sw_resend(desc);
	if (!err)
		desc->istate |= IRQS_REPLAY;
	return err;
}
