// The "VECTOR" interrupt domain, root of the x86 hierarchy: one vector_irq_data per line, the
// "APIC" chip that acknowledges, moves and retriggers lines, and the allocation, activation and
// release of their (CPU, vector) targets on the vector matrix.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/irq_vectors.h>
#include <asm/trace_irq_vectors.h>
#include <asm/vector.h>
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/irq.h>
#include <zantor/irq_matrix.h>
#include <zantor/irqdesc.h>
#include <zantor/irqdomain.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/string.h>

struct irq_domain *x86_vector_domain;

static struct vector_irq_data *apicd_of(struct irq_data *d)
{
	return (struct vector_irq_data *)d->chip_data;
}

struct vector_cfg *irqd_cfg(struct irq_data *d)
{
	while (d->parent_data)
		d = d->parent_data;
	struct vector_irq_data *apicd = apicd_of(d);
	return apicd ? &apicd->hw : nullptr;
}

void vector_chip_ack(struct irq_data *)
{
	apic_eoi();
}

void vector_chip_ack_edge(struct irq_data *d)
{
	struct irq_data *root = d;
	while (root->parent_data)
		root = root->parent_data;
	struct vector_irq_data *apicd = apicd_of(root);
	if (apicd) {
		raw_spin_lock(&vector_domain_lock);
		vector_move_arrived(apicd);
		raw_spin_unlock(&vector_domain_lock);
	}
	vector_chip_ack(d);
}

static void vector_effective_update(struct irq_data *d, const struct vector_irq_data *apicd)
{
	struct cpumask *eff = irq_data_get_effective_affinity_mask(d);
	cpumask_clear(eff);
	cpumask_set_cpu(apicd->cpu, eff);
}

static int vector_chip_set_affinity(struct irq_data *d, const struct cpumask *dest, bool)
{
	if (WARN_ON_ONCE(!irqd_is_activated(d)))
		return -EIO;
	unsigned long flags;
	struct vector_irq_data *apicd = apicd_of(d);
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	int ret = vector_set_affinity(apicd, irq_descriptor_lookup(d->irq), dest, irq_data_get_affinity_mask(d));
	if (!ret)
		vector_effective_update(d, apicd);
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
	return ret ? ret : IRQ_SET_MASK_OK;
}

void vector_force_move_done(struct irq_descriptor *desc)
{
	struct irq_data *root = &desc->irq_data;
	while (root->parent_data)
		root = root->parent_data;
	if (root->domain != x86_vector_domain || !root->chip_data)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	vector_move_force_done(apicd_of(root), smp_processor_id());
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
}

static int vector_chip_retrigger(struct irq_data *d)
{
	unsigned long flags;
	struct vector_irq_data *apicd = apicd_of(d);
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	apic->send_IPI_one(apicd->cpu, apicd->vector);
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
	return 1;
}

static const struct irq_chip lapic_controller = {
	.name = "APIC",
	.irq_ack = vector_chip_ack_edge,
	.irq_set_affinity = vector_chip_set_affinity,
	.irq_retrigger = vector_chip_retrigger,
};

// The line's affinity within the online CPUs first, then any online CPU.
static int vector_assign_any(struct vector_irq_data *apicd, struct irq_data *d)
{
	struct cpumask search;
	struct irq_descriptor *desc = irq_descriptor_lookup(d->irq);
	if (cpumask_and(&search, irq_data_get_affinity_mask(d), cpu_online_mask) &&
	    !vector_assign_in_mask(apicd, desc, &search))
		return 0;
	return vector_assign_in_mask(apicd, desc, cpu_online_mask);
}

static void vector_domain_free(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs)
{
	for (unsigned int i = 0; i < nr_irqs; i++) {
		struct irq_data *d = irq_domain_get_irq_data(domain, virq + i);
		if (!d || !d->chip_data)
			continue;
		struct vector_irq_data *apicd = apicd_of(d);
		unsigned long flags;
		raw_spin_lock_irqsave(&vector_domain_lock, flags);
		trace_vector_teardown(apicd->irq, apicd->is_managed, apicd->has_reserved);
		vector_release(apicd);
		if (apicd->has_reserved)
			irq_matrix_remove_reserved(vector_matrix);
		if (apicd->is_managed)
			irq_matrix_remove_managed(vector_matrix, irq_data_get_affinity_mask(d));
		irq_domain_reset_irq_data(d);
		raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
		kfree(apicd);
	}
}

