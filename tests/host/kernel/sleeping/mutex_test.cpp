// Mutex host tests: the owner word and its flags through lock, queueing, hand-off and the
// signal exits, and mutual exclusion under real parallel threads.
#include <gtest/gtest.h>

#include <zantor/errno.h>
#include <zantor/mutex.h>

#include "sleep_fakes.h"

namespace {

struct Mutex : ::testing::Test {
	fake_task me, other, third;
	struct mutex m;

	void SetUp() override
	{
		fake_task_enter(&me, 0);
		mutex_init(&m);
	}

	unsigned long word() const { return __atomic_load_n(&m.owner_word, __ATOMIC_SEQ_CST); }
	static unsigned long task_word(fake_task &t) { return (unsigned long)&t.task; }

	// other blocks in mutex_lock (m held by me) and queues.
	std::thread queue_other(std::atomic<int> *stage)
	{
		std::thread th = task_thread(&other, 1, [this, stage] {
			mutex_lock(&m);
			*stage = 1;
			wait_for([stage] { return stage->load() >= 2; });
			mutex_unlock(&m);
		});
		EXPECT_TRUE(wait_sleeping(&other, [this] { return (word() & MUTEX_FLAG_WAITERS) != 0; }));
		return th;
	}
};

TEST_F(Mutex, UncontendedOwnerWordAndTrylock)
{
	unsigned long calls = fake_might_resched_calls();
	mutex_lock(&m);
	EXPECT_EQ(word(), task_word(me));
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(mutex_owner(&m), &me.task);
	int again = 0;
	std::thread th = task_thread(&other, 1, [&] { again = mutex_trylock(&m); });
	th.join();
	EXPECT_EQ(again, 0);
	mutex_unlock(&m);
	EXPECT_EQ(word(), 0u);
	EXPECT_EQ(mutex_trylock(&m), 1);
	mutex_unlock(&m);
	EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	mutex_unlock(&m);
	EXPECT_EQ(mutex_lock_killable(&m), 0);
	mutex_unlock(&m);
	EXPECT_EQ(fake_might_resched_calls() - calls, 3u);  // every sleeping entry, not the trylock
}

TEST_F(Mutex, UnlockWakesTheWaiterWhichClearsTheFlags)
{
	std::atomic<int> stage{ 0 };
	mutex_lock(&m);
	std::thread th = queue_other(&stage);
	EXPECT_EQ(word(), task_word(me) | MUTEX_FLAG_WAITERS);
	EXPECT_EQ(other.task.blocked_on_mutex, &m);
	mutex_unlock(&m);
	ASSERT_TRUE(wait_for([&] { return stage.load() == 1; }));
	// The last waiter to leave clears all the flags.
	EXPECT_EQ(word(), task_word(other));
	EXPECT_EQ(other.task.blocked_on_mutex, nullptr);
	stage = 2;
	th.join();
	EXPECT_EQ(word(), 0u);
}

TEST_F(Mutex, HandOffGoesToTheFirstWaiterOnly)
{
	std::atomic<int> stage{ 0 };
	mutex_lock(&m);
	std::thread th = queue_other(&stage);
	__atomic_fetch_or(&m.owner_word, MUTEX_FLAG_HANDOFF, __ATOMIC_SEQ_CST);
	// Hold the waiter back from taking the lock until the hand-over state is checked.
	fake_hold_wakeups(true);
	mutex_unlock(&m);
	unsigned long handed = word();
	int stolen = 1;
	std::thread thief = task_thread(&third, 2, [&] { stolen = mutex_trylock(&m); });
	thief.join();
	int mine = mutex_trylock(&m);
	fake_hold_wakeups(false);
	ASSERT_TRUE(wait_for([&] { return stage.load() == 1; }));
	EXPECT_EQ(handed, task_word(other) | MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP);
	EXPECT_EQ(stolen, 0);
	EXPECT_EQ(mine, 0);
	EXPECT_EQ(word(), task_word(other));
	stage = 2;
	th.join();
}

TEST_F(Mutex, SignalsEndInterruptibleAndKillableWaits)
{
	std::atomic<int> stage{ 0 };
	std::thread holder = task_thread(&other, 1, [&] {
		mutex_lock(&m);
		stage = 1;
		wait_for([&] { return stage.load() >= 2; });
		mutex_unlock(&m);
	});
	ASSERT_TRUE(wait_for([&] { return stage.load() == 1; }));

	fake_signal(&me.task, false);
	EXPECT_EQ(mutex_lock_interruptible(&m), -EINTR);
	fake_signal_clear(&me.task);
	fake_signal(&me.task, true);
	EXPECT_EQ(mutex_lock_killable(&m), -EINTR);
	fake_signal_clear(&me.task);
	// The waiter that gave up was the last: no flag is left behind.
	EXPECT_EQ(word(), task_word(other));
	EXPECT_EQ(me.task.state, STATE_RUNNING);
	EXPECT_EQ(me.task.blocked_on_mutex, nullptr);

	// A non-fatal signal does not end a killable wait.
	int result = -1;
	std::thread killable = task_thread(&third, 2, [&] {
		fake_signal(&third.task, false);
		result = mutex_lock_killable(&m);
		fake_signal_clear(&third.task);
		if (!result)
			mutex_unlock(&m);
	});
	EXPECT_TRUE(wait_sleeping(&third, [&] { return (word() & MUTEX_FLAG_WAITERS) != 0; }));
	stage = 2;
	holder.join();
	killable.join();
	EXPECT_EQ(result, 0);
	EXPECT_EQ(word(), 0u);
}

TEST_F(Mutex, ParallelIncrementsStayExact)
{
	constexpr int THREADS = 4, ROUNDS = 20000;
	static fake_task tasks[THREADS];
	volatile long value = 0;
	std::vector<std::thread> threads;

	for (int i = 0; i < THREADS; i++)
		threads.push_back(task_thread(&tasks[i], i + 1, [&] {
			for (int r = 0; r < ROUNDS; r++) {
				mutex_lock(&m);
				long v = value;
				if (r % 64 == 0)
					std::this_thread::yield();
				value = v + 1;
				mutex_unlock(&m);
			}
		}));
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(value, THREADS * ROUNDS);
	EXPECT_EQ(word(), 0u);
	EXPECT_TRUE(list_empty(&m.waiters));
}

TEST(MutexCounter, DecAndLockTakesTheMutexOnlyAtZero)
{
	fake_task me;
	fake_task_enter(&me, 0);
	DEFINE_MUTEX(m);
	atomic_t count = ATOMIC_INIT(2);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&count, &m), 0);
	EXPECT_FALSE(mutex_is_locked(&m));
	EXPECT_EQ(atomic_dec_and_mutex_lock(&count, &m), 1);
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(atomic_read(&count), 0);
	mutex_unlock(&m);
}

} // namespace
