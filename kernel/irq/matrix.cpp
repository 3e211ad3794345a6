// The interrupt vector matrix: which vectors each CPU has given to the system, set aside for
// managed interrupts or allocated, and the global counters that say whether a new interrupt
// can still be placed. Every operation runs under the vector domain's lock with interrupts
// off; scratch_map is only valid within one call. Trace events of "irq_matrix" are not
// recorded until the tracing core exists.
#include <zantor/bitmap.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irq_alloc.h>
#include <zantor/find.h>
#include <zantor/irq_matrix.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/trace_irq.h>

struct cpumap {
	unsigned int avl;            // vectors left for non-managed allocations
	unsigned int alloc;          // allocated, managed and not
	unsigned int managed;        // set aside for managed interrupts
	unsigned int managed_alloc;  // managed vectors actually allocated
	bool initialized;            // avl computed once
	bool online;
	unsigned long *managed_map;  // the words right behind alloc_map
	unsigned long alloc_map[];   // then the managed_map storage
};

struct irq_matrix {
	unsigned int matrix_bits;
	unsigned int alloc_start;
	unsigned int alloc_end;
	unsigned int alloc_size;
	unsigned int global_avl;
	unsigned int global_rsvd;
	unsigned int system_bits_in_alloc;
	unsigned int total_alloc;
	unsigned int online_maps;
	unsigned int map_stride;   // bytes per cpumap record with its bitmaps
	unsigned char *maps;       // NR_CPUS records of map_stride bytes
	unsigned long *system_map; // behind scratch_map in the same allocation
	unsigned long scratch_map[];
};

static struct cpumap *matrix_cpu(const struct irq_matrix *m, unsigned int cpu)
{
	return (struct cpumap *)(m->maps + cpu * m->map_stride);
}

struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start, unsigned int alloc_end)
{
	if (matrix_bits == 0 || alloc_start > alloc_end || alloc_end > matrix_bits)
		return nullptr;
	unsigned int words = BITS_TO_LONGS(matrix_bits);
	auto *m = (struct irq_matrix *)irq_zalloc(sizeof(struct irq_matrix) + 2 * words * sizeof(unsigned long));
	if (!m)
		return nullptr;
	m->system_map = m->scratch_map + words;
	m->matrix_bits = matrix_bits;
	m->alloc_start = alloc_start;
	m->alloc_end = alloc_end;
	m->alloc_size = alloc_end - alloc_start;
	m->map_stride = sizeof(struct cpumap) + 2 * words * sizeof(unsigned long);
	m->maps = (unsigned char *)irq_zalloc((size_t)(NR_CPUS) * (m->map_stride));
	if (!m->maps) {
		irq_free(m);
		return nullptr;
	}
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct cpumap *cm = matrix_cpu(m, cpu);
		cm->managed_map = cm->alloc_map + words;
	}
	return m;
}

void irq_matrix_online(struct irq_matrix *m)
{
	struct cpumap *cm = matrix_cpu(m, smp_processor_id());

	BUG_ON(cm->online);
	if (!cm->initialized) {
		cm->avl = m->alloc_size - (cm->managed + m->system_bits_in_alloc);
		cm->initialized = true;
	}
	m->global_avl += cm->avl;
	cm->online = true;
	m->online_maps++;
	trace_irq_matrix_online(m);
}

void irq_matrix_offline(struct irq_matrix *m)
{
	struct cpumap *cm = matrix_cpu(m, smp_processor_id());

	m->global_avl -= cm->avl;
	cm->online = false;
	m->online_maps--;
	trace_irq_matrix_offline(m);
}

static bool in_alloc_range(const struct irq_matrix *m, unsigned int bit)
{
	return bit >= m->alloc_start && bit < m->alloc_end;
}

