// Line primitives and flow handlers: start-up, shut-down, enable, disable and masking of a
// line through its chip; the flow handlers that order mask, ack and EOI around the handler
// list; installing chips, flow handlers and trigger types; forwarding to parent levels.
#include <asm/processor.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irq.h>
#include <zantor/irqdesc.h>
#include <zantor/printk.h>
#include <zantor/smp.h>

#include "internals.h"

static irqreturn_t bad_chained_irq(int irq, void *dev_id)
{
	(void)dev_id;
	WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
	return IRQ_NONE;
}

// The only action of a line with a chained flow handler: requests fail, stray calls report.
static struct irq_handler_action chained_action = {
	.handler = bad_chained_irq,
};

bool irq_action_is_chained(const struct irq_handler_action *action)
{
	return action == &chained_action;
}

static const struct irq_chip *desc_chip(struct irq_descriptor *desc)
{
	return desc->irq_data.chip;
}

void mask_irq(struct irq_descriptor *desc)
{
	if (irqd_irq_masked(&desc->irq_data))
		return;
	if (desc_chip(desc)->irq_mask) {
		desc_chip(desc)->irq_mask(&desc->irq_data);
		irq_state_set_masked(desc);
	}
}

void unmask_irq(struct irq_descriptor *desc)
{
	if (!irqd_irq_masked(&desc->irq_data))
		return;
	if (desc_chip(desc)->irq_unmask) {
		desc_chip(desc)->irq_unmask(&desc->irq_data);
		irq_state_clr_masked(desc);
	}
}

void unmask_threaded_irq(struct irq_descriptor *desc)
{
	if (desc_chip(desc)->flags & IRQCHIP_EOI_THREADED)
		desc_chip(desc)->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

static void mask_ack_irq(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc_chip(desc);

	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irq_state_set_masked(desc);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

void irq_enable(struct irq_descriptor *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data)) {
		unmask_irq(desc);
		return;
	}
	irq_state_clr_disabled(desc);
	if (desc_chip(desc)->irq_enable) {
		desc_chip(desc)->irq_enable(&desc->irq_data);
		irq_state_clr_masked(desc);
	} else {
		unmask_irq(desc);
	}
}

