// Vector assignment on the vector matrix: the system and legacy reservations at start-up, each
// interrupt's (CPU, vector) target, moves between CPUs with the clean-up of the old vector once
// the interrupt arrived at the new one, reservation mode with its parking vector, and the check
// that a CPU's vectors fit elsewhere before it goes offline, and the vector side of a CPU coming
// up or going down. Everything here runs under vector_domain_lock with interrupts off.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/trace_irq_vectors.h>
#include <asm/vector.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irq_matrix.h>
#include <zantor/irqdesc.h>
#include <zantor/jiffies.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/timer.h>

struct irq_matrix *vector_matrix;
// Per CPU: the entries whose old vector on that CPU waits for clean-up (vector_domain_lock).
static struct hlist_head cleanup_lists[NR_CPUS];
// Per CPU: runs that CPU's clean-up list; pinned there so that the IRR read is its own APIC's.
static struct timer_entry cleanup_timers[NR_CPUS];

static void vector_cleanup_timer_fn(struct timer_entry *timer);
static void vector_cleanup_arm(unsigned int cpu);

int vector_matrix_create(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		INIT_HLIST_HEAD(&cleanup_lists[cpu]);
		timer_setup(&cleanup_timers[cpu], vector_cleanup_timer_fn, 0);
	}
	vector_matrix = irq_alloc_matrix(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
	return vector_matrix ? 0 : -ENOMEM;
}

void lapic_reserve_system_vectors(void)
{
	if (!vector_matrix)
		return;
	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++)
		if (vector_is_system(v))
			irq_matrix_assign_system(vector_matrix, v, false);
	// The PIC cascade never carries an interrupt of its own.
	if (legacy_pic->nr_legacy_irqs > 1)
		irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(PIC_CASCADE_IR), false);
	irq_matrix_online(vector_matrix);
	for (unsigned int irq = 0; irq < (unsigned int)legacy_pic->nr_legacy_irqs; irq++)
		if (irq != PIC_CASCADE_IR)
			irq_matrix_assign(vector_matrix, ISA_IRQ_VECTOR(irq));
}

// Without an I/O APIC every legacy line stays on the PIC for good: their vectors become system
// vectors on CPU 0 (the cascade's already is). Runs once, at the interrupt-mode set-up.
void lapic_mark_legacy_vectors(void)
{
	if (!vector_matrix)
		return;
	for (unsigned int irq = 0; irq < (unsigned int)legacy_pic->nr_legacy_irqs; irq++)
		if (irq != PIC_CASCADE_IR)
			irq_matrix_assign_system(vector_matrix, ISA_IRQ_VECTOR(irq), true);
}

static bool vector_is_real(unsigned int vector)
{
	return vector && vector != MANAGED_IRQ_SHUTDOWN_VECTOR;
}

static void vector_program_cfg(struct vector_irq_data *apicd, unsigned int vector, unsigned int cpu)
{
	apicd->hw.vector = vector;
	apicd->hw.dest_apicid = apic->dest_apicid_of_cpu(cpu);
	trace_vector_config(apicd->irq, vector, cpu, apicd->hw.dest_apicid);
	if (apic->vector_update_hook)
		apic->vector_update_hook(cpu, vector, true);
}

// The previous target is remembered while the interrupt moves; a target on an offline CPU is
// freed at once since nothing can arrive there.
static void vector_switch(struct vector_irq_data *apicd, struct irq_descriptor *desc, unsigned int newvec,
			  unsigned int newcpu)
{
	apicd->prev_vector = 0;
	if (vector_is_real(apicd->vector)) {
		if (cpu_online(apicd->cpu)) {
			WARN_ON_ONCE(apicd->cpu == newcpu);
			apicd->move_pending = true;
			apicd->prev_vector = apicd->vector;
			apicd->prev_cpu = apicd->cpu;
		} else {
			irq_matrix_release_bit(vector_matrix, apicd->cpu, apicd->vector, apicd->is_managed);
		}
	}
	trace_vector_update(apicd->irq, newvec, newcpu, apicd->vector, apicd->cpu);
	apicd->vector = newvec;
	apicd->cpu = newcpu;
	struct irq_descriptor **slot = &per_cpu(vector_desc_table, newcpu)[newvec];
	BUG_ON(vector_desc_is_valid(*slot));
	*slot = desc;
	vector_program_cfg(apicd, newvec, newcpu);
}

int vector_assign_in_mask(struct vector_irq_data *apicd, struct irq_descriptor *desc, const struct cpumask *dest)
{
	if (vector_is_real(apicd->vector) && cpu_online(apicd->cpu) && cpumask_test_cpu(apicd->cpu, dest))
		return 0;
	if (apicd->move_pending || !hlist_unhashed(&apicd->cleanup_node))
		return -EBUSY;
	unsigned int cpu;
	int vector = irq_matrix_alloc(vector_matrix, dest, apicd->has_reserved, &cpu);
	trace_vector_alloc(apicd->irq, vector < 0 ? 0 : (unsigned int)vector, apicd->has_reserved, vector);
	if (vector < 0)
		return vector;
	vector_switch(apicd, desc, (unsigned int)vector, cpu);
	return 0;
}

