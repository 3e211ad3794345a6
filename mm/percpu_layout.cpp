// Layout of the per-CPU first chunk: the unit size and the grouping of the possible CPUs'
// units into allocations, and the start-up dump of that layout.
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/printk.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "percpu_internal.h"

constexpr int PCPU_LOCAL_DISTANCE = 10;

static size_t page_align(size_t v)
{
	return (v + PCPU_PAGE_SIZE - 1) & ~(size_t)(PCPU_PAGE_SIZE - 1);
}

// Units per allocation that split alloc_size into page-aligned units.
static bool upa_fits(size_t alloc_size, int upa)
{
	return !(alloc_size % (size_t)upa) && !((alloc_size / (size_t)upa) & (PCPU_PAGE_SIZE - 1));
}

int percpu_layout_build(struct percpu_layout *ai, size_t static_size, size_t reserved_size, size_t dyn_size,
			size_t atom_size, percpu_distance_fn distance)
{
	unsigned int group_map[NR_CPUS] = {};
	int group_cnt[NR_CPUS] = {};
	int nr_groups = 1;
	unsigned int cpu, tcpu;

	if (!atom_size || (atom_size & (PCPU_PAGE_SIZE - 1)))
		return -EINVAL;
	memset(ai, 0, sizeof(*ai));

	size_t size_sum = page_align(static_size + reserved_size +
				     (dyn_size > PCPU_DYNAMIC_EARLY_SIZE ? dyn_size : PCPU_DYNAMIC_EARLY_SIZE));
	size_t min_unit_size = size_sum > PCPU_MIN_UNIT_SIZE ? size_sum : PCPU_MIN_UNIT_SIZE;
	size_t alloc_size = (min_unit_size + atom_size - 1) / atom_size * atom_size;

	int upa = (int)(alloc_size / min_unit_size);
	while (!upa_fits(alloc_size, upa))
		upa--;
	int max_upa = upa;

	// CPUs farther apart than the local distance go to different groups.
	for_each_possible_cpu(cpu) {
		unsigned int group = 0;
	next_group:
		for_each_possible_cpu(tcpu) {
			if (cpu == tcpu)
				break;
			if (group_map[tcpu] == group && distance &&
			    (distance(cpu, tcpu) > PCPU_LOCAL_DISTANCE || distance(tcpu, cpu) > PCPU_LOCAL_DISTANCE)) {
				group++;
				if ((int)group + 1 > nr_groups)
					nr_groups = (int)group + 1;
				goto next_group;
			}
		}
		group_map[cpu] = group;
		group_cnt[group]++;
	}

	// The units per allocation that waste the fewest units (at most a third of the CPUs).
	int last_allocs = 0x7fffffff, best_upa = 0;
	int possible = (int)num_possible_cpus();
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;
		if (!upa_fits(alloc_size, upa))
			continue;
		for (int group = 0; group < nr_groups; group++) {
			int this_allocs = (group_cnt[group] + upa - 1) / upa;
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > possible / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	if (!best_upa)
		return -EINVAL;
	upa = best_upa;

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->unit_size = alloc_size / (size_t)upa;
	ai->dyn_size = ai->unit_size - static_size - reserved_size;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;
	ai->nr_groups = nr_groups;

	int unit = 0;
	for (int group = 0; group < nr_groups; group++) {
		struct percpu_group_info *gi = &ai->groups[group];
		for (unsigned int &c : gi->cpu_map)
			c = PCPU_UNIT_NO_CPU;
		gi->base_offset = (unsigned long)unit * ai->unit_size;
		for_each_possible_cpu(cpu) {
			if (group_map[cpu] == (unsigned int)group)
				gi->cpu_map[gi->nr_units++] = cpu;
		}
		gi->nr_units = (gi->nr_units + upa - 1) / upa * upa;
		unit += gi->nr_units;
	}
	return 0;
}

void percpu_layout_dump(const char *level, const struct percpu_layout *ai)
{
	char empty[] = "--------";
	char line[160];
	int group_width = num_digits(ai->nr_groups);
	int cpu_width = num_digits((int)num_possible_cpus());
	int alloc = 0, alloc_end = 0;
	size_t len = 0;

	empty[cpu_width < (int)sizeof(empty) - 1 ? cpu_width : (int)sizeof(empty) - 1] = '\0';
	int upa = (int)(ai->alloc_size / ai->unit_size);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = 60 / width > 1 ? 60 / width : 1;
	while (apl & (apl - 1))
		apl &= apl - 1;

	_printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu\n", level, ai->static_size, ai->reserved_size,
		ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct percpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;
		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl) && len) {
				_printk("%spcpu-alloc: %s\n", level, line);
				len = 0;
			}
			len += (size_t)snprintf(line + len, sizeof(line) - len, "[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != PCPU_UNIT_NO_CPU)
					len += (size_t)snprintf(line + len, sizeof(line) - len, "%0*d ", cpu_width,
								(int)gi->cpu_map[unit]);
				else
					len += (size_t)snprintf(line + len, sizeof(line) - len, "%s ", empty);
			}
		}
	}
	if (len)
		_printk("%spcpu-alloc: %s\n", level, line);
}