// Without an irq_disable operation and without mask the line is only marked: the flow
// handler masks it when it next fires (lazy disable).
static void __irq_disable(struct irq_descriptor *desc, bool mask)
{
	if (irqd_irq_disabled(&desc->irq_data)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irq_state_set_disabled(desc);
	if (desc_chip(desc)->irq_disable) {
		desc_chip(desc)->irq_disable(&desc->irq_data);
		irq_state_set_masked(desc);
	} else if (mask) {
		mask_irq(desc);
	}
}

void irq_disable(struct irq_descriptor *desc)
{
	__irq_disable(desc, desc->status & IRQ_DISABLE_UNLAZY);
}

void irq_percpu_enable(struct irq_descriptor *desc, unsigned int cpu)
{
	if (desc_chip(desc)->irq_enable)
		desc_chip(desc)->irq_enable(&desc->irq_data);
	else if (desc_chip(desc)->irq_unmask)
		desc_chip(desc)->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

void irq_percpu_disable(struct irq_descriptor *desc, unsigned int cpu)
{
	if (desc_chip(desc)->irq_disable)
		desc_chip(desc)->irq_disable(&desc->irq_data);
	else if (desc_chip(desc)->irq_mask)
		desc_chip(desc)->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

static int __irq_startup(struct irq_descriptor *desc)
{
	struct irq_data *d = &desc->irq_data;
	int ret = 0;

	WARN_ON_ONCE(!irqd_is_activated(d));
	if (d->chip->irq_startup) {
		ret = (int)d->chip->irq_startup(d);
		irq_state_clr_disabled(desc);
		irq_state_clr_masked(desc);
	} else {
		irq_enable(desc);
	}
	irqd_set(d, IRQD_IRQ_STARTED);
	return ret;
}

// A managed line starts only when a CPU of its mask is online; otherwise it stays shut down
// (depth 1) until one comes up.
static bool managed_line_stays_down(struct irq_descriptor *desc, bool force)
{
	struct irq_data *d = &desc->irq_data;

	WARN_ON_ONCE(force);
	irqd_set(d, IRQD_MANAGED_SHUTDOWN);
	desc->depth = 1;
	return true;
}

int irq_startup(struct irq_descriptor *desc, bool resend, bool force)
{
	struct irq_data *d = &desc->irq_data;
	int ret = 0;

	desc->depth = 0;
	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else if (irqd_affinity_is_managed(d)) {
		struct cpumask *aff = irq_data_get_affinity_mask(d);

		irqd_clear(d, IRQD_MANAGED_SHUTDOWN);
		if (!cpumask_intersects(aff, cpu_online_mask)) {
			managed_line_stays_down(desc, force);
			return 0;
		}
		if (WARN_ON(irq_domain_activate_irq(d, false))) {
			managed_line_stays_down(desc, false);
			return 0;
		}
		(void)irq_do_set_affinity(d, aff, false);
		ret = __irq_startup(desc);
	} else if (d->chip->flags & IRQCHIP_AFFINITY_PRE_STARTUP) {
		(void)irq_setup_affinity(desc);
		ret = __irq_startup(desc);
	} else {
		ret = __irq_startup(desc);
		(void)irq_setup_affinity(desc);
	}
	if (resend)
		(void)check_irq_resend(desc, false);
	return ret;
}

void irq_startup_managed(struct irq_descriptor *desc)
{
	irqd_clear(&desc->irq_data, IRQD_MANAGED_SHUTDOWN);
	if (--desc->depth == 0)
		(void)irq_startup(desc, true, false);
}

int irq_activate(struct irq_descriptor *desc)
{
	struct irq_data *d = &desc->irq_data;

	if (irqd_affinity_is_managed(d))
		return 0;
	return irq_domain_activate_irq(d, false);
}

void irq_activate_and_startup(struct irq_descriptor *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return;
	(void)irq_startup(desc, resend, true);
}

void irq_shutdown(struct irq_descriptor *desc)
{
	if (!irqd_is_started(&desc->irq_data))
		return;
	irq_resend_clear(desc);
	desc->depth++;
	if (desc_chip(desc)->irq_shutdown) {
		desc_chip(desc)->irq_shutdown(&desc->irq_data);
		irq_state_set_disabled(desc);
		irq_state_set_masked(desc);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clear(&desc->irq_data, IRQD_IRQ_STARTED);
}

void irq_shutdown_and_deactivate(struct irq_descriptor *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

// Waits, with the lock dropped, until the handlers running on another CPU have finished.
static bool irq_wait_on_inprogress(struct irq_descriptor *desc)
{
	do {
		raw_spin_unlock(&desc->lock);
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irqd_irq_inprogress(&desc->irq_data));
	return !irqd_irq_disabled(&desc->irq_data) && desc->action;
}

// A wake-up armed line reports the wake-up and stays disabled until resume.
static void irq_pm_handle_wakeup(struct irq_descriptor *desc)
{
	irqd_clear(&desc->irq_data, IRQD_WAKEUP_ARMED);
	desc->istate |= IRQS_SUSPENDED | IRQS_PENDING;
	desc->depth++;
	irq_disable(desc);
}

static bool irq_may_handle(struct irq_descriptor *desc)
{
	struct irq_data *d = &desc->irq_data;

	if (!irqd_test(d, IRQD_IRQ_INPROGRESS | IRQD_WAKEUP_ARMED))
		return true;
	if (irqd_test(d, IRQD_WAKEUP_ARMED)) {
		irq_pm_handle_wakeup(desc);
		return false;
	}
	if (desc->istate & IRQS_POLL_INPROGRESS) {
		if (WARN_ONCE(READ_ONCE(irq_poll_cpu) == smp_processor_id(),
			      "irq poll in progress on cpu %d for irq %d\n", smp_processor_id(), d->irq))
			return false;
		return irq_wait_on_inprogress(desc);
	}
	if (irqd_test(d, IRQD_SINGLE_TARGET) && desc->handle_irq == handle_edge_irq &&
	    cpumask_first(irq_data_get_effective_affinity_mask(d)) == smp_processor_id())
		return irq_wait_on_inprogress(desc);
	return false;
}

static bool irq_can_handle_actions(struct irq_descriptor *desc)
{
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		return false;
	}
	return true;
}

static void cond_unmask_irq(struct irq_descriptor *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->threads_oneshot)
		unmask_irq(desc);
}

void handle_level_irq(struct irq_descriptor *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (!irq_may_handle(desc) || !irq_can_handle_actions(desc))
		goto out;
	irq_count_full(desc);
	handle_irq_event(desc);
	cond_unmask_irq(desc);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_edge_irq(struct irq_descriptor *desc)
{
	struct irq_data *d = &desc->irq_data;

	raw_spin_lock(&desc->lock);
	if (!irq_may_handle(desc) || !irq_can_handle_actions(desc)) {
		desc->istate |= IRQS_PENDING;
		mask_ack_irq(desc);
		goto out;
	}
	irq_count_full(desc);
	d->chip->irq_ack(d);
	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			goto out;
		}
		// Another edge came while the handlers ran: unmask (the other CPU masked it).
		if ((desc->istate & IRQS_PENDING) && !irqd_irq_disabled(d) && irqd_irq_masked(d))
			unmask_irq(desc);
		handle_irq_event(desc);
	} while ((desc->istate & IRQS_PENDING) && !irqd_irq_disabled(d));
out:
	raw_spin_unlock(&desc->lock);
}

static void eoi_unless_if_handled(struct irq_descriptor *desc)
{
	if (!(desc_chip(desc)->flags & IRQCHIP_EOI_IF_HANDLED))
		desc_chip(desc)->irq_eoi(&desc->irq_data);
}

void handle_fasteoi_irq(struct irq_descriptor *desc)
{
	struct irq_data *d = &desc->irq_data;
	const struct irq_chip *chip = d->chip;

	raw_spin_lock(&desc->lock);
	if (!irq_may_handle(desc)) {
		if (irqd_test(d, IRQD_RESEND_WHEN_IN_PROGRESS))
			desc->istate |= IRQS_PENDING;
		eoi_unless_if_handled(desc);
		goto out;
	}
	if (!irq_can_handle_actions(desc)) {
		mask_irq(desc);
		eoi_unless_if_handled(desc);
		goto out;
	}
	irq_count_full(desc);
	if (desc->istate & IRQS_ONESHOT)
		mask_irq(desc);
	handle_irq_event(desc);

	if (!(desc->istate & IRQS_ONESHOT)) {
		chip->irq_eoi(d);
	} else if (!irqd_irq_disabled(d) && irqd_irq_masked(d) && !desc->threads_oneshot) {
		chip->irq_eoi(d);
		unmask_irq(desc);
	} else if (!(chip->flags & IRQCHIP_EOI_THREADED)) {
		chip->irq_eoi(d);
	}
	if (desc->istate & IRQS_PENDING)
		(void)check_irq_resend(desc, false);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_simple_irq(struct irq_descriptor *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_may_handle(desc)) {
		if (irqd_test(&desc->irq_data, IRQD_RESEND_WHEN_IN_PROGRESS))
			desc->istate |= IRQS_PENDING;
		goto out;
	}
	if (!irq_can_handle_actions(desc))
		goto out;
	irq_count_full(desc);
	handle_irq_event(desc);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_untracked_irq(struct irq_descriptor *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_may_handle(desc) || !irq_can_handle_actions(desc))
		goto out;
	desc->istate &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQD_IRQ_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	__handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQD_IRQ_INPROGRESS);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_nested_irq(unsigned int irq)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	irqreturn_t ret = IRQ_NONE;

	if (WARN_ON_ONCE(!desc))
		return;
	raw_spin_lock_irq(&desc->lock);
	desc->istate &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->istate |= IRQS_PENDING;
		raw_spin_unlock_irq(&desc->lock);
		return;
	}
	irq_count_full(desc);
	atomic_inc(&desc->threads_active);
	raw_spin_unlock_irq(&desc->lock);

	for (struct irq_handler_action *action = desc->action; action; action = action->next)
		ret |= action->thread_fn((int)action->irq, action->dev_id);
	if (!(desc->status & IRQ_NO_DEBUG))
		note_interrupt(desc, ret);
	atomic_dec(&desc->threads_active);
}