void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace)
{
	struct cpumap *cm = matrix_cpu(m, smp_processor_id());

	BUG_ON(bit >= m->matrix_bits);
	// System vectors are placed while the boot CPU alone is up.
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));

	set_bit(bit, m->system_map);
	if (replace) {
		BUG_ON(!test_and_clear_bit(bit, cm->alloc_map));
		cm->alloc--;
		m->total_alloc--;
	}
	if (in_alloc_range(m, bit))
		m->system_bits_in_alloc++;
	trace_irq_matrix_assign_system((int)bit, m);
}

// First free vector of cpu in the allocation range, claimed in the managed or the allocated
// map; alloc_end when there is none.
static unsigned int matrix_alloc_area(struct irq_matrix *m, struct cpumap *cm, bool managed)
{
	unsigned int end = m->alloc_end;

	__bitmap_or(m->scratch_map, cm->managed_map, m->system_map, end);
	__bitmap_or(m->scratch_map, m->scratch_map, cm->alloc_map, end);
	unsigned int area = find_next_zero_bit(m->scratch_map, end, m->alloc_start);
	if (area >= end)
		return end;
	set_bit(area, managed ? cm->managed_map : cm->alloc_map);
	return area;
}

void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = matrix_cpu(m, cpu);

		if (WARN_ON_ONCE(!cm->managed))
			continue;
		__bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, m->matrix_bits);
		unsigned int bit = find_first_bit(m->scratch_map, m->alloc_end);
		if (WARN_ON_ONCE(bit >= m->alloc_end))
			continue;
		clear_bit(bit, cm->managed_map);
		cm->managed--;
		if (cm->online) {
			cm->avl++;
			m->global_avl++;
		}
		trace_irq_matrix_remove_managed((int)bit, cpu, m);
	}
}

int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk)
{
	unsigned int cpu, failed_cpu;

	for_each_cpu(cpu, msk) {
		struct cpumap *cm = matrix_cpu(m, cpu);

		unsigned int bit = matrix_alloc_area(m, cm, true);
		if (bit >= m->alloc_end) {
			failed_cpu = cpu;
			goto cleanup;
		}
		cm->managed++;
		if (cm->online) {
			cm->avl--;
			m->global_avl--;
		}
		trace_irq_matrix_reserve_managed((int)bit, cpu, m);
	}
	return 0;
cleanup:
	for_each_cpu(cpu, msk) {
		if (cpu == failed_cpu)
			break;
		irq_matrix_remove_managed(m, cpumask_of(cpu));
	}
	return -ENOSPC;
}

int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk, unsigned int *mapped_cpu)
{
	unsigned int cpu, best = NR_CPUS, fewest = ~0u;

	if (cpumask_empty(msk))
		return -EINVAL;
	// Fewest managed allocations; a tie goes to the higher-numbered CPU.
	for_each_cpu_and(cpu, msk, cpu_online_mask) {
		struct cpumap *cm = matrix_cpu(m, cpu);

		if (cm->managed_alloc <= fewest) {
			best = cpu;
			fewest = cm->managed_alloc;
		}
	}
	if (best == NR_CPUS)
		return -ENOSPC;

	struct cpumap *cm = matrix_cpu(m, best);
	__bitmap_andnot(m->scratch_map, cm->managed_map, cm->alloc_map, m->matrix_bits);
	unsigned int bit = find_first_bit(m->scratch_map, m->alloc_end);
	if (bit >= m->alloc_end)
		return -ENOSPC;
	set_bit(bit, cm->alloc_map);
	cm->alloc++;
	cm->managed_alloc++;
	m->total_alloc++;
	*mapped_cpu = best;
	trace_irq_matrix_alloc_managed((int)bit, best, m);
	return (int)bit;
}

void irq_matrix_assign(struct irq_matrix *m, unsigned int bit)
{
	struct cpumap *cm = matrix_cpu(m, smp_processor_id());

	if (WARN_ON_ONCE(!in_alloc_range(m, bit)))
		return;
	if (WARN_ON_ONCE(test_and_set_bit(bit, cm->alloc_map)))
		return;
	cm->alloc++;
	m->total_alloc++;
	cm->avl--;
	m->global_avl--;
	trace_irq_matrix_assign((int)bit, smp_processor_id(), m);
}

