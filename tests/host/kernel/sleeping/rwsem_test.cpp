// Reader-writer semaphore host tests: the count word through the fast paths, queueing, the
// hand-off request, downgrade and the last reader's wake-up, and exclusion under threads.
#include <gtest/gtest.h>

#include <vector>

#include <zantor/rwsem.h>

#include "sleep_fakes.h"

namespace {

struct Rwsem : ::testing::Test {
	fake_task me, writer, reader;
	struct rw_sleep_lock sem;
	std::atomic<int> w_stage{ 0 }, r_stage{ 0 };

	void SetUp() override
	{
		fake_task_enter(&me, 0);
		init_rwsem(&sem);
	}

	int count() const { return atomic_read(&sem.count); }

	// writer blocks in down_write and queues.
	std::thread queue_writer()
	{
		std::thread th = task_thread(&writer, 1, [this] {
			down_write(&sem);
			w_stage = 1;
			wait_for([this] { return w_stage.load() >= 2; });
			up_write(&sem);
		});
		EXPECT_TRUE(wait_sleeping(&writer, [this] { return (count() & RWSEM_FLAG_WAITERS) != 0; }));
		return th;
	}
};

TEST_F(Rwsem, FastPathCountWords)
{
	down_read(&sem);
	EXPECT_EQ(count(), 0x100);
	EXPECT_EQ(sem.owner, (unsigned long)&me.task | RWSEM_READER_OWNED);
	EXPECT_EQ(down_read_trylock(&sem), 1);
	EXPECT_EQ(count(), 0x200);
	EXPECT_EQ(down_write_trylock(&sem), 0);
	up_read(&sem);
	up_read(&sem);
	EXPECT_EQ(count(), 0);
	down_write(&sem);
	EXPECT_EQ(count(), RWSEM_WRITER_LOCKED);
	EXPECT_EQ(sem.owner, (unsigned long)&me.task);
	EXPECT_EQ(down_read_trylock(&sem), 0);
	downgrade_write(&sem);
	EXPECT_EQ(count(), 0x100);
	up_read(&sem);
	EXPECT_EQ(count(), 0);
}

TEST_F(Rwsem, ReadTrylockFailsOnEveryBlockingBit)
{
	const int bits[] = { RWSEM_WRITER_LOCKED, RWSEM_FLAG_WAITERS, RWSEM_FLAG_HANDOFF, (int)0x80000000 };
	for (int bit : bits) {
		atomic_set(&sem.count, bit);
		EXPECT_EQ(down_read_trylock(&sem), 0) << std::hex << bit;
		EXPECT_EQ(count(), bit);
	}
	atomic_set(&sem.count, 0);
}

TEST_F(Rwsem, WriterWaitsForReadersAndTakesTheLockFromTheLastOne)
{
	down_read(&sem);
	std::thread th = queue_writer();
	EXPECT_EQ(count(), 0x100 | RWSEM_FLAG_WAITERS);
	EXPECT_EQ(w_stage.load(), 0);
	up_read(&sem);
	ASSERT_TRUE(wait_for([&] { return w_stage.load() == 1; }));
	// The only waiter took the lock and the waiters bit with it.
	EXPECT_EQ(count(), RWSEM_WRITER_LOCKED);
	w_stage = 2;
	th.join();
	EXPECT_EQ(count(), 0);
}

TEST_F(Rwsem, LastReaderIgnoresBitsTwoToSevenWhenWaking)
{
	down_read(&sem);
	std::thread th = queue_writer();
	atomic_or(0xF8, &sem.count);
	up_read(&sem);
	EXPECT_TRUE(wait_for([&] { return w_stage.load() == 1; }));
	atomic_and(~0xF8, &sem.count);
	w_stage = 2;
	th.join();
	EXPECT_EQ(count(), 0);
}

TEST_F(Rwsem, LongWaitingWriterSetsHandOffAndReadersQueue)
{
	down_read(&sem);
	std::thread th = queue_writer();
	// A retry within 4 jiffies of queueing asks for nothing.
	wake_up_process(&writer.task);
	ASSERT_TRUE(wait_sleeping(&writer, [] { return true; }));
	EXPECT_EQ(count() & RWSEM_FLAG_HANDOFF, 0);
	fake_jiffies_add(RWSEM_WAIT_TIMEOUT + 1);
	wake_up_process(&writer.task);
	ASSERT_TRUE(wait_sleeping(&writer, [&] { return (count() & RWSEM_FLAG_HANDOFF) != 0; }));
	EXPECT_EQ(down_read_trylock(&sem), 0);

	// A new reader may not steal the lock now: it queues behind the writer.
	std::thread r = task_thread(&reader, 2, [&] {
		down_read(&sem);
		r_stage = 1;
		up_read(&sem);
	});
	EXPECT_TRUE(wait_sleeping(&reader, [] { return true; }));
	EXPECT_EQ(r_stage.load(), 0);
	EXPECT_EQ(count() >> 8, 1);

	up_read(&sem);
	ASSERT_TRUE(wait_for([&] { return w_stage.load() == 1; }));
	EXPECT_EQ(count() & (RWSEM_FLAG_HANDOFF | RWSEM_WRITER_LOCKED), RWSEM_WRITER_LOCKED);
	EXPECT_EQ(r_stage.load(), 0);
	w_stage = 2;
	th.join();
	r.join();
	EXPECT_EQ(r_stage.load(), 1);
	EXPECT_EQ(count(), 0);
}

TEST_F(Rwsem, DowngradeLetsEveryQueuedReaderIn)
{
	constexpr int READERS = 3;
	static fake_task readers[READERS];
	std::atomic<int> in{ 0 }, go{ 0 };
	std::vector<std::thread> threads;

	down_write(&sem);
	for (int i = 0; i < READERS; i++) {
		threads.push_back(task_thread(&readers[i], i + 1, [&] {
			down_read(&sem);
			in++;
			wait_for([&] { return go.load() != 0; });
			up_read(&sem);
		}));
		ASSERT_TRUE(wait_sleeping(&readers[i], [] { return true; }));
	}
	fake_hold_wakeups(true);
	downgrade_write(&sem);
	// All granted at once: four readers counted, nobody queued.
	EXPECT_EQ(count(), 4 * RWSEM_READER_BIAS);
	fake_hold_wakeups(false);
	EXPECT_TRUE(wait_for([&] { return in.load() == READERS; }));
	go = 1;
	up_read(&sem);
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(count(), 0);
}

TEST_F(Rwsem, ReadersAndWritersExcludeEachOther)
{
	constexpr int THREADS = 6, ROUNDS = 5000;
	static fake_task tasks[THREADS];
	std::atomic<int> readers_in{ 0 }, writers_in{ 0 }, violations{ 0 };
	std::vector<std::thread> threads;

	for (int i = 0; i < THREADS; i++)
		threads.push_back(task_thread(&tasks[i], i + 1, [&, i] {
			for (int r = 0; r < ROUNDS; r++) {
				if ((i + r) % 3 == 0) {
					down_write(&sem);
					if (writers_in++ || readers_in.load())
						violations++;
					writers_in--;
					up_write(&sem);
				} else {
					down_read(&sem);
					readers_in++;
					if (writers_in.load())
						violations++;
					readers_in--;
					up_read(&sem);
				}
			}
		}));
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(violations.load(), 0);
	EXPECT_EQ(count(), 0);
	EXPECT_TRUE(list_empty(&sem.waiters));
}

} // namespace