static int vector_domain_alloc(struct irq_domain *domain, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	const auto *info = (const struct irq_alloc_request *)arg;
	bool legacy = info && (info->flags & X86_IRQ_ALLOC_LEGACY);

	if (lapic_disabled)
		return -ENXIO;
	if (legacy && virq == PIC_CASCADE_IR && nr_irqs == 1) {
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	for (unsigned int i = 0; i < nr_irqs; i++) {
		unsigned int irq = virq + i;
		struct irq_data *d = irq_domain_get_irq_data(domain, irq);
		auto *apicd = (struct vector_irq_data *)kmalloc(sizeof(struct vector_irq_data), GFP_KERNEL);
		if (!apicd) {
			vector_domain_free(domain, virq, i);
			return -ENOMEM;
		}
		memset(apicd, 0, sizeof(*apicd));
		INIT_HLIST_NODE(&apicd->cleanup_node);
		apicd->irq = irq;
		d->chip = &lapic_controller;
		d->chip_data = apicd;
		d->hwirq = irq;
		irqd_set(d, IRQD_SINGLE_TARGET);

		struct irq_descriptor *desc = irq_descriptor_lookup(irq);
		unsigned long flags;
		int ret;
		raw_spin_lock_irqsave(&vector_domain_lock, flags);
		if (legacy && irq < (unsigned int)legacy_pic->nr_legacy_irqs)
			ret = vector_setup_legacy(apicd, desc, irq, irqd_is_activated(d));
		else if (irqd_affinity_is_managed(d)) {
			// A vector on each CPU of the fixed affinity is set aside now, taken at start-up.
			apicd->is_managed = true;
			ret = irq_matrix_reserve_managed(vector_matrix, irq_data_get_affinity_mask(d));
			trace_vector_reserve_managed(irq, ret);
		} else if (info && info->mask)
			ret = vector_assign_in_mask(apicd, desc, info->mask);
		else {
			vector_reserve(apicd);
			ret = 0;
		}
		if (!ret && vector_is_assigned(apicd))
			vector_effective_update(d, apicd);
		trace_vector_setup(irq, legacy, ret);
		raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
		if (ret) {
			d->chip_data = nullptr;
			kfree(apicd);
			vector_domain_free(domain, virq, i);
			return ret;
		}
	}
	return 0;
}

static int vector_domain_activate(struct irq_domain *, struct irq_data *d, bool reserve)
{
	struct vector_irq_data *apicd = apicd_of(d);
	unsigned long flags;
	int ret = 0;

	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	trace_vector_activate(d->irq, apicd->is_managed, apicd->can_reserve, reserve);
	if (!apicd->can_reserve && !apicd->is_managed) {
		ret = vector_assign_any(apicd, d);
	} else if (reserve || irqd_test(d, IRQD_MANAGED_SHUTDOWN)) {
		// Only the hardware target: the line's reservation was made at allocation, and
		// taking another here would count it twice.
		vector_park(apicd);
	} else if (apicd->is_managed) {
		struct cpumask search;
		if (!cpumask_and(&search, irq_data_get_affinity_mask(d), cpu_online_mask)) {
			WARN_ON_ONCE(1);
			pr_err("Managed startup for irq %u, but no CPU\n", d->irq);
			ret = -EINVAL;
		} else {
			ret = vector_assign_managed(apicd, irq_descriptor_lookup(d->irq), &search,
						    irq_data_get_affinity_mask(d));
			if (ret) {
				WARN_ON_ONCE(1);
				pr_err("Managed startup irq %u, no vector available\n", d->irq);
			}
		}
	} else if (apicd->has_reserved) {
		// The matrix consumes the global reservation with this allocation.
		ret = vector_assign_any(apicd, d);
		if (!ret)
			apicd->has_reserved = false;
	}
	if (!ret && vector_is_assigned(apicd)) {
		vector_effective_update(d, apicd);
		if (!cpumask_subset(irq_data_get_effective_affinity_mask(d), irq_data_get_affinity_mask(d)))
			pr_warn("irq %u: Affinity broken due to vector space exhaustion.\n", d->irq);
	}
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
	return ret;
}

static void vector_domain_deactivate(struct irq_domain *, struct irq_data *d)
{
	struct vector_irq_data *apicd = apicd_of(d);
	trace_vector_deactivate(d->irq, apicd->is_managed, apicd->can_reserve, false);
	if (!apicd->can_reserve && !apicd->is_managed)
		return;
	if (apicd->has_reserved)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	vector_release(apicd);
	if (apicd->can_reserve)
		vector_reserve(apicd);
	else
		vector_park(apicd);
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
}

static const struct irq_domain_ops x86_vector_domain_ops = {
	.alloc = vector_domain_alloc,
	.free = vector_domain_free,
	.activate = vector_domain_activate,
	.deactivate = vector_domain_deactivate,
};

int vector_domain_init(void)
{
	struct fwnode_handle *fn = irq_domain_alloc_named_fwnode("VECTOR");
	BUG_ON(!fn);
	struct irq_domain_info info = {};
	info.fwnode = fn;
	info.domain_flags = IRQ_DOMAIN_FLAG_HIERARCHY;
	info.size = 0;
	info.hwirq_max = ~0ul;
	info.ops = &x86_vector_domain_ops;
	struct irq_domain *d = irq_domain_instantiate(&info);
	BUG_ON(IS_ERR_OR_NULL(d));
	x86_vector_domain = d;
	irq_set_default_domain(d);
	return vector_matrix_create();
}
