// Interrupt descriptors: the sparse table from IRQ number to descriptor, creation and freeing
// in ranges, lookup and locking by number, the per-line counters and the entry points that
// run a line's flow handler, with handle_bad_irq for lines that have none.
#include <zantor/bitmap_str.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irq_alloc.h>
#include <zantor/init.h>
#include <zantor/irqdesc.h>
#include <zantor/interrupt.h>
#include <zantor/maple_tree.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/slab.h>

#include "internals.h"

// The highest number the table hands out.
constexpr unsigned int MAX_SPARSE_IRQS = INT_MAX;

struct cpumask irq_default_affinity;
DEFINE_PER_CPU(u64, irq_stat_cpu_total);

// Writers hold sparse_irq_lock; readers look up under RCU.
static struct maple_tree sparse_irqs = { __SPIN_LOCK_UNLOCKED(sparse_irqs.lock),
					 MAPLE_ALLOC_RANGE | MAPLE_USE_RCU, nullptr };
static DEFINE_MUTEX(sparse_irq_lock);
static unsigned int nr_irqs = NR_IRQS;  // only grows; sparse_irq_lock

unsigned int irq_get_nr_irqs(void)
{
	return READ_ONCE(nr_irqs);
}

unsigned int irq_set_nr_irqs(unsigned int nr)
{
	WRITE_ONCE(nr_irqs, nr);
	return nr;
}

void irq_sparse_lock(void)
{
	mutex_lock(&sparse_irq_lock);
}

void irq_sparse_unlock(void)
{
	mutex_unlock(&sparse_irq_lock);
}

struct irq_descriptor *irq_descriptor_lookup(unsigned int irq)
{
	return (struct irq_descriptor *)mtree_load(&sparse_irqs, irq);
}

struct irq_data *irq_get_irq_data(unsigned int irq)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	return desc ? &desc->irq_data : nullptr;
}

unsigned int irq_descriptor_next(unsigned int from)
{
	unsigned int nr = irq_get_nr_irqs();
	struct maple_state mas;

	if (from > nr)
		return nr;
	mas_init(&mas, &sparse_irqs, from, from);
	rcu_read_lock();
	unsigned int found = mas_find(&mas, nr) ? mas.index : nr;
	rcu_read_unlock();
	return found;
}

bool irq_has_action(unsigned int irq)
{
	rcu_read_lock();
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	bool ret = desc && READ_ONCE(desc->action);
	rcu_read_unlock();
	return ret;
}

bool irq_check_status_bit(unsigned int irq, u32 bits)
{
	rcu_read_lock();
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	bool ret = desc && (READ_ONCE(desc->status) & bits);
	rcu_read_unlock();
	return ret;
}

struct irq_descriptor *irq_descriptor_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	if (!desc)
		return nullptr;
	if (check & IRQ_GET_DESC_CHECK_GLOBAL) {
		bool want_percpu = (check & IRQ_GET_DESC_CHECK_PERCPU) == IRQ_GET_DESC_CHECK_PERCPU;
		if (want_percpu != !!(desc->status & IRQ_PER_CPU_DEVID))
			return nullptr;
	}
	if (bus && desc->irq_data.chip->irq_bus_lock)
		desc->irq_data.chip->irq_bus_lock(&desc->irq_data);
	raw_spin_lock_irqsave(&desc->lock, *flags);
	return desc;
}

void irq_descriptor_unlock(struct irq_descriptor *desc, unsigned long flags, bool bus)
{
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (bus && desc->irq_data.chip->irq_bus_sync_unlock)
		desc->irq_data.chip->irq_bus_sync_unlock(&desc->irq_data);
}

static void desc_release(struct irq_descriptor *desc)
{
	irq_free(desc->counts);
	irq_free(desc);
}

struct irq_descriptor *irq_descriptor_create(unsigned int irq, int node, u32 state_flags,
					     const struct cpumask *affinity, struct module_record *owner)
{
	(void)node;
	auto *desc = (struct irq_descriptor *)irq_zalloc(sizeof(struct irq_descriptor));
	if (!desc)
		return nullptr;
	desc->counts = (unsigned int *)irq_zalloc((size_t)(NR_CPUS) * (sizeof(unsigned int)));
	if (!desc->counts) {
		irq_free(desc);
		return nullptr;
	}
	raw_spin_lock_init(&desc->lock);
	mutex_init(&desc->request_mutex);
	irq_threads_waitq_init(desc);

	desc->irq_common_data.state = IRQD_IRQ_DISABLED | IRQD_IRQ_MASKED;
	desc->status &= ~IRQF_MODIFY_MASK;
	desc->irq_common_data.handler_data = nullptr;
	desc->irq_common_data.msi_desc = nullptr;
	desc->irq_data.common = &desc->irq_common_data;
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->owner = owner;
	cpumask_clear(&desc->pending_mask);
	cpumask_clear(&desc->irq_common_data.effective_affinity);
	cpumask_copy(&desc->irq_common_data.affinity, affinity ? affinity : &irq_default_affinity);
	desc->irq_common_data.state |= state_flags;
	INIT_HLIST_NODE(&desc->resend_node);
	return desc;
}