int vector_assign_managed(struct vector_irq_data *apicd, struct irq_descriptor *desc, const struct cpumask *dest,
			  const struct cpumask *affinity)
{
	struct cpumask search;
	if (!cpumask_and(&search, dest, affinity))
		return -EINVAL;
	if (vector_is_real(apicd->vector) && cpumask_test_cpu(apicd->cpu, &search))
		return 0;
	unsigned int cpu;
	int vector = irq_matrix_alloc_managed(vector_matrix, &search, &cpu);
	trace_vector_alloc_managed(apicd->irq, vector < 0 ? 0 : (unsigned int)vector, vector);
	if (vector < 0)
		return vector;
	vector_switch(apicd, desc, (unsigned int)vector, cpu);
	return 0;
}

int vector_set_affinity(struct vector_irq_data *apicd, struct irq_descriptor *desc, const struct cpumask *mask,
			const struct cpumask *affinity)
{
	struct cpumask search;
	if (!cpumask_and(&search, mask, cpu_online_mask))
		return -EINVAL;
	if (apicd->is_managed)
		return vector_assign_managed(apicd, desc, &search, affinity);
	return vector_assign_in_mask(apicd, desc, &search);
}

void vector_park(struct vector_irq_data *apicd)
{
	vector_program_cfg(apicd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpumask_first(cpu_online_mask));
}

// Reservation mode: one vector is held globally and the hardware points at the parking vector
// of the first online CPU until the interrupt is activated.
void vector_reserve(struct vector_irq_data *apicd)
{
	irq_matrix_reserve(vector_matrix);
	trace_vector_reserve(apicd->irq, 0);
	apicd->can_reserve = true;
	apicd->has_reserved = true;
	vector_park(apicd);
}

// Legacy interrupts take over their pre-assigned ISA vector on CPU 0; an interrupt already
// running (the timer) keeps it as it is.
int vector_setup_legacy(struct vector_irq_data *apicd, struct irq_descriptor *desc, unsigned int irq, bool active)
{
	if (irq == PIC_CASCADE_IR) {
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	apicd->irq = irq;
	apicd->vector = ISA_IRQ_VECTOR(irq);
	apicd->cpu = 0;
	if (active) {
		vector_program_cfg(apicd, apicd->vector, 0);
		return 0;
	}
	// The pre-assigned vector goes back to the matrix; the line is reserved like any other.
	per_cpu(vector_desc_table, 0)[apicd->vector] = VECTOR_SHUTDOWN;
	irq_matrix_release_bit(vector_matrix, 0, apicd->vector, false);
	apicd->vector = 0;
	(void)desc;
	vector_reserve(apicd);
	return 0;
}

void vector_release(struct vector_irq_data *apicd)
{
	trace_vector_clear(apicd->irq, apicd->vector, apicd->cpu, apicd->prev_vector, apicd->prev_cpu);
	if (apicd->vector && apicd->vector != MANAGED_IRQ_SHUTDOWN_VECTOR) {
		per_cpu(vector_desc_table, apicd->cpu)[apicd->vector] = VECTOR_SHUTDOWN;
		irq_matrix_release_bit(vector_matrix, apicd->cpu, apicd->vector, apicd->is_managed);
	}
	apicd->vector = 0;
	if (apicd->prev_vector) {
		per_cpu(vector_desc_table, apicd->prev_cpu)[apicd->prev_vector] = VECTOR_SHUTDOWN;
		irq_matrix_release_bit(vector_matrix, apicd->prev_cpu, apicd->prev_vector, apicd->is_managed);
		apicd->prev_vector = 0;
		apicd->move_pending = false;
		hlist_del_init(&apicd->cleanup_node);
	}
}

static void vector_free_moved(struct vector_irq_data *apicd)
{
	trace_vector_free_moved(apicd->irq, apicd->prev_cpu, apicd->prev_vector, apicd->is_managed);
	irq_matrix_release_bit(vector_matrix, apicd->prev_cpu, apicd->prev_vector, apicd->is_managed);
	per_cpu(vector_desc_table, apicd->prev_cpu)[apicd->prev_vector] = VECTOR_UNUSED;
	hlist_del_init(&apicd->cleanup_node);
	apicd->prev_vector = 0;
	apicd->move_pending = false;
}

// The first interrupt on the new CPU: the old vector can go once nothing is pending there.
void vector_move_arrived(struct vector_irq_data *apicd)
{
	if (!apicd->move_pending || apicd->cpu != smp_processor_id())
		return;
	apicd->move_pending = false;
	if (!cpu_online(apicd->prev_cpu)) {
		pr_warn("IRQ %u schedule cleanup for offline CPU %u\n", apicd->irq, apicd->prev_cpu);
		vector_free_moved(apicd);
		return;
	}
	hlist_add_head(&apicd->cleanup_node, &cleanup_lists[apicd->prev_cpu]);
	vector_cleanup_arm(apicd->prev_cpu);
}

// One jiffy later on that CPU, unless already armed.
static void vector_cleanup_arm(unsigned int cpu)
{
	struct timer_entry *timer = &cleanup_timers[cpu];
	if (timer_pending(timer))
		return;
	timer->expires = jiffies + 1;
	add_timer_on(timer, cpu);
}

static bool vector_cleanup_list(unsigned int cpu, bool check_irr)
{
	static bool warned;
	bool left = false;
	struct hlist_node *n = cleanup_lists[cpu].first;

	while (n) {
		struct hlist_node *next = n->next;
		auto *apicd = container_of(n, struct vector_irq_data, cleanup_node);
		unsigned int vector = apicd->prev_vector;
		if (check_irr && (apic_read(apic_vector_reg(APIC_IRR, vector)) & apic_vector_bit(vector))) {
			if (!warned) {
				warned = true;
				pr_warn("Moved interrupt pending in old target APIC %u\n", apicd->hw.dest_apicid);
			}
			left = true;
		} else {
			vector_free_moved(apicd);
		}
		n = next;
	}
	return left;
}

// Runs on the old CPU (its timer): an old vector still pending in this CPU's IRR stays queued.
// Returns whether entries are left.
bool vector_cleanup_run(void)
{
	return vector_cleanup_list(smp_processor_id(), true);
}

static void vector_cleanup_timer_fn(struct timer_entry *)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	if (vector_cleanup_run())
		vector_cleanup_arm(smp_processor_id());
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
}

