// Tree RCU geometry and the parameters that steer grace periods: the leaf fan-out checked
// against the possible CPUs, the forcing waits and the scheduler-enlistment delay.
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/kstrtox.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>

#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt


int rcu_fanout_leaf = RCU_FANOUT_LEAF_DEFAULT;
bool rcu_fanout_exact;
unsigned long jiffies_till_first_fqs = RCU_JIFFIES_UNSET;
unsigned long jiffies_till_next_fqs = RCU_JIFFIES_UNSET;
unsigned long jiffies_till_sched_qs = RCU_JIFFIES_UNSET;
unsigned long jiffies_to_sched_qs;
static unsigned int rcu_geometry_nr_cpu_ids;
static bool rcu_geometry_done;

module_param(rcu_fanout_leaf, int, 0444);
module_param(rcu_fanout_exact, bool, 0444);
module_param(jiffies_till_sched_qs, ulong, 0444);
module_param(jiffies_to_sched_qs, ulong, 0444);

static void adjust_jiffies_till_sched_qs(void);

// Writes of the forcing waits: the first is capped at 1000, the next clamped to 1..1000.
int rcu_param_set_first_fqs(const char *val, const struct param_entry *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (ret)
		return ret;
	WRITE_ONCE(*(unsigned long *)kp->arg, j > RCU_HZ ? RCU_HZ : j);
	adjust_jiffies_till_sched_qs();
	return 0;
}

int rcu_param_set_next_fqs(const char *val, const struct param_entry *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (ret)
		return ret;
	WRITE_ONCE(*(unsigned long *)kp->arg, j > RCU_HZ ? RCU_HZ : (j ? j : 1));
	adjust_jiffies_till_sched_qs();
	return 0;
}

static const struct param_type_ops first_fqs_jiffies_ops = {
	.flags = 0,
	.set = rcu_param_set_first_fqs,
	.get = param_get_ulong,
	.free = nullptr,
};
static const struct param_type_ops next_fqs_jiffies_ops = {
	.flags = 0,
	.set = rcu_param_set_next_fqs,
	.get = param_get_ulong,
	.free = nullptr,
};
module_param_cb(jiffies_till_first_fqs, &first_fqs_jiffies_ops, &jiffies_till_first_fqs, 0644);
module_param_cb(jiffies_till_next_fqs, &next_fqs_jiffies_ops, &jiffies_till_next_fqs, 0644);

static void adjust_jiffies_till_sched_qs(void)
{
	if (jiffies_till_sched_qs != RCU_JIFFIES_UNSET) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	// The forcing waits may still be unset while the command line is parsed.
	if (jiffies_till_first_fqs == RCU_JIFFIES_UNSET || jiffies_till_next_fqs == RCU_JIFFIES_UNSET)
		return;
	unsigned long j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	unsigned long floor = RCU_HZ / 10 + nr_cpu_ids / 256;
	if (j < floor)
		j = floor;
	pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", (long)j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

// The geometry for the possible CPUs: one level, whose single node covers them all.
void rcu_geometry_compute(void)
{
	rcu_geometry_nr_cpu_ids = nr_cpu_ids;
	unsigned long d = 3 + nr_cpu_ids / 256;
	if (jiffies_till_first_fqs == RCU_JIFFIES_UNSET)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == RCU_JIFFIES_UNSET)
		jiffies_till_next_fqs = d;
	adjust_jiffies_till_sched_qs();

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF_DEFAULT && nr_cpu_ids == NR_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);
	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > 32) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF_DEFAULT;
		WARN_ON(1);
		return;
	}
	if ((unsigned int)rcu_fanout_leaf < nr_cpu_ids) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF_DEFAULT;
		WARN_ON(1);
		return;
	}
}

void rcu_geometry_setup(void)
{
	if (rcu_geometry_done) {
		WARN_ON_ONCE(rcu_geometry_nr_cpu_ids != nr_cpu_ids);
		return;
	}
	rcu_geometry_done = true;
	rcu_geometry_compute();
}