static void desc_free_rcu(struct rcu_head *rhp)
{
	desc_release(container_of(rhp, struct irq_descriptor, rcu));
}

// sparse_irq_lock held. Lookups begun before the erase may use the record until their RCU
// sections end, so it goes only after a grace period.
static void free_desc(unsigned int irq)
{
	struct irq_descriptor *desc = (struct irq_descriptor *)mtree_erase(&sparse_irqs, irq);

	if (desc)
		call_rcu(&desc->rcu, desc_free_rcu);
}

void irq_free_descs(unsigned int from, unsigned int cnt)
{
	unsigned int nr = irq_get_nr_irqs();

	if (from >= nr || cnt > nr - from)
		return;
	mutex_lock(&sparse_irq_lock);
	for (unsigned int i = 0; i < cnt; i++)
		free_desc(from + i);
	mutex_unlock(&sparse_irq_lock);
}

static int alloc_descs(unsigned int start, unsigned int cnt, int node, const struct irq_affinity_desc *affinity,
		       struct module_record *owner)
{
	if (affinity) {
		for (unsigned int i = 0; i < cnt; i++)
			if (cpumask_empty(&affinity[i].mask))
				return -EINVAL;
	}
	for (unsigned int i = 0; i < cnt; i++) {
		const struct cpumask *mask = nullptr;
		u32 flags = 0;

		if (affinity) {
			mask = &affinity[i].mask;
			flags = IRQD_AFFINITY_SET;
			if (affinity[i].is_managed)
				flags |= IRQD_AFFINITY_MANAGED | IRQD_MANAGED_SHUTDOWN;
		}
		struct irq_descriptor *desc = irq_descriptor_create(start + i, node, flags, mask, owner);
		if (!desc)
			goto err;
		if (mtree_insert(&sparse_irqs, start + i, desc, GFP_KERNEL)) {
			desc_release(desc);
			goto err;
		}
		continue;
err:
		while (i--)
			free_desc(start + i);
		return -ENOMEM;
	}
	return (int)start;
}

int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, struct module_record *owner,
		      const struct irq_affinity_desc *affinity)
{
	if (cnt == 0 || cnt > MAX_SPARSE_IRQS)
		return -EINVAL;
	if (irq >= 0) {
		if (from > (unsigned int)irq)
			return -EINVAL;
		from = (unsigned int)irq;
	} else {
		from = arch_irq_dynamic_base(from);
	}

	mutex_lock(&sparse_irq_lock);
	struct maple_state mas;
	mas_init(&mas, &sparse_irqs, 0, 0);
	int ret = -ENOMEM;
	unsigned int start;
	if (from > MAX_SPARSE_IRQS - cnt || mas_empty_area(&mas, from, MAX_SPARSE_IRQS, cnt))
		goto unlock;
	start = mas.index;
	ret = -EEXIST;
	if (irq >= 0 && start != (unsigned int)irq)
		goto unlock;
	if (start + cnt > nr_irqs)
		irq_set_nr_irqs(start + cnt);
	ret = alloc_descs(start, cnt, node, affinity, owner);
unlock:
	mutex_unlock(&sparse_irq_lock);
	return ret;
}

void irq_descriptors_init(void)
{
	if (cpumask_empty(&irq_default_affinity))
		irq_default_affinity.bits[0] = CPU_BITS_ALL >> (NR_CPUS - nr_cpu_ids);

	unsigned int initcnt = arch_irq_prealloc_count();
	pr_info("NR_IRQS: %d, nr_irqs: %d, preallocated irqs: %d\n", NR_IRQS, irq_get_nr_irqs(), initcnt);
	if (WARN_ON(irq_get_nr_irqs() > (unsigned int)INT_MAX))
		irq_set_nr_irqs(INT_MAX);
	if (initcnt > irq_get_nr_irqs())
		irq_set_nr_irqs(initcnt);

	for (unsigned int i = 0; i < initcnt; i++) {
		struct irq_descriptor *desc = irq_descriptor_create(i, 0, 0, nullptr, nullptr);
		if (WARN_ON(!desc))
			continue;
		if (WARN_ON(mtree_insert(&sparse_irqs, i, desc, GFP_KERNEL)))
			desc_release(desc);
	}
	WARN_ON(arch_irq_early_init());
}

// "irqaffinity=": a CPU list; the boot CPU is always added, and garbage is ignored.
static int __init irq_affinity_setup(char *str)
{
	struct cpumask parsed;

	if (bitmap_parselist(str, parsed.bits, (int)nr_cpu_ids) == 0)
		cpumask_copy(&irq_default_affinity, &parsed);
	cpumask_set_cpu(smp_processor_id(), &irq_default_affinity);
	return 1;
}
__setup("irqaffinity=", irq_affinity_setup);

