// Softirq vectors and tasklets on the host: run order, the inline restart bound, the check of
// the preemption count an action leaves, runs at bottom-half enable, and the tasklet states.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <zantor/preempt.h>
#include <zantor/softirq.h>

#include "core_shim.h"
#include "shim.h"

static int wakes;
void ksoftirqd_wake(void)
{
	wakes++;
}

static std::vector<std::string> bh_runs;
void workqueue_bh_run(bool highpri)
{
	bh_runs.push_back(highpri ? "hi" : "normal");
}

static std::vector<unsigned int> ran;
template <unsigned int N> static void record(void)
{
	ran.push_back(N);
}

class Softirq : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset_cpus();
		ran.clear();
		bh_runs.clear();
		wakes = 0;
		tasklets_init();
		shim_printk_clear();
		ASSERT_EQ(preempt_count(), 0);
		ASSERT_EQ(softirq_pending_mask(), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(preempt_count(), 0);
	}
	// A hard interrupt that raises the given vectors and runs them on its way out.
	static void interrupt_raising(std::initializer_list<unsigned int> nrs)
	{
		hardirq_enter();
		for (unsigned int nr : nrs)
			softirq_raise_irqsave(nr);
		hardirq_exit();
	}
};

TEST_F(Softirq, PendingVectorsRunInAscendingOrderAtInterruptExit)
{
	softirq_open(9, record<9>);
	softirq_open(3, record<3>);
	softirq_open(1, record<1>);
	unsigned int runs3 = softirq_run_count(0, 3);
	interrupt_raising({ 9, 3, 1 });
	EXPECT_EQ(ran, (std::vector<unsigned int>{ 1, 3, 9 }));
	EXPECT_EQ(wakes, 0);  // raised inside the interrupt: nobody woken
	EXPECT_EQ(softirq_run_count(0, 3), runs3 + 1);
	EXPECT_EQ(softirq_pending_mask(), 0);
}

static int self_raise_runs;
static void self_raise(void)
{
	self_raise_runs++;
	softirq_raise_irqsave(5);
}

TEST_F(Softirq, SelfRaisingActionRunsAtMostTenTimesInline)
{
	softirq_open(5, self_raise);
	self_raise_runs = 0;
	interrupt_raising({ 5 });
	EXPECT_EQ(self_raise_runs, (int)SOFTIRQ_MAX_RESTART);
	EXPECT_EQ(wakes, 1);  // the rest is ksoftirqd's
	EXPECT_TRUE(ksoftirqd_should_run(0));
	softirq_open(5, record<5>);
	ksoftirqd_run(0);
	EXPECT_EQ(ran, (std::vector<unsigned int>{ 5 }));
	EXPECT_FALSE(ksoftirqd_should_run(0));
}

static void leak_preempt(void)
{
	preempt_count_add(1);
}

TEST_F(Softirq, LeakedPreemptionLevelIsReportedAndDropped)
{
	softirq_open(4, leak_preempt);
	interrupt_raising({ 4 });
	const std::string &log = shim_printk_text();
	EXPECT_NE(log.find("softirq: huh, entered softirq 4 BLOCK "), std::string::npos) << log;
	EXPECT_NE(log.find(" with preempt_count 00000100, exited with 00000101?\n"),
		  std::string::npos) << log;
}

TEST_F(Softirq, RaiseWithBottomHalvesOffRunsAtEnable)
{
	softirq_open(2, record<2>);
	local_bh_disable();
	softirq_raise_irqsave(2);
	EXPECT_EQ(wakes, 0);
	EXPECT_TRUE(ran.empty());
	__local_bh_enable_ip(0, SOFTIRQ_DISABLE_OFFSET);
	EXPECT_EQ(ran, (std::vector<unsigned int>{ 2 }));

	// In process context a raise wakes ksoftirqd; the work waits for it.
	softirq_raise_irqsave(2);
	EXPECT_EQ(wakes, 1);
	softirq_do_pending();
	EXPECT_EQ(ran.size(), 2u);
}

static std::atomic<int> tasklet_runs;
static std::vector<unsigned long> func_data;
static void count_callback(struct tasklet_struct *)
{
	tasklet_runs++;
}
static void count_func(unsigned long data)
{
	func_data.push_back(data);
}

TEST_F(Softirq, TaskletScheduledTwiceRunsOnce)
{
	struct tasklet_struct t, f;
	tasklet_setup(&t, count_callback);
	tasklet_init(&f, count_func, 42);
	tasklet_runs = 0;
	func_data.clear();
	hardirq_enter();
	tasklet_schedule(&t);
	tasklet_schedule(&t);
	tasklet_hi_schedule(&f);
	hardirq_exit();
	EXPECT_EQ(tasklet_runs, 1);
	EXPECT_EQ(func_data, (std::vector<unsigned long>{ 42 }));
	// The bottom-half work of each priority runs before its tasklets, HI first.
	EXPECT_EQ(bh_runs, (std::vector<std::string>{ "hi", "normal" }));
	EXPECT_EQ(t.state, 0u);
}

TEST_F(Softirq, DisabledTaskletWaitsForEnable)
{
	struct tasklet_struct t;
	tasklet_setup(&t, count_callback);
	tasklet_runs = 0;
	tasklet_disable_nosync(&t);
	hardirq_enter();
	tasklet_schedule(&t);
	hardirq_exit();
	EXPECT_EQ(tasklet_runs, 0);
	EXPECT_TRUE(softirq_pending_mask() & (1u << TASKLET_SOFTIRQ));  // kept queued
	tasklet_enable(&t);
	softirq_do_pending();
	EXPECT_EQ(tasklet_runs, 1);
	EXPECT_EQ(softirq_pending_mask(), 0);
}

TEST_F(Softirq, KillWaitsForAQueuedRun)
{
	struct tasklet_struct t;
	tasklet_setup(&t, count_callback);
	tasklet_runs = 0;
	local_bh_disable();
	tasklet_schedule(&t);
	std::atomic<bool> killed{ false };
	std::thread killer([&] {
		shim_set_cpu(1);
		tasklet_kill(&t);
		killed = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(killed);  // SCHED is held by the queued run
	__local_bh_enable_ip(0, SOFTIRQ_DISABLE_OFFSET);
	killer.join();
	EXPECT_EQ(tasklet_runs, 1);
	EXPECT_EQ(t.state, 0u);
	// Killed, it can be scheduled again.
	tasklet_schedule(&t);
	softirq_do_pending();
	EXPECT_EQ(tasklet_runs, 2);
}

TEST_F(Softirq, DeadCpuTaskletsRunOnTheTakingCpu)
{
	struct tasklet_struct t;
	tasklet_setup(&t, count_callback);
	tasklet_runs = 0;
	shim_set_cpu(1);
	local_bh_disable();
	tasklet_schedule(&t);
	shim_set_cpu(0);
	EXPECT_EQ(tasklet_takeover_dead_cpu(1), 0);
	shim_set_cpu(1);
	_local_bh_enable();  // CPU 1 is gone: its pending bit never runs
	shim_set_cpu(0);
	softirq_do_pending();
	EXPECT_EQ(tasklet_runs, 1);
}