// Handlers called directly by the per-CPU and NMI flows.
static irqreturn_t call_single_handler(struct irq_handler_action *action, unsigned int irq, void *dev_id)
{
	if (action->handler == bad_chained_irq) {
		WARN_ONCE(1, "Chained irq %d should not call an action\n", irq);
		return IRQ_NONE;
	}
	return action->handler((int)irq, dev_id);
}

void handle_percpu_irq(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc_chip(desc);

	irq_count_percpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc_chip(desc);
	struct irq_handler_action *action = desc->action;
	unsigned int irq = irq_desc_get_irq(desc);
	unsigned int cpu = smp_processor_id();

	irq_count_percpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	if (likely(action)) {
		void **dev_id = (void **)action->percpu_dev_id;
		(void)call_single_handler(action, irq, dev_id ? (void *)&dev_id[cpu] : nullptr);
	} else {
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
		if (enabled)
			irq_percpu_disable(desc, cpu);
		static bool reported;
		if (!reported) {
			reported = true;
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
		}
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_fasteoi_nmi(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc_chip(desc);
	struct irq_handler_action *action = desc->action;

	irq_count_percpu(desc);
	if (action)
		(void)call_single_handler(action, irq_desc_get_irq(desc), action->dev_id);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_fasteoi_nmi(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc_chip(desc);
	struct irq_handler_action *action = desc->action;

	irq_count_percpu(desc);
	if (action) {
		void **dev_id = (void **)action->percpu_dev_id;
		(void)call_single_handler(action, irq_desc_get_irq(desc),
					  dev_id ? (void *)&dev_id[smp_processor_id()] : nullptr);
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

int irq_set_trigger(struct irq_descriptor *desc, unsigned int type)
{
	const struct irq_chip *chip = desc_chip(desc);
	struct irq_data *d = &desc->irq_data;
	bool unmask = false;
	int ret;

	if (!chip->irq_set_type)
		return 0;
	if (chip->flags & IRQCHIP_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(d))
			mask_irq(desc);
		if (!irqd_irq_disabled(d))
			unmask = true;
	}
	type &= IRQ_TYPE_SENSE_MASK;
	ret = chip->irq_set_type(d, type);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		// A programmed type is the line's recorded type for later sharers.
		d->common->state = (d->common->state & ~IRQD_TRIGGER_MASK) | type | IRQD_DEFAULT_TRIGGER_SET;
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		desc->status = (desc->status & ~IRQ_TYPE_SENSE_MASK) | irqd_get_trigger_type(d);
		irqd_clear(d, IRQD_LEVEL);
		if (type & IRQ_TYPE_LEVEL_MASK) {
			desc->status |= IRQ_LEVEL;
			irqd_set(d, IRQD_LEVEL);
		} else {
			desc->status &= ~IRQ_LEVEL;
		}
		ret = 0;
		break;
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", (unsigned long)type, d->irq,
		       (void *)chip->irq_set_type);
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

int irq_set_chip(unsigned int irq, const struct irq_chip *chip)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = chip ? chip : &no_irq_chip;
	irq_descriptor_unlock(desc, flags, false);
	return 0;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	int ret = irq_set_trigger(desc, type);
	irq_descriptor_unlock(desc, flags, true);
	return ret;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_common_data.handler_data = data;
	irq_descriptor_unlock(desc, flags, false);
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);

	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_data = data;
	irq_descriptor_unlock(desc, flags, false);
	return 0;
}

int irq_set_msi_desc_off(unsigned int base, unsigned int offset, struct msi_desc *entry)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(base + offset, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->irq_common_data.msi_desc = entry;
	// The MSI descriptor's own number is set by the MSI layer once it exists.
	irq_descriptor_unlock(desc, flags, false);
	return 0;
}

int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry)
{
	return irq_set_msi_desc_off(irq, 0, entry);
}

// Bus lock held, descriptor lock held.
static void __irq_do_set_handler(struct irq_descriptor *desc, irq_flow_handler_t handle, bool is_chained,
				 const char *name)
{
	if (!handle)
		handle = handle_bad_irq;
	if (handle != handle_bad_irq && desc->irq_data.chip == &no_irq_chip) {
		// A hierarchy may leave the top level chipless; a parent must then have a chip.
		if (WARN_ON(is_chained))
			return;
		struct irq_data *d = desc->irq_data.parent_data;
		while (d && d->chip == &no_irq_chip)
			d = d->parent_data;
		if (WARN_ON(!d))
			return;
		desc->handle_irq = handle;
		desc->name = name;
		return;
	}
	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irq_state_set_disabled(desc);
		if (is_chained) {
			desc->action = nullptr;
			WARN_ON(irq_chip_pm_put(&desc->irq_data));
		}
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		unsigned int type = irqd_get_trigger_type(&desc->irq_data);
		if (type != IRQ_TYPE_NONE) {
			// Programming the type may install another flow handler; ours stays.
			(void)irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		desc->status |= IRQ_NOREQUEST | IRQ_NOPROBE | IRQ_NOTHREAD;
		desc->action = &chained_action;
		WARN_ON(irq_chip_pm_get(&desc->irq_data));
		irq_activate_and_startup(desc, true);
	}
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, bool is_chained, const char *name)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, 0);

	if (!desc)
		return;
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_descriptor_unlock(desc, flags, true);
}