void vector_move_force_done(struct vector_irq_data *apicd, unsigned int cpu)
{
	if (!apicd->prev_vector || (apicd->cpu != cpu && apicd->prev_cpu != cpu))
		return;
	if (apicd->move_pending)
		pr_warn("IRQ fixup: irq %d move in progress, old vector %d\n", (int)apicd->irq, (int)apicd->prev_vector);
	vector_free_moved(apicd);
}

void vector_cpu_online(void)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	irq_matrix_online(vector_matrix);
	struct irq_descriptor **table = per_cpu(vector_desc_table, cpu);
	for (unsigned int v = 0; v < NR_VECTORS; v++)
		table[v] = VECTOR_UNUSED;
	// Lines the PIC still delivers arrive on their ISA vector on whichever CPU takes them.
	for (unsigned int irq = 0; irq < (unsigned int)legacy_pic->nr_legacy_irqs; irq++)
		if (!(legacy_ioapic_irqs & (1u << irq)))
			table[ISA_IRQ_VECTOR(irq)] = irq_descriptor_lookup(irq);
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
}

void vector_cpu_offline(void)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	// Nothing can arrive on this CPU any more: its old vectors go without an IRR check.
	vector_cleanup_list(cpu, false);
	irq_matrix_offline(vector_matrix);
	WARN_ON_ONCE(timer_delete_sync_try(&cleanup_timers[cpu]) < 0);
	WARN_ON_ONCE(!hlist_empty(&cleanup_lists[cpu]));
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
}

int vector_cpu_can_unplug(void)
{
	unsigned int cpu = smp_processor_id();
	struct irq_matrix_cpu_counts counts;
	irq_matrix_read_cpu_counts(vector_matrix, cpu, &counts);
	unsigned int tomove = counts.alloc + counts.managed_alloc;
	unsigned int avl = irq_matrix_vectors_available(vector_matrix, true);
	if (avl < tomove) {
		pr_warn("CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avl);
		return -ENOSPC;
	}
	unsigned int rsvd = irq_matrix_vectors_reserved(vector_matrix);
	if (avl < rsvd)
		pr_warn("Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avl);
	return 0;
}

// A CPU going offline, after its lines were moved away: a request still pending in its IRR is
// retriggered on the line's new target and its slot marked, so that a late arrival here is
// acknowledged silently; every other slot is emptied.
void cpu_fixup_pending_vectors(void)
{
	struct irq_descriptor **table = per_cpu(vector_desc_table, smp_processor_id());

	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++) {
		struct irq_descriptor *desc = table[v];
		if (!vector_desc_is_valid(desc))
			continue;
		if (!(apic_read(apic_vector_reg(APIC_IRR, v)) & apic_vector_bit(v)))
			continue;
		raw_spin_lock(&desc->lock);
		const struct irq_chip *chip = desc->irq_data.chip;
		if (chip && chip->irq_retrigger) {
			chip->irq_retrigger(&desc->irq_data);
			table[v] = VECTOR_RETRIGGERED;
		}
		raw_spin_unlock(&desc->lock);
	}
	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++)
		if (table[v] != VECTOR_RETRIGGERED)
			table[v] = VECTOR_UNUSED;
}
