// The hot-plug state machine on simulated CPUs with fake callbacks: walks, rollback, injected
// failures, instances, no-fail mode, registration ranges and errors, the enable count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuhp_fakes.h"
#include "shim/core_shim.h"
#include "shim/shim.h"

#include <zantor/cpu.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>

namespace {

std::vector<std::string> calls;
// (cpu, state, direction) whose callback fails once with -EIO.
struct fail_point {
	unsigned int cpu;
	int state;
	bool up;
};
std::vector<fail_point> fail_points;

int take_failure(unsigned int cpu, int state, bool up)
{
	for (size_t i = 0; i < fail_points.size(); i++) {
		if (fail_points[i].cpu == cpu && fail_points[i].state == state && fail_points[i].up == up) {
			fail_points.erase(fail_points.begin() + (long)i);
			return -EIO;
		}
	}
	return 0;
}

template <int S>
int step_up(unsigned int cpu)
{
	calls.push_back("up" + std::to_string(S) + "@" + std::to_string(cpu));
	return take_failure(cpu, S, true);
}

template <int S>
int step_down(unsigned int cpu)
{
	calls.push_back("down" + std::to_string(S) + "@" + std::to_string(cpu));
	return take_failure(cpu, S, false);
}

struct fake_instance {
	struct cpuhp_instance_node node;
	const char *name;
	bool fail_up;
};

int inst_up(unsigned int cpu, struct cpuhp_instance_node *node)
{
	auto *inst = (fake_instance *)node;
	calls.push_back(std::string("up:") + inst->name + "@" + std::to_string(cpu));
	return inst->fail_up ? -EIO : 0;
}

int inst_down(unsigned int cpu, struct cpuhp_instance_node *node)
{
	auto *inst = (fake_instance *)node;
	calls.push_back(std::string("down:") + inst->name + "@" + std::to_string(cpu));
	return 0;
}

void table_set(int state, const char *name, cpuhp_single_cb up, cpuhp_single_cb down)
{
	cpuhp_step_table[state].name = name;
	cpuhp_step_table[state].startup.single = up;
	cpuhp_step_table[state].teardown.single = down;
}

// The control CPU's walk with rollback as a bring-up or take-down request drives it: a failure
// turns the walk around back to where it began.
int walk_with_rollback(unsigned int cpu, int target)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
	int prev = cpuhp_target_set(rec, cpu, target);
	int ret = cpuhp_walk_steps(rec->bringup, cpu, rec, target, false);
	if (ret) {
		cpuhp_walk_reverse(rec, cpu, prev);
		EXPECT_EQ(cpuhp_walk_steps(rec->bringup, cpu, rec, prev, false), 0);
	}
	return ret;
}

class Cpuhp : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		// Four CPUs present; 0-2 online.
		shim_set_cpu_masks(0xf, 0xf, 0x7, 4);
		cpuhp_fake_reset();
		calls.clear();
		fail_points.clear();
		table_set(3, "t:3", step_up<3>, step_down<3>);
		table_set(4, "t:4", nullptr, nullptr);
		table_set(5, "t:5", step_up<5>, step_down<5>);
		table_set(7, "t:7", step_up<7>, step_down<7>);
	}
	void TearDown() override { shim_reset_cpus(); }
};

using strings = std::vector<std::string>;

// Times the text appears in the log and in the warnings' messages.
int reported(const std::string &needle)
{
	std::string all = shim_printk_text();
	for (auto &w : shim_warnings())
		all += w.text + "\n";
	int n = 0;
	for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
		n++;
	return n;
}

TEST_F(Cpuhp, WalksUpAndDownPassingStatesWithoutCallbacks)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(1);

	EXPECT_EQ(walk_with_rollback(1, 10), 0);
	EXPECT_EQ(calls, (strings{ "up3@1", "up5@1", "up7@1" }));
	EXPECT_EQ(rec->state, 10);
	EXPECT_FALSE(cpumask_test_cpu(1, cpu_dying_mask));

	calls.clear();
	EXPECT_EQ(walk_with_rollback(1, 0), 0);
	EXPECT_EQ(calls, (strings{ "down7@1", "down5@1", "down3@1" }));
	EXPECT_EQ(rec->state, 0);
	EXPECT_TRUE(cpumask_test_cpu(1, cpu_dying_mask));
}

TEST_F(Cpuhp, FailingStepRollsBackToWhereTheWalkBegan)
{
	struct {
		int from, to;
		fail_point fail;
		strings expect;
	} rows[] = {
		{ 0, 10, { 1, 5, true }, { "up3@1", "up5@1", "down3@1" } },
		{ 10, 0, { 1, 5, false }, { "down7@1", "down5@1", "up7@1" } },
		{ 0, 10, { 1, 3, true }, { "up3@1" } },
	};
	for (auto &row : rows) {
		cpuhp_record(1)->state = row.from;
		calls.clear();
		fail_points = { row.fail };
		EXPECT_EQ(walk_with_rollback(1, row.to), -EIO);
		EXPECT_EQ(calls, row.expect);
		EXPECT_EQ(cpuhp_record(1)->state, row.from);
	}
}