void irq_matrix_reserve(struct irq_matrix *m)
{
	if (m->global_rsvd == m->global_avl)
		pr_warn("Interrupt reservation exceeds available resources\n");
	m->global_rsvd++;
	trace_irq_matrix_reserve(m);
}

void irq_matrix_remove_reserved(struct irq_matrix *m)
{
	m->global_rsvd--;
	trace_irq_matrix_remove_reserved(m);
}

int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved, unsigned int *mapped_cpu)
{
	unsigned int cpu, best = NR_CPUS, most = 0;

	if (cpumask_empty(msk))
		return -EINVAL;
	// Most vectors left; a tie keeps the lower-numbered CPU; avl 0 is never chosen.
	for_each_cpu_and(cpu, msk, cpu_online_mask) {
		struct cpumap *cm = matrix_cpu(m, cpu);

		if (cm->avl > most) {
			best = cpu;
			most = cm->avl;
		}
	}
	if (best == NR_CPUS)
		return -ENOSPC;

	struct cpumap *cm = matrix_cpu(m, best);
	unsigned int bit = matrix_alloc_area(m, cm, false);
	if (bit >= m->alloc_end)
		return -ENOSPC;
	cm->alloc++;
	cm->avl--;
	m->total_alloc++;
	m->global_avl--;
	if (reserved)
		m->global_rsvd--;
	*mapped_cpu = best;
	trace_irq_matrix_alloc((int)bit, best, m);
	return (int)bit;
}

void irq_matrix_release_bit(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	if (WARN_ON_ONCE(cpu >= NR_CPUS || !in_alloc_range(m, bit)))
		return;
	struct cpumap *cm = matrix_cpu(m, cpu);
	if (WARN_ON_ONCE(!test_and_clear_bit(bit, cm->alloc_map)))
		return;
	cm->alloc--;
	if (cm->online)
		m->total_alloc--;
	if (managed) {
		// The vector stays set aside in managed_map.
		cm->managed_alloc--;
	} else {
		cm->avl++;
		if (cm->online)
			m->global_avl++;
	}
	trace_irq_matrix_free((int)bit, cpu, m);
}

unsigned int irq_matrix_vectors_available(struct irq_matrix *m, bool cpudown)
{
	unsigned int avl = m->global_avl;

	if (cpudown)
		avl -= matrix_cpu(m, smp_processor_id())->avl;
	return avl;
}

unsigned int irq_matrix_vectors_reserved(struct irq_matrix *m)
{
	return m->global_rsvd;
}

unsigned int irq_matrix_vectors_allocated(struct irq_matrix *m)
{
	struct cpumap *cm = matrix_cpu(m, smp_processor_id());

	return cm->alloc - cm->managed_alloc;
}

void irq_matrix_read_counts(const struct irq_matrix *m, struct irq_matrix_counts *out)
{
	out->global_avl = m->global_avl;
	out->global_rsvd = m->global_rsvd;
	out->system_bits_in_alloc = m->system_bits_in_alloc;
	out->total_alloc = m->total_alloc;
	out->online_maps = m->online_maps;
}

void irq_matrix_read_cpu_counts(const struct irq_matrix *m, unsigned int cpu, struct irq_matrix_cpu_counts *out)
{
	const struct cpumap *cm = matrix_cpu(m, cpu);

	out->avl = cm->avl;
	out->alloc = cm->alloc;
	out->managed = cm->managed;
	out->managed_alloc = cm->managed_alloc;
	out->online = cm->online;
}

bool irq_matrix_bit_allocated(const struct irq_matrix *m, unsigned int cpu, unsigned int bit)
{
	return cpu < NR_CPUS && bit < m->matrix_bits && test_bit(bit, matrix_cpu(m, cpu)->alloc_map);
}
