// Even CPU grouping. This build has one memory node holding every possible CPU, so the node
// balancing step reduces to giving that node all the groups it can use.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/group_cpus.h>
#include <zantor/slab.h>

// What one node contributes to a spreading pass.
struct node_groups {
	unsigned int id;
	unsigned int ncpus;
	unsigned int ngroups;
};

// Moves up to count CPUs from nmsk into grp: the lowest CPU left, then its siblings still in nmsk.
static void grp_spread_init_one(struct cpumask *grp, struct cpumask *nmsk, unsigned int count)
{
	while (count > 0) {
		unsigned int cpu = cpumask_first(nmsk);
		if (cpu >= NR_CPUS)
			return;
		cpumask_clear_cpu(cpu, nmsk);
		cpumask_set_cpu(cpu, grp);
		count--;

		const struct cpumask *siblings = topology_sibling_cpumask(cpu);
		unsigned int sibl;
		for_each_cpu(sibl, siblings) {
			if (count == 0)
				break;
			if (!cpumask_test_and_clear_cpu(sibl, nmsk))
				continue;
			cpumask_set_cpu(sibl, grp);
			count--;
		}
	}
}

// Spreads the CPUs of cpu_mask over the groups from startgrp on (wrapping); returns the
// number of groups filled or -ENOMEM.
static int spread_cpus(unsigned int numgrps, unsigned int startgrp, const struct cpumask *node_mask,
		       const struct cpumask *cpu_mask, struct cpumask *masks)
{
	struct cpumask nmsk;
	unsigned int curgrp = startgrp, done = 0;

	if (!cpumask_and(&nmsk, cpu_mask, node_mask))
		return 0;

	// At most one group per node with CPUs: each node's CPUs go to a group of their own.
	if (numgrps <= 1) {
		cpumask_or(&masks[curgrp], &masks[curgrp], &nmsk);
		return (int)numgrps;
	}

	struct node_groups *node = (struct node_groups *)kzalloc(sizeof(*node), GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	node->ncpus = cpumask_weight(&nmsk);
	node->ngroups = node->ncpus < numgrps ? node->ncpus : numgrps;
	if (node->ngroups == 0)
		node->ngroups = 1;
	BUG_ON(node->ngroups > node->ncpus);

	unsigned int per_group = node->ncpus / node->ngroups;
	unsigned int extra = node->ncpus % node->ngroups;
	for (unsigned int v = 0; v < node->ngroups; v++) {
		grp_spread_init_one(&masks[curgrp], &nmsk, per_group + (v < extra ? 1 : 0));
		done++;
		if (++curgrp == numgrps)
			curgrp = 0;
	}
	kfree(node);
	return (int)done;
}

struct cpumask *group_cpus_evenly(unsigned int numgrps, unsigned int *nummasks)
{
	if (numgrps == 0 || numgrps >= (1u << 30))
		return nullptr;

	struct cpumask *masks = (struct cpumask *)kcalloc(numgrps, sizeof(*masks), GFP_KERNEL);
	if (!masks)
		return nullptr;

	// The single node holds every possible CPU. (The hot-plug read lock belongs around the
	// reads of the present mask once CPUs can come and go.)
	struct cpumask node_mask, others;
	cpumask_copy(&node_mask, cpu_possible_mask);

	int ret = spread_cpus(numgrps, 0, &node_mask, cpu_present_mask, masks);
	if (ret < 0)
		goto fail;
	{
		unsigned int nr_present = (unsigned int)ret;
		unsigned int curgrp = nr_present >= numgrps ? 0 : nr_present;

		cpumask_andnot(&others, cpu_possible_mask, cpu_present_mask);
		ret = spread_cpus(numgrps, curgrp, &node_mask, &others, masks);
		if (ret < 0)
			goto fail;
		unsigned int total = nr_present + (unsigned int)ret;
		*nummasks = total < numgrps ? total : numgrps;
	}
	return masks;

fail:
	kfree(masks);
	return nullptr;
}