void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name)
{
	if (irq_set_chip(irq, chip))
		return;
	__irq_set_handler(irq, handle, false, name);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, 0);

	if (!desc)
		return;
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, true, nullptr);
	irq_descriptor_unlock(desc, flags, true);
}

void irq_modify_status(unsigned int irq, u32 clear, u32 set)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);

	if (!desc)
		return;
	struct irq_data *d = &desc->irq_data;
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));
	desc->status = (desc->status & ~(clear & IRQF_MODIFY_MASK)) | (set & IRQF_MODIFY_MASK);

	u32 trigger = irqd_get_trigger_type(d);
	u32 state = d->common->state & ~(IRQD_TRIGGER_MASK | IRQD_NO_BALANCING | IRQD_PER_CPU | IRQD_LEVEL);
	if (desc->status & IRQ_NO_BALANCING)
		state |= IRQD_NO_BALANCING;
	if (desc->status & IRQ_PER_CPU)
		state |= IRQD_PER_CPU;
	if (desc->status & IRQ_LEVEL)
		state |= IRQD_LEVEL;
	if (desc->status & IRQ_TYPE_SENSE_MASK)
		trigger = desc->status & IRQ_TYPE_SENSE_MASK;
	d->common->state = state | trigger;
	irq_descriptor_unlock(desc, flags, false);
}

