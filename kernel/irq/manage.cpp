// Installing and removing driver handlers: the request checks and sharing rules, one-shot
// bookkeeping, forced threading, removal with synchronisation, nested disable and enable,
// wake-up enabling, affinity, chip-state queries and per-CPU lines. The handler threads
// themselves are made and stopped in irq_thread.cpp.
#include <asm/processor.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irq_alloc.h>
#include <zantor/init.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/smp.h>

#include "internals.h"

bool force_irqthreads;

static int __init setup_forced_irqthreads(char *arg)
{
	(void)arg;
	force_irqthreads = true;
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

static void chip_bus_lock(struct irq_descriptor *desc)
{
	if (desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
}

static void chip_bus_sync_unlock(struct irq_descriptor *desc)
{
	if (desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

// Installed when a driver gives only a threaded handler.
static irqreturn_t irq_default_primary_handler(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	return IRQ_WAKE_THREAD;
}

static irqreturn_t irq_nested_primary_handler(int irq, void *dev_id)
{
	(void)dev_id;
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_NONE;
}

static irqreturn_t irq_forced_secondary_handler(int irq, void *dev_id)
{
	(void)dev_id;
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_NONE;
}

// Waits until no primary handler runs; with sync_chip also until the controller no longer
// has the interrupt in flight.
static void __synchronize_hardirq(struct irq_descriptor *desc, bool sync_chip)
{
	bool inprogress;

	do {
		unsigned long flags;

		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(&desc->irq_data);
		if (!inprogress && sync_chip) {
			struct irq_data *d = &desc->irq_data;
			while (d && d->chip && !d->chip->irq_get_irqchip_state)
				d = d->parent_data;
			if (d && WARN_ON_ONCE(!d->chip))
				d = nullptr;
			if (d && d->chip->irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &inprogress))
				inprogress = false;
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

// Threads end their runs by dropping threads_active and waking wait_for_threads at zero.
static void wait_for_threads(struct irq_descriptor *desc)
{
	if (atomic_read(&desc->threads_active))
		irq_threads_wait(desc);
}

bool synchronize_hardirq(unsigned int irq)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	if (!desc)
		return true;
	__synchronize_hardirq(desc, false);
	return !atomic_read(&desc->threads_active);
}

static void __synchronize_irq(struct irq_descriptor *desc)
{
	__synchronize_hardirq(desc, true);
	wait_for_threads(desc);
}

void synchronize_irq(unsigned int irq)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	if (desc)
		__synchronize_irq(desc);
}

void __disable_irq(struct irq_descriptor *desc)
{
	if (!desc->depth++)
		irq_disable(desc);
}

void __enable_irq(struct irq_descriptor *desc)
{
	switch (desc->depth) {
	case 0:
err_out:
		WARN(1, "Unbalanced enable for IRQ %d\n", irq_desc_get_irq(desc));
		break;
	case 1:
		if (desc->istate & IRQS_SUSPENDED)
			goto err_out;
		// No more autoprobing; starting replays what arrived while it was disabled.
		desc->status |= IRQ_NOPROBE;
		(void)irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

int disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	__disable_irq(desc);
	irq_descriptor_unlock(desc, flags, true);
	return 0;
}

void disable_irq(unsigned int irq)
{
	if (!disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	if (!WARN(!desc->irq_data.chip, "enable_irq before setup/request_irq: irq %u\n", irq))
		__enable_irq(desc);
	irq_descriptor_unlock(desc, flags, true);
}

static int set_irq_wake_real(struct irq_descriptor *desc, unsigned int on)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & IRQCHIP_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;
	if (desc->istate & IRQS_NMI) {
		ret = -EINVAL;
	} else if (on) {
		if (desc->wake_depth++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_depth = 0;
			else
				irqd_set(&desc->irq_data, IRQD_WAKEUP_STATE);
		}
	} else if (desc->wake_depth == 0) {
		WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
	} else if (--desc->wake_depth == 0) {
		ret = set_irq_wake_real(desc, on);
		if (ret)
			desc->wake_depth = 1;
		else
			irqd_clear(&desc->irq_data, IRQD_WAKEUP_STATE);
	}
	irq_descriptor_unlock(desc, flags, true);
	return ret;
}

static bool __irq_can_set_affinity(struct irq_descriptor *desc)
{
	return !irqd_test(&desc->irq_data, IRQD_NO_BALANCING | IRQD_PER_CPU) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

bool irq_can_set_affinity(unsigned int irq)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	return desc && __irq_can_set_affinity(desc);
}

bool irq_can_set_affinity_usr(unsigned int irq)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	return desc && __irq_can_set_affinity(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

// Threads follow the line's affinity before their next run.
static void irq_set_thread_affinity(struct irq_descriptor *desc)
{
	for (struct irq_handler_action *action = desc->action; action; action = action->next) {
		if (action->thread)
			set_bit(IRQTF_AFFINITY, &action->thread_flags);
		if (action->secondary && action->secondary->thread)
			set_bit(IRQTF_AFFINITY, &action->secondary->thread_flags);
	}
}

int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_descriptor *desc = irq_data_to_desc(data);
	const struct irq_chip *chip = data->chip;
	struct cpumask online;
	int ret;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;
	if (force) {
		ret = chip->irq_set_affinity(data, mask, true);
	} else {
		if (!cpumask_and(&online, mask, cpu_online_mask))
			return -EINVAL;
		ret = chip->irq_set_affinity(data, &online, false);
	}
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(irq_data_get_affinity_mask(data), mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(irq_data_get_effective_affinity_mask(data))) {
			static bool reported;
			if (!reported) {
				reported = true;
				pr_warn("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
					data->irq);
			}
		}
		irq_set_thread_affinity(desc);
		ret = 0;
		break;
	default:
		break;
	}
	return ret;
}

static void irq_set_move_pending(struct irq_data *data, const struct cpumask *mask)
{
	irqd_set(data, IRQD_SETAFFINITY_PENDING);
	cpumask_copy(&irq_data_to_desc(data)->pending_mask, mask);
}

static int irq_set_affinity_locked(struct irq_data *data, const struct cpumask *mask, bool force)
{
	struct irq_descriptor *desc = irq_data_to_desc(data);
	int ret = 0;

	(void)desc;
	if (!data->chip || !data->chip->irq_set_affinity)
		return -EINVAL;
	if (!irqd_is_activated(data) && irqd_test(data, IRQD_AFFINITY_ON_ACTIVATE)) {
		cpumask_copy(irq_data_get_affinity_mask(data), mask);
		cpumask_copy(irq_data_get_effective_affinity_mask(data), mask);
	} else if ((data->chip->flags & IRQCHIP_MOVE_DEFERRED) || irqd_test(data, IRQD_SETAFFINITY_PENDING)) {
		irq_set_move_pending(data, mask);
	} else {
		ret = irq_do_set_affinity(data, mask, force);
		if (ret == -EBUSY && !force) {
			irq_set_move_pending(data, mask);
			ret = 0;
		}
	}
	irqd_set(data, IRQD_AFFINITY_SET);
	return ret;
}

static int __irq_set_affinity(unsigned int irq, const struct cpumask *mask, bool force)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	unsigned long flags;

	if (!desc)
		return -EINVAL;
	raw_spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_locked(&desc->irq_data, mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, false);
}

int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask)
{
	return __irq_set_affinity(irq, cpumask, true);
}

int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	desc->affinity_hint = m;
	irq_descriptor_unlock(desc, flags, false);
	if (m && setaffinity)
		(void)__irq_set_affinity(irq, m, false);
	return 0;
}

int irq_setup_affinity(struct irq_descriptor *desc)
{
	static DEFINE_RAW_SPINLOCK(mask_lock);
	static struct cpumask mask;  // mask_lock
	struct irq_data *d = &desc->irq_data;
	const struct cpumask *set = &irq_default_affinity;

	if (!__irq_can_set_affinity(desc))
		return 0;
	raw_spin_lock(&mask_lock);
	if (irqd_affinity_is_managed(d) || irqd_test(d, IRQD_AFFINITY_SET)) {
		if (cpumask_intersects(irq_data_get_affinity_mask(d), cpu_online_mask))
			set = irq_data_get_affinity_mask(d);
		else
			irqd_clear(d, IRQD_AFFINITY_SET);
	}
	if (!cpumask_and(&mask, cpu_online_mask, set))
		cpumask_copy(&mask, cpu_online_mask);
	int ret = irq_do_set_affinity(d, &mask, false);
	raw_spin_unlock(&mask_lock);
	return ret;
}

int irq_affinity_desc_update(unsigned int irq, const struct irq_affinity_desc *affinity)
{
	(void)irq;
	(void)affinity;
	return -EOPNOTSUPP;
}

void irq_kexec_mask_all(void)
{
	unsigned int nr = irq_get_nr_irqs();

	irq_sparse_lock();
	for (unsigned int irq = irq_descriptor_next(0); irq < nr; irq = irq_descriptor_next(irq + 1)) {
		struct irq_descriptor *desc = irq_descriptor_lookup(irq);
		unsigned long flags;

		raw_spin_lock_irqsave(&desc->lock, flags);
		const struct irq_chip *chip = desc->irq_data.chip;
		if (chip && irqd_is_started(&desc->irq_data)) {
			if (chip->irq_eoi && irqd_irq_inprogress(&desc->irq_data))
				chip->irq_eoi(&desc->irq_data);
			irq_shutdown(desc);
		}
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	}
	irq_sparse_unlock();
}

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	(void)irq;
	(void)notify;
	return -ENOSYS;
}