TEST_F(Cpuhp, InjectedFailureFailsOneCallOnceWithEagain)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(2);

	rec->fail = 5;
	EXPECT_EQ(walk_with_rollback(2, 10), -EAGAIN);
	EXPECT_EQ(calls, (strings{ "up3@2", "down3@2" }));
	EXPECT_EQ(rec->state, 0);
	EXPECT_EQ(rec->fail, -1);

	calls.clear();
	EXPECT_EQ(walk_with_rollback(2, 10), 0);
	EXPECT_EQ(calls, (strings{ "up3@2", "up5@2", "up7@2" }));
}

TEST_F(Cpuhp, NoFailModeReportsAndGoesOn)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(1);

	fail_points = { { 1, 5, true } };
	(void)cpuhp_target_set(rec, 1, 10);
	EXPECT_EQ(cpuhp_walk_steps(true, 1, rec, 10, true), -1);
	EXPECT_EQ(calls, (strings{ "up3@1", "up5@1", "up7@1" }));
	EXPECT_EQ(rec->state, 10);
	EXPECT_EQ(reported("CPU 1 UP state t:5 (5) failed (-5)\n"), 1);
}

TEST_F(Cpuhp, MultiInstanceFailureUndoesTheInstancesDone)
{
	fake_instance a{ {}, "a", false }, b{ {}, "b", true }, c{ {}, "c", false };

	ASSERT_EQ(cpuhp_setup_state_multi(20, "m:20", inst_up, inst_down), 0);
	// Newest first: added c, b, a walk as a, b, c.
	ASSERT_EQ(cpuhp_state_add_instance_nocalls(20, &c.node), 0);
	ASSERT_EQ(cpuhp_state_add_instance_nocalls(20, &b.node), 0);
	ASSERT_EQ(cpuhp_state_add_instance_nocalls(20, &a.node), 0);

	EXPECT_EQ(cpuhp_run_step(1, 20, true, nullptr, nullptr), -EIO);
	EXPECT_EQ(calls, (strings{ "up:a@1", "up:b@1", "down:a@1" }));

	// With a cursor the failing node is kept for the rollback, which stops there.
	calls.clear();
	struct cpuhp_instance_node *last = nullptr;
	EXPECT_EQ(cpuhp_run_step(1, 20, true, nullptr, &last), -EIO);
	EXPECT_EQ(last, &b.node);
	EXPECT_EQ(cpuhp_run_step(1, 20, false, nullptr, &last), 0);
	EXPECT_EQ(calls, (strings{ "up:a@1", "up:b@1", "down:a@1" }));
	EXPECT_EQ(last, nullptr);
}

TEST_F(Cpuhp, ThreadWalkRollsBackInTheThread)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(1);
	int fake_thread;

	table_set(150, "t:150", step_up<150>, step_down<150>);
	table_set(160, "t:160", step_up<160>, step_down<160>);
	rec->thread = (struct task_struct *)&fake_thread;
	rec->state = CPUHP_AP_ONLINE_IDLE;
	rec->target = CPUHP_ONLINE;
	fail_points = { { 1, 160, true } };

	EXPECT_EQ(cpuhp_ap_walk_to_target(1), -EIO);
	EXPECT_EQ(calls, (strings{ "up150@1", "up160@1", "down150@1" }));
	EXPECT_EQ(rec->state, CPUHP_AP_ONLINE_IDLE);
	EXPECT_EQ(fake_thread_kicks, 2);
	EXPECT_EQ(fake_done_up, 1);
	EXPECT_EQ(fake_done_down, 1);
}

TEST_F(Cpuhp, DynamicRangesRunOut)
{
	struct {
		int request, first, last;
	} rows[] = {
		{ CPUHP_AP_ONLINE_DYN, 192, 232 },
		{ CPUHP_BP_PREPARE_DYN, 61, 81 },
	};
	for (auto &row : rows) {
		shim_printk_clear();
		for (int s = row.first; s <= row.last; s++)
			EXPECT_EQ(cpuhp_setup_state_nocalls(row.request, "dyn", nullptr, nullptr), s);
		EXPECT_EQ(cpuhp_setup_state_nocalls(row.request, "dyn", nullptr, nullptr), -ENOSPC);
		EXPECT_EQ(reported("No more dynamic states available for CPU hotplug"), 1);
		shim_warnings_clear();
	}
}