int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	if (!desc || desc->percpu_enabled)
		return -EINVAL;
	desc->percpu_enabled = (struct cpumask *)irq_zalloc(sizeof(struct cpumask));
	if (!desc->percpu_enabled)
		return -ENOMEM;
	desc->percpu_affinity = affinity ? affinity : cpu_possible_mask;
	irq_modify_status(irq, 0, IRQ_PER_CPU | IRQ_NOPROBE | IRQ_NOAUTOEN | IRQ_NOTHREAD | IRQ_PER_CPU_DEVID);
	return 0;
}

int irq_set_percpu_devid(unsigned int irq)
{
	return irq_set_percpu_devid_partition(irq, nullptr);
}

int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	if (!desc || !desc->percpu_enabled)
		return -EINVAL;
	if (affinity)
		cpumask_copy(affinity, desc->percpu_affinity);
	return 0;
}

int irq_descriptor_handle(struct irq_descriptor *desc)
{
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(!in_hardirq() && irqd_test(&desc->irq_data, IRQD_HANDLE_ENFORCE_IRQCTX)))
		return -EPERM;
	desc->handle_irq(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq)
{
	return irq_descriptor_handle(irq_descriptor_lookup(irq));
}

int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = generic_handle_irq(irq);
	local_irq_restore(flags);
	return ret;
}

irqreturn_t no_action(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
	return IRQ_NONE;
}

void irq_count_full(struct irq_descriptor *desc)
{
	unsigned int cpu = raw_smp_processor_id();

	desc->counts[cpu]++;
	per_cpu(irq_stat_cpu_total, cpu)++;
	desc->total_count++;
}

void irq_count_percpu(struct irq_descriptor *desc)
{
	unsigned int cpu = raw_smp_processor_id();

	desc->counts[cpu]++;
	per_cpu(irq_stat_cpu_total, cpu)++;
}

void irq_count_increment_this_cpu(unsigned int irq)
{
	irq_count_full(irq_descriptor_lookup(irq));
}

unsigned int irq_count_on_cpu(unsigned int irq, unsigned int cpu)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);

	return desc && cpu < NR_CPUS ? READ_ONCE(desc->counts[cpu]) : 0;
}

unsigned int irq_count_total(unsigned int irq)
{
	unsigned int sum = 0;

	rcu_read_lock();
	struct irq_descriptor *desc = irq_descriptor_lookup(irq);
	if (desc) {
		if ((desc->status & (IRQ_PER_CPU | IRQ_PER_CPU_DEVID)) || (desc->istate & IRQS_NMI)) {
			unsigned int cpu;
			for_each_possible_cpu(cpu)
				sum += READ_ONCE(desc->counts[cpu]);
		} else {
			sum = READ_ONCE(desc->total_count);
		}
	}
	rcu_read_unlock();
	return sum;
}

void print_irq_desc(unsigned int irq, struct irq_descriptor *desc)
{
	static const struct {
		u32 bit;
		bool istate;
		const char *name;
	} bits[] = {
		{ IRQ_LEVEL, false, "IRQ_LEVEL" },
		{ IRQ_PER_CPU, false, "IRQ_PER_CPU" },
		{ IRQ_NOPROBE, false, "IRQ_NOPROBE" },
		{ IRQ_NOREQUEST, false, "IRQ_NOREQUEST" },
		{ IRQ_NOTHREAD, false, "IRQ_NOTHREAD" },
		{ IRQ_NOAUTOEN, false, "IRQ_NOAUTOEN" },
		{ IRQS_AUTODETECT, true, "IRQS_AUTODETECT" },
		{ IRQS_REPLAY, true, "IRQS_REPLAY" },
		{ IRQS_WAITING, true, "IRQS_WAITING" },
		{ IRQS_PENDING, true, "IRQS_PENDING" },
	};

	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, desc, desc->depth, desc->count,
	       desc->unhandled);
	printk("->handle_irq():  %p, %pS\n", (void *)desc->handle_irq, (void *)desc->handle_irq);
	printk("->irq_data.chip(): %p, %pS\n", desc->irq_data.chip, desc->irq_data.chip);
	printk("->action(): %p\n", desc->action);
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", (void *)desc->action->handler,
		       (void *)desc->action->handler);
	for (const auto &b : bits)
		if ((b.istate ? desc->istate : desc->status) & b.bit)
			printk("%14s set\n", b.name);
}

void handle_bad_irq(struct irq_descriptor *desc)
{
	static DEFINE_RATELIMIT_STATE(dump_limit, 5 * HZ, 5);
	unsigned int irq = irq_desc_get_irq(desc);

	if (__ratelimit(&dump_limit))
		print_irq_desc(irq, desc);
	irq_count_full(desc);
	ack_bad_irq(irq);
}