int irq_request_nmi_line(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			 void *dev_id)
{
	(void)irq, (void)handler, (void)flags, (void)name, (void)dev_id;
	return -ENOSYS;
}

int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *percpu_dev_id)
{
	(void)irq, (void)handler, (void)name, (void)percpu_dev_id;
	return -ENOSYS;
}

int irq_set_parent(int irq, int parent_irq)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock((unsigned int)irq, &flags, false, 0);

	if (!desc)
		return -EINVAL;
	desc->parent_irq = parent_irq;
	irq_descriptor_unlock(desc, flags, false);
	return 0;
}

// The first level, from the top, whose chip has the operation that has_op tests.
static struct irq_data *chip_state_level(struct irq_data *data, bool (*has_op)(const struct irq_chip *),
					 int *err)
{
	for (; data; data = data->parent_data) {
		if (WARN_ON_ONCE(!data->chip)) {
			*err = -ENODEV;
			return nullptr;
		}
		if (has_op(data->chip))
			return data;
	}
	return nullptr;
}

static bool has_get_state(const struct irq_chip *chip) { return chip->irq_get_irqchip_state; }
static bool has_set_state(const struct irq_chip *chip) { return chip->irq_set_irqchip_state; }
static bool has_vcpu(const struct irq_chip *chip) { return chip->irq_set_vcpu_affinity; }