TEST_F(Cpuhp, RegistrationErrors)
{
	EXPECT_EQ(cpuhp_setup_state_nocalls(30, "first", step_up<30>, nullptr), 0);
	EXPECT_EQ(cpuhp_setup_state_nocalls(30, "second", nullptr, nullptr), -EBUSY);
	EXPECT_STREQ(cpuhp_step_table[30].name, "first");
	EXPECT_EQ(cpuhp_setup_state_nocalls(0, "zero", nullptr, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_ONLINE, "online", nullptr, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_setup_state_nocalls(31, nullptr, nullptr, nullptr), -EINVAL);
	fake_instance a{ {}, "a", false };
	EXPECT_EQ(cpuhp_state_add_instance(30, &a.node), -EINVAL);
}

TEST_F(Cpuhp, RegistrationWithInvokeRunsOnCpusPastTheStateAndUndoesOnFailure)
{
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		cpuhp_record(cpu)->state = CPUHP_ONLINE;
	cpuhp_record(1)->state = 10;  // below the state: not called
	fail_points = { { 3, 40, true } };

	EXPECT_EQ(cpuhp_setup_state(40, "s:40", step_up<40>, step_down<40>), -EIO);
	EXPECT_EQ(calls, (strings{ "up40@0", "up40@2", "up40@3", "down40@0", "down40@2" }));
	EXPECT_EQ(cpuhp_step_table[40].name, nullptr);

	calls.clear();
	EXPECT_EQ(cpuhp_setup_state(40, "s:40", step_up<40>, step_down<40>), 0);
	EXPECT_EQ(calls, (strings{ "up40@0", "up40@2", "up40@3" }));
	calls.clear();
	cpuhp_remove_state(40);
	EXPECT_EQ(calls, (strings{ "down40@0", "down40@2", "down40@3" }));
	EXPECT_EQ(cpuhp_step_table[40].name, nullptr);
}

TEST_F(Cpuhp, ThreadStateRunsInPlaceOnOnlineCpusOnly)
{
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		cpuhp_record(cpu)->state = CPUHP_ONLINE;
	// CPU 3 is present but offline: a thread state is not run there.
	int s = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "dyn:online", step_up<192>, step_down<192>);
	EXPECT_EQ(s, 192);
	EXPECT_EQ(calls, (strings{ "up192@0", "up192@1", "up192@2" }));
	EXPECT_EQ(fake_thread_kicks, 0);
}

TEST_F(Cpuhp, InstancesAddAndRemoveWithCallbacks)
{
	fake_instance a{ {}, "a", false }, b{ {}, "b", false };
	cpuhp_record(0)->state = CPUHP_ONLINE;
	cpuhp_record(2)->state = CPUHP_ONLINE;

	ASSERT_EQ(cpuhp_setup_state_multi(21, "m:21", inst_up, inst_down), 0);
	EXPECT_EQ(cpuhp_state_add_instance(21, &a.node), 0);
	EXPECT_EQ(cpuhp_state_add_instance(21, &b.node), 0);
	EXPECT_EQ(calls, (strings{ "up:a@0", "up:a@2", "up:b@0", "up:b@2" }));

	calls.clear();
	EXPECT_EQ(cpuhp_state_remove_instance(21, &a.node), 0);
	EXPECT_EQ(calls, (strings{ "down:a@0", "down:a@2" }));
	EXPECT_EQ(a.node.next, CPUHP_NODE_POISON_NEXT);
	EXPECT_EQ(a.node.back, CPUHP_NODE_POISON_BACK);
	EXPECT_EQ(cpuhp_step_table[21].instances, &b.node);

	// Removing the state with an instance left warns and calls nothing.
	calls.clear();
	cpuhp_remove_state(21);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(reported("Error: Removing state 21 which has instances left.\n"), 1);
	EXPECT_EQ(cpuhp_step_table[21].name, nullptr);
}

TEST_F(Cpuhp, AddingAnInstanceThatFailsUndoesEarlierCpusAndKeepsTheListUnchanged)
{
	fake_instance a{ {}, "a", true };
	cpuhp_record(0)->state = CPUHP_ONLINE;
	cpuhp_record(2)->state = CPUHP_ONLINE;

	ASSERT_EQ(cpuhp_setup_state_multi(22, "m:22", inst_up, inst_down), 0);
	EXPECT_EQ(cpuhp_state_add_instance(22, &a.node), -EIO);
	EXPECT_EQ(calls, (strings{ "up:a@0" }));
	EXPECT_EQ(cpuhp_step_table[22].instances, nullptr);
}

TEST_F(Cpuhp, UnbalancedEnableWarnsOnce)
{
	cpu_hotplug_disable();
	cpu_hotplug_enable();
	EXPECT_EQ(cpuhp_disable_depth, 0u);
	EXPECT_EQ(reported("Unbalanced cpu hotplug enable"), 0);
	cpu_hotplug_enable();
	cpu_hotplug_enable();
	EXPECT_EQ(cpuhp_disable_depth, 0u);
	EXPECT_EQ(reported("Unbalanced cpu hotplug enable\n"), 1);
}

TEST_F(Cpuhp, OnlineMarkCountsOnlyRealChanges)
{
	shim_set_cpu_masks(0xf, 0xf, 0x1, 4);
	cpu_online_mark(1, true);
	cpu_online_mark(1, true);
	EXPECT_EQ(num_online_cpus(), 2u);
	cpu_online_mark(3, false);
	cpu_online_mark(1, false);
	EXPECT_EQ(num_online_cpus(), 1u);
	EXPECT_EQ(cpu_online_mask->bits[0], 1ul);
}

} // namespace
