// Tree RCU geometry rows: leaf fan-outs that need another level or lie outside 2..32 fall back
// to 16 with a warning; the forcing waits and the scheduler-enlistment delay; parameter writes.
#include <gtest/gtest.h>

#include <zantor/moduleparam.h>

#include "core_shim.h"
#include "shim.h"
#include "tree.h"

namespace {

struct GeometryRow {
	int fanout;
	unsigned int cpus;
	int fanout_after;
	size_t warnings;
	bool adjusts;   // prints the adjustment line
};

TEST(RcuGeometry, FanoutRows)
{
	const GeometryRow rows[] = {
		{ 1, 2, 16, 1, true },
		{ 64, 2, 16, 1, true },
		{ 16, 2, 16, 0, true },
		{ 2, 2, 2, 0, true },
		{ 4, 8, 16, 1, true },    // fewer CPUs per leaf than CPUs: more than one level
		{ 16, 8, 16, 0, false },  // the compiled-in tree
	};
	for (const GeometryRow &r : rows) {
		shim_set_cpu_masks((1ul << r.cpus) - 1, (1ul << r.cpus) - 1, 1, r.cpus);
		shim_warnings_clear();
		shim_printk_clear();
		rcu_fanout_leaf = r.fanout;
		jiffies_till_first_fqs = RCU_JIFFIES_UNSET;
		jiffies_till_next_fqs = RCU_JIFFIES_UNSET;
		rcu_geometry_compute();
		EXPECT_EQ(rcu_fanout_leaf, r.fanout_after) << r.fanout << "/" << r.cpus;
		EXPECT_EQ(shim_warnings().size(), r.warnings) << r.fanout << "/" << r.cpus;
		char line[96];
		snprintf(line, sizeof(line), "rcu: Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n",
			 r.fanout, r.cpus);
		EXPECT_EQ(shim_printk_text().find(line) != std::string::npos, r.adjusts) << shim_printk_text();
		EXPECT_EQ(jiffies_till_first_fqs, 3u);
		EXPECT_EQ(jiffies_till_next_fqs, 3u);
		EXPECT_EQ(jiffies_to_sched_qs, 100u);
		EXPECT_NE(shim_printk_text().find(
				  "rcu: RCU calculated value of scheduler-enlistment delay is 100 jiffies.\n"),
			  std::string::npos);
	}
	shim_reset_cpus();
	rcu_fanout_leaf = RCU_FANOUT_LEAF_DEFAULT;
}

TEST(RcuGeometry, ForcingWaitWrites)
{
	const struct { const char *val; unsigned long first, next; } rows[] = {
		{ "5000", 1000, 1000 }, { "0", 0, 1 }, { "7", 7, 7 },
	};
	for (auto r : rows) {
		unsigned long first = 99, next = 99;
		param_entry fe = {}, ne = {};
		fe.arg = &first;
		ne.arg = &next;
		EXPECT_EQ(rcu_param_set_first_fqs(r.val, &fe), 0);
		EXPECT_EQ(rcu_param_set_next_fqs(r.val, &ne), 0);
		EXPECT_EQ(first, r.first) << r.val;
		EXPECT_EQ(next, r.next) << r.val;
	}
	unsigned long v = 5;
	param_entry e = {};
	e.arg = &v;
	EXPECT_LT(rcu_param_set_next_fqs("junk", &e), 0);
	EXPECT_EQ(v, 5u);
}

TEST(RcuGeometry, EnlistmentDelayFollowsWaits)
{
	shim_printk_clear();
	jiffies_till_first_fqs = 3;
	param_entry e = {};
	e.arg = &jiffies_till_next_fqs;
	EXPECT_EQ(rcu_param_set_next_fqs("5000", &e), 0);
	EXPECT_EQ(jiffies_to_sched_qs, 2003u);
	EXPECT_NE(shim_printk_text().find("scheduler-enlistment delay is 2003 jiffies."), std::string::npos);
	jiffies_till_first_fqs = RCU_JIFFIES_UNSET;
	jiffies_till_next_fqs = RCU_JIFFIES_UNSET;
}

}  // namespace