int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;
	struct irq_data *d = chip_state_level(&desc->irq_data, has_get_state, &err);
	if (d)
		err = d->chip->irq_get_irqchip_state(d, which, state);
	irq_descriptor_unlock(desc, flags, true);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;
	struct irq_data *d = chip_state_level(&desc->irq_data, has_set_state, &err);
	if (d)
		err = d->chip->irq_set_irqchip_state(d, which, val);
	irq_descriptor_unlock(desc, flags, true);
	return err;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, 0);
	int err = -ENOSYS;

	if (!desc)
		return -EINVAL;
	struct irq_data *d = chip_state_level(&desc->irq_data, has_vcpu, &err);
	if (d)
		err = d->chip->irq_set_vcpu_affinity(d, vcpu_info);
	irq_descriptor_unlock(desc, flags, false);
	return err;
}

// Ends a one-shot run: the line is unmasked once the last thread of the line has finished.
static void irq_finalize_oneshot(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	if (!(desc->istate & IRQS_ONESHOT) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);
	// The primary handler may be running on another CPU and about to wake this thread again.
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}
	if (!test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
		desc->threads_oneshot &= ~action->thread_mask;
		if (!desc->threads_oneshot && !irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

static void irq_wake_secondary(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	struct irq_handler_action *secondary = action->secondary;
	unsigned long flags;

	if (WARN_ON_ONCE(!secondary))
		return;
	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_wake_handler_thread(desc, secondary);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

void irq_thread_run_once(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	if (!test_and_clear_bit(IRQTF_RUNTHREAD, &action->thread_flags))
		return;
	irqreturn_t ret;
	// A forced primary handler was written for hard-interrupt context.
	if (force_irqthreads && test_bit(IRQTF_FORCED_THREAD, &action->thread_flags)) {
		local_bh_disable();
		local_irq_disable();
		ret = action->thread_fn((int)action->irq, action->dev_id);
		local_irq_enable();
		local_bh_enable();
	} else {
		ret = action->thread_fn((int)action->irq, action->dev_id);
	}
	if (ret == IRQ_HANDLED)
		atomic_inc(&desc->threads_handled);
	irq_finalize_oneshot(desc, action);
	if (ret == IRQ_WAKE_THREAD)
		irq_wake_secondary(desc, action);
	if (atomic_dec_and_test(&desc->threads_active))
		irq_threads_wake(desc);
}

static int irq_setup_forced_threading(struct irq_handler_action *action)
{
	if (!force_irqthreads)
		return 0;
	if (action->flags & (IRQF_NO_THREAD | IRQF_PERCPU | IRQF_ONESHOT))
		return 0;
	if (action->handler == irq_default_primary_handler)
		return 0;

	action->flags |= IRQF_ONESHOT;
	if (action->handler && action->thread_fn) {
		auto *secondary = (struct irq_handler_action *)irq_zalloc(sizeof(struct irq_handler_action));
		if (!secondary)
			return -ENOMEM;
		secondary->handler = irq_forced_secondary_handler;
		secondary->thread_fn = action->thread_fn;
		secondary->dev_id = action->dev_id;
		secondary->irq = action->irq;
		secondary->name = action->name;
		action->secondary = secondary;
	}
	set_bit(IRQTF_FORCED_THREAD, &action->thread_flags);
	action->thread_fn = action->handler;
	action->handler = irq_default_primary_handler;
	return 0;
}

static void irq_pm_install_action(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	desc->nr_actions++;
	if (action->flags & IRQF_FORCE_RESUME)
		desc->force_resume_depth++;
	if (action->flags & IRQF_NO_SUSPEND)
		desc->no_suspend_depth++;
	else if (action->flags & IRQF_COND_SUSPEND)
		desc->cond_suspend_depth++;
}

static void irq_pm_remove_action(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	desc->nr_actions--;
	if (action->flags & IRQF_FORCE_RESUME)
		desc->force_resume_depth--;
	if (action->flags & IRQF_NO_SUSPEND)
		desc->no_suspend_depth--;
	else if (action->flags & IRQF_COND_SUSPEND)
		desc->cond_suspend_depth--;
}

static int irq_request_resources(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	return chip->irq_request_resources ? chip->irq_request_resources(&desc->irq_data) : 0;
}

static void irq_release_resources(struct irq_descriptor *desc)
{
	const struct irq_chip *chip = desc->irq_data.chip;

	if (chip->irq_release_resources)
		chip->irq_release_resources(&desc->irq_data);
}

// Installs action on the line. Nothing stays installed on failure.
static int __setup_irq(unsigned int irq, struct irq_descriptor *desc, struct irq_handler_action *action)
{
	struct irq_data *d = &desc->irq_data;
	struct irq_handler_action *old, **old_ptr;
	unsigned long flags, thread_mask = 0;
	bool shared = false;
	int ret;

	if (d->chip == &no_irq_chip)
		return -ENOSYS;
	action->irq = irq;
	if (!(action->flags & IRQF_TRIGGER_MASK))
		action->flags |= irqd_get_trigger_type(d);

	if (desc->status & IRQ_NESTED_THREAD) {
		if (!action->thread_fn)
			return -EINVAL;
		action->handler = irq_nested_primary_handler;
	} else {
		if (!(desc->status & IRQ_NOTHREAD)) {
			ret = irq_setup_forced_threading(action);
			if (ret)
				return ret;
		}
		// Refused below in any case; checked before a thread is made for nothing.
		if (action->handler == irq_default_primary_handler &&
		    !(action->flags & (IRQF_ONESHOT | IRQF_COND_ONESHOT)) && !(d->chip->flags & IRQCHIP_ONESHOT_SAFE)) {
			pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
			       action->name, irq);
			return -EINVAL;
		}
		// The caller stops threads made here when the request fails.
		if (action->thread_fn) {
			ret = irq_thread_create(action, irq, false);
			if (ret)
				return ret;
			if (action->secondary) {
				ret = irq_thread_create(action->secondary, irq, true);
				if (ret)
					return ret;
			}
		}
	}
	if (d->chip->flags & IRQCHIP_ONESHOT_SAFE)
		action->flags &= ~IRQF_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n", action->name, irq,
			       d->chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		unsigned int oldtype;

		if (desc->istate & IRQS_NMI) {
			pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n", action->name,
			       irq, d->chip->name);
			ret = -EINVAL;
			goto out_unlock;
		}
		if (irqd_test(d, IRQD_DEFAULT_TRIGGER_SET)) {
			oldtype = irqd_get_trigger_type(d);
		} else {
			oldtype = action->flags & IRQF_TRIGGER_MASK;
			d->common->state = (d->common->state & ~IRQD_TRIGGER_MASK) | oldtype | IRQD_DEFAULT_TRIGGER_SET;
		}
		if (!(old->flags & action->flags & IRQF_SHARED) || oldtype != (action->flags & IRQF_TRIGGER_MASK))
			goto mismatch;
		if ((old->flags & IRQF_ONESHOT) && (action->flags & IRQF_COND_ONESHOT))
			action->flags |= IRQF_ONESHOT;
		else if ((old->flags ^ action->flags) & IRQF_ONESHOT)
			goto mismatch;
		if ((old->flags ^ action->flags) & IRQF_PERCPU)
			goto mismatch;
		do {
			thread_mask |= old->thread_mask;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = true;
	}

	if (action->flags & IRQF_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		action->thread_mask = 1UL << ffz(thread_mask);
	} else if (action->handler == irq_default_primary_handler && !(d->chip->flags & IRQCHIP_ONESHOT_SAFE)) {
		// Without one-shot masking a level line would fire again before the thread ran.
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n",
		       action->name, irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (action->flags & IRQF_TRIGGER_MASK) {
			ret = irq_set_trigger(desc, action->flags & IRQF_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;
		desc->istate &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_DISABLED | IRQS_ONESHOT | IRQS_WAITING);
		irqd_clear(d, IRQD_IRQ_INPROGRESS);
		if (action->flags & IRQF_PERCPU) {
			irqd_set(d, IRQD_PER_CPU);
			desc->status |= IRQ_PER_CPU;
			if (action->flags & IRQF_NO_DEBUG)
				desc->status |= IRQ_NO_DEBUG;
		}
		if (noirqdebug)
			desc->status |= IRQ_NO_DEBUG;
		if (action->flags & IRQF_ONESHOT)
			desc->istate |= IRQS_ONESHOT;
		if (action->flags & IRQF_NOBALANCING) {
			desc->status |= IRQ_NO_BALANCING;
			irqd_set(d, IRQD_NO_BALANCING);
		}
		if (!(action->flags & IRQF_NO_AUTOEN) && !(desc->status & IRQ_NOAUTOEN)) {
			(void)irq_startup(desc, true, false);
		} else {
			WARN_ON_ONCE(action->flags & IRQF_SHARED);
			desc->depth = 1;
		}
	} else if (action->flags & IRQF_TRIGGER_MASK) {
		unsigned int nmsk = action->flags & IRQF_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(d);

		if (nmsk != omsk)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = action;
	irq_pm_install_action(desc, action);
	desc->count = 0;
	desc->unhandled = 0;
	// Another handler on a line the detector disabled may be the one that claims it.
	if (shared && (desc->istate & IRQS_SPURIOUS_DISABLED)) {
		desc->istate &= ~IRQS_SPURIOUS_DISABLED;
		__enable_irq(desc);
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	if (action->thread)
		irq_thread_start(desc, action);
	if (action->secondary && action->secondary->thread)
		irq_thread_start(desc, action->secondary);
	return 0;

mismatch:
	if (!(action->flags & IRQF_PROBE_SHARED))
		pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq, action->flags, action->name,
		       old->flags, old->name);
	ret = -EBUSY;
out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((flags & IRQF_SHARED) && !dev_id) || ((flags & IRQF_SHARED) && (flags & IRQF_NO_AUTOEN)) ||
	    (!(flags & IRQF_SHARED) && (flags & IRQF_COND_SUSPEND)) ||
	    ((flags & IRQF_NO_SUSPEND) && (flags & IRQF_COND_SUSPEND)))
		return -EINVAL;

	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	if (!desc || (desc->status & IRQ_NOREQUEST) || WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		return -EINVAL;
	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	auto *action = (struct irq_handler_action *)irq_zalloc(sizeof(struct irq_handler_action));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_fn = thread_fn;
	action->flags = (unsigned int)flags;
	action->name = name;
	action->dev_id = dev_id;

	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		irq_free(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		if (action->secondary)
			irq_thread_stop(action->secondary);
		irq_thread_stop(action);
		(void)irq_chip_pm_put(&desc->irq_data);
		irq_free(action->secondary);
		irq_free(action);
	}
	return ret;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	if (!desc)
		return -EINVAL;
	if (desc->status & IRQ_NESTED_THREAD) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return ret ? ret : 1;
	}
	return request_irq(irq, handler, flags | IRQF_COND_ONESHOT, name, dev_id);
}

const void *free_irq(unsigned int irq, void *dev_id)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	struct irq_handler_action *action, **action_ptr;
	unsigned long flags;

	if (!desc || WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		return nullptr;
	if (WARN_ON(desc->affinity_notify))
		desc->affinity_notify = nullptr;
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (action_ptr = &desc->action;; action_ptr = &action->next) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
	}
	*action_ptr = action->next;
	irq_pm_remove_action(desc, action);
	bool last = !desc->action;
	if (last) {
		desc->status &= ~IRQ_DISABLE_UNLAZY;
		irq_shutdown(desc);
		if (WARN_ON_ONCE(desc->affinity_hint))
			desc->affinity_hint = nullptr;
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	// Handlers that saw the old list may still run: wait for them before freeing.
	__synchronize_irq(desc);
	irq_thread_stop(action);
	if (action->secondary)
		irq_thread_stop(action->secondary);

	if (last) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	(void)irq_chip_pm_put(&desc->irq_data);
	irq_free(action->secondary);
	const char *name = action->name;
	irq_free(action);
	return name;
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *percpu_dev_id)
{
	if (!percpu_dev_id)
		return -EINVAL;
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	if (!desc || !(desc->status & IRQ_PER_CPU_DEVID) || (desc->status & IRQ_NOREQUEST))
		return -EINVAL;
	if (flags && flags != IRQF_TIMER)
		return -EINVAL;

	auto *action = (struct irq_handler_action *)irq_zalloc(sizeof(struct irq_handler_action));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)flags | IRQF_PERCPU | IRQF_NO_SUSPEND;
	action->name = devname;
	action->percpu_dev_id = percpu_dev_id;

	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		irq_free(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		(void)irq_chip_pm_put(&desc->irq_data);
		irq_free(action);
	}
	return ret;
}

int setup_percpu_irq(unsigned int irq, struct irq_handler_action *act)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	if (!desc || !(desc->status & IRQ_PER_CPU_DEVID))
		return -EINVAL;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, act);
	if (ret)
		(void)irq_chip_pm_put(&desc->irq_data);
	return ret;
}

