// Optimistic spin queue: the head passes in arrival order, and a waiter whose task must
// reschedule leaves from the middle or the end of the queue without breaking it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <core_shim.h>

#include <zantor/owner_spin.h>
#include <zantor/preempt.h>

#include "lock_fakes.h"

namespace {

int tail(const owner_spin_queue &q)
{
	return __atomic_load_n(&q.tail.counter, __ATOMIC_SEQ_CST);
}

owner_spin_node *node(unsigned int cpu)
{
	return &per_cpu(owner_spin_nodes, cpu);
}

// One CPU's turn at the queue, stepped by the test: enter, report, wait for leave, exit.
struct spinner {
	unsigned int cpu;
	std::atomic<int> result{ -1 };  // -1 waiting, 1 head, 0 gave up
	std::atomic<bool> leave{ false };
	std::thread thread;

	void start(owner_spin_queue *q)
	{
		thread = cpu_thread(cpu, [this, q] {
			preempt_disable();
			bool head = owner_spin_enter(q);
			result = head ? 1 : 0;
			if (head) {
				EXPECT_TRUE(wait_for([this] { return leave.load(); }));
				owner_spin_exit(q);
			}
			preempt_enable();
		});
	}
};

struct OwnerSpinTest : ::testing::Test {
	void SetUp() override
	{
		shim_reset_cpus();
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			fake_set_need_resched(cpu, false);
	}
	void TearDown() override
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			fake_set_need_resched(cpu, false);
	}
};

// Queues spinners 1, 2, 3 on q, each only after the previous one is linked.
void queue_three(owner_spin_queue *q, spinner *s)
{
	for (int i = 0; i < 3; i++) {
		s[i].start(q);
		ASSERT_TRUE(wait_for([&] { return tail(*q) == (int)s[i].cpu + 1; }));
		if (i > 0) {
			ASSERT_TRUE(wait_for([&] { return READ_ONCE(node(s[i - 1].cpu)->next) == node(s[i].cpu); }));
		}
	}
}

TEST_F(OwnerSpinTest, HeadPassesInOrder)
{
	owner_spin_queue q = OWNER_SPIN_QUEUE_UNLOCKED;
	spinner s[3] = { { 1 }, { 2 }, { 3 } };
	queue_three(&q, s);
	ASSERT_TRUE(wait_for([&] { return s[0].result == 1; }));
	EXPECT_EQ(s[1].result, -1);
	EXPECT_EQ(s[2].result, -1);

	for (int i = 0; i < 3; i++) {
		ASSERT_TRUE(wait_for([&] { return s[i].result == 1; })) << i;
		for (int later = i + 1; later < 3; later++)
			EXPECT_EQ(s[later].result, -1) << later;
		s[i].leave = true;
		s[i].thread.join();
	}
	EXPECT_EQ(tail(q), 0);
}

// The middle waiter gives up: its neighbours are linked to each other, and the head later
// passes straight to the last one.
TEST_F(OwnerSpinTest, MiddleWaiterGivesUpAndUnlinks)
{
	owner_spin_queue q = OWNER_SPIN_QUEUE_UNLOCKED;
	spinner s[3] = { { 1 }, { 2 }, { 3 } };
	queue_three(&q, s);
	ASSERT_TRUE(wait_for([&] { return s[0].result == 1; }));

	fake_set_need_resched(2, true);
	ASSERT_TRUE(wait_for([&] { return s[1].result == 0; }));
	s[1].thread.join();
	EXPECT_EQ(READ_ONCE(node(1)->next), node(3));
	EXPECT_EQ(READ_ONCE(node(3)->prev), node(1));
	EXPECT_EQ(tail(q), 3 + 1);
	EXPECT_EQ(s[2].result, -1);

	s[0].leave = true;
	s[0].thread.join();
	ASSERT_TRUE(wait_for([&] { return s[2].result == 1; }));
	s[2].leave = true;
	s[2].thread.join();
	EXPECT_EQ(tail(q), 0);
}

// The last waiter gives up: the queue ends at its predecessor again.
TEST_F(OwnerSpinTest, LastWaiterGivesUpAndTailReturns)
{
	owner_spin_queue q = OWNER_SPIN_QUEUE_UNLOCKED;
	spinner s[2] = { { 4 }, { 5 } };
	s[0].start(&q);
	ASSERT_TRUE(wait_for([&] { return s[0].result == 1; }));
	s[1].start(&q);
	ASSERT_TRUE(wait_for([&] { return READ_ONCE(node(4)->next) == node(5); }));

	fake_set_need_resched(5, true);
	ASSERT_TRUE(wait_for([&] { return s[1].result == 0; }));
	s[1].thread.join();
	EXPECT_EQ(tail(q), 4 + 1);
	EXPECT_EQ(READ_ONCE(node(4)->next), nullptr);

	s[0].leave = true;
	s[0].thread.join();
	EXPECT_EQ(tail(q), 0);
}

}  // namespace
