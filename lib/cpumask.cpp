// CPU mask spreading and round-robin distribution.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/percpu.h>

// The CPU the last distribution call on this CPU returned; NR_CPUS for none yet.
static DEFINE_PER_CPU_INIT(unsigned int, distribute_prev, NR_CPUS);

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	(void)node;  // one memory node: the hint cannot narrow anything
	i %= num_online_cpus();
	unsigned int cpu = cpumask_nth(i, cpu_online_mask);
	BUG_ON(cpu >= nr_cpu_ids);
	return cpu;
}

static unsigned int distribute_pick(unsigned long mask)
{
	mask &= CPU_BITS_ALL;
	unsigned int p = this_cpu_read(distribute_prev) + 1;
	unsigned int next = p < NR_CPUS ? find_next_bit(&mask, NR_CPUS, p) : NR_CPUS;
	// Nothing after the previous pick: wrap round to the lowest.
	if (next >= NR_CPUS)
		next = find_first_bit(&mask, NR_CPUS);
	if (next < nr_cpu_ids)
		this_cpu_write(distribute_prev, next);
	return next;
}

unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p)
{
	return distribute_pick(src1p->bits[0] & src2p->bits[0]);
}

unsigned int cpumask_any_distribute(const struct cpumask *srcp)
{
	return distribute_pick(srcp->bits[0]);
}