void free_percpu_irq(unsigned int irq, void *percpu_dev_id)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	unsigned long flags;

	if (!desc || !(desc->status & IRQ_PER_CPU_DEVID))
		return;
	chip_bus_lock(desc);
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", irq);
	raw_spin_lock_irqsave(&desc->lock, flags);
	struct irq_handler_action *action = desc->action;
	if (!action || action->percpu_dev_id != percpu_dev_id) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		goto bad;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled));
		goto bad;
	}
	desc->action = nullptr;
	desc->istate &= ~IRQS_NMI;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	(void)irq_chip_pm_put(&desc->irq_data);
	chip_bus_sync_unlock(desc);
	irq_free(action);
	return;
bad:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != IRQ_TYPE_NONE && irq_set_trigger(desc, type)) {
		WARN(1, "failed to set type for IRQ%d\n", irq);
		goto out;
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_descriptor_unlock(desc, flags, false);
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_percpu_disable(desc, smp_processor_id());
	irq_descriptor_unlock(desc, flags, false);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned long flags;
	struct irq_descriptor *desc = irq_descriptor_lock(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return false;
	bool enabled = cpumask_test_cpu(smp_processor_id(), desc->percpu_enabled);
	irq_descriptor_unlock(desc, flags, false);
	return enabled;
}

void irq_wake_thread(unsigned int irq, void *dev_id)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	unsigned long flags;

	if (!desc || WARN_ON(desc->status & IRQ_PER_CPU_DEVID))
		return;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (struct irq_handler_action *action = desc->action; action; action = action->next) {
		if (action->dev_id == dev_id) {
			if (action->thread)
				irq_wake_handler_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}
