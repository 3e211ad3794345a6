// The workqueue code's arithmetic rules: limit clamping, node shares of unbound limits, the
// surplus-idle rule of worker pools, the disable count of the off-queue data word and the
// CPU-intensive threshold, the affinity-scope names. Kept apart so that host tests run them without pools or threads.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/kernel.h>
#include <zantor/printk.h>
#include <zantor/string.h>
#include <zantor/workqueue.h>

int wq_clamp_max_active(int max_active, const char *name)
{
	if (max_active < 1 || max_active > WQ_MAX_ACTIVE)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, WQ_MAX_ACTIVE);
	return clamp(max_active, 1, WQ_MAX_ACTIVE);
}

// A node's share of max_active: its CPUs' part of the online CPUs, rounded up.
int wq_node_share(int node_cpus, int online_cpus, int max_active, int min_active)
{
	if (online_cpus <= 0)
		return min_active;
	int share = DIV_ROUND_UP(node_cpus * max_active, online_cpus);
	return clamp(share, min_active, max_active);
}

// Keeps two idle workers, and one idle worker per four busy ones beyond that.
bool kworker_too_many_idle(int nr_idle, int nr_workers, bool managing)
{
	int idle = nr_idle + (managing ? 1 : 0);
	int busy = nr_workers - idle;

	return idle > 2 && (idle - 2) * 4 >= busy;
}

unsigned long work_offq_disable_inc(unsigned long data)
{
	unsigned long count = work_data_disable(data);

	if (count == WORK_OFFQ_DISABLE_MAX) {
		WARN_ONCE(1, "workqueue: work disable count overflowed\n");
		return data;
	}
	return data + (1UL << WORK_OFFQ_DISABLE_SHIFT);
}

unsigned long work_offq_disable_dec(unsigned long data)
{
	if (!work_data_disable(data)) {
		WARN_ONCE(1, "workqueue: work disable count underflowed\n");
		return data;
	}
	return data - (1UL << WORK_OFFQ_DISABLE_SHIFT);
}

// 10 ms, stretched on slow machines (BogoMIPS below 4000) up to one second.
unsigned long wq_cpu_intensive_thresh(unsigned long loops_per_jiffy)
{
	unsigned long thresh = 10000;
	unsigned long bogo = loops_per_jiffy / 500000 * 1000;

	if (!bogo)
		bogo = 1;
	if (bogo < 4000) {
		unsigned long scaled = 10000UL * 4000 / bogo;
		thresh = scaled < 1000000 ? scaled : 1000000;
	}
	return thresh;
}

// Scope names by number; the default scope (0) has a name but is never chosen by it.
static const char *const wq_affn_names[] = { "default", "cpu", "smt", "cache", "numa", "system" };

const char *wq_affn_scope_name(int scope)
{
	if (scope < 0 || scope >= (int)ARRAY_SIZE(wq_affn_names))
		return "";
	return wq_affn_names[scope];
}

// A scope from its name, compared without case over the name's length: "cpu" to "system".
int wq_affn_scope_parse(const char *val)
{
	for (int scope = 1; scope < (int)ARRAY_SIZE(wq_affn_names); scope++) {
		if (!strncasecmp(val, wq_affn_names[scope], strlen(wq_affn_names[scope])))
			return scope;
	}
	return -EINVAL;
}