void irq_chip_enable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

void irq_chip_disable_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

void irq_chip_ack_parent(struct irq_data *data) { data = data->parent_data; data->chip->irq_ack(data); }
void irq_chip_mask_parent(struct irq_data *data) { data = data->parent_data; data->chip->irq_mask(data); }
void irq_chip_mask_ack_parent(struct irq_data *data) { data = data->parent_data; data->chip->irq_mask_ack(data); }
void irq_chip_unmask_parent(struct irq_data *data) { data = data->parent_data; data->chip->irq_unmask(data); }
void irq_chip_eoi_parent(struct irq_data *data) { data = data->parent_data; data->chip->irq_eoi(data); }

unsigned int irq_chip_startup_parent(struct irq_data *data)
{
	struct irq_data *parent = data->parent_data;

	if (parent->chip->irq_startup)
		return parent->chip->irq_startup(parent);
	irq_chip_enable_parent(data);
	return 0;
}

void irq_chip_shutdown_parent(struct irq_data *data)
{
	struct irq_data *parent = data->parent_data;

	if (parent->chip->irq_shutdown)
		parent->chip->irq_shutdown(parent);
	else
		irq_chip_disable_parent(data);
}

int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force)
{
	data = data->parent_data;
	return data->chip->irq_set_affinity ? data->chip->irq_set_affinity(data, dest, force) : -ENOSYS;
}

int irq_chip_set_type_parent(struct irq_data *data, unsigned int type)
{
	data = data->parent_data;
	return data->chip->irq_set_type ? data->chip->irq_set_type(data, type) : -ENOSYS;
}

int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	return data->chip->irq_set_vcpu_affinity ? data->chip->irq_set_vcpu_affinity(data, vcpu_info) : -ENOSYS;
}

int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	return data->chip->irq_set_wake ? data->chip->irq_set_wake(data, on) : -ENOSYS;
}

int irq_chip_request_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	return data->chip->irq_request_resources ? data->chip->irq_request_resources(data) : 0;
}

void irq_chip_release_resources_parent(struct irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

int irq_chip_retrigger_hierarchy(struct irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg)
{
	for (; data; data = data->parent_data) {
		if (data->chip && data->chip->irq_compose_msi_msg) {
			data->chip->irq_compose_msi_msg(data, msg);
			return 0;
		}
	}
	return -ENOSYS;
}

// Runtime power management of controllers comes with the device model.
int irq_chip_pm_get(struct irq_data *data)
{
	(void)data;
	return 0;
}

int irq_chip_pm_put(struct irq_data *data)
{
	(void)data;
	return 0;
}
