// Counting-semaphore and line-discipline-semaphore host tests: the count through trylock,
// time-outs, signals and the direct grant; the ldisc count word through its fast paths, the
// queueing behind a writer and the time-outs that undo the wait bias.
#include <gtest/gtest.h>

#include <zantor/errno.h>
#include <zantor/semaphore.h>
#include <zantor/tty_ldsem.h>

#include "sleep_fakes.h"

namespace {

struct Semaphore : ::testing::Test {
	fake_task me, other;
	struct counting_semaphore sem;

	void SetUp() override
	{
		fake_task_enter(&me, 0);
		sema_init(&sem, 1);
	}
};

TEST_F(Semaphore, TrylockHasTheInvertedSense)
{
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(sem.count, 0);
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(sem.count, 0);
	up(&sem);
	EXPECT_EQ(sem.count, 1);
}

TEST_F(Semaphore, FailedDownsLeaveNoWaiter)
{
	ASSERT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	EXPECT_EQ(down_timeout(&sem, 2), -ETIME);
	fake_signal(&me.task, false);
	EXPECT_EQ(down_interruptible(&sem), -EINTR);
	fake_signal_clear(&me.task);
	fake_signal(&me.task, true);
	EXPECT_EQ(down_killable(&sem), -EINTR);
	fake_signal_clear(&me.task);
	EXPECT_TRUE(list_empty(&sem.waiters));
	EXPECT_EQ(sem.count, 0);
	EXPECT_EQ(me.task.state, STATE_RUNNING);
}

TEST_F(Semaphore, UpGrantsTheSleeperWithoutCounting)
{
	std::atomic<int> got{ 0 };
	ASSERT_EQ(down_trylock(&sem), 0);
	std::thread th = task_thread(&other, 1, [&] {
		down(&sem);
		got = 1;
	});
	ASSERT_TRUE(wait_sleeping(&other, [&] { return !list_empty(&sem.waiters); }));
	fake_hold_wakeups(true);
	up(&sem);
	EXPECT_EQ(sem.count, 0);
	EXPECT_TRUE(list_empty(&sem.waiters));
	fake_hold_wakeups(false);
	th.join();
	EXPECT_EQ(got.load(), 1);
	EXPECT_EQ(sem.count, 0);
}

struct Ldsem : ::testing::Test {
	fake_task me, writer, reader;
	struct ldisc_semaphore sem;

	void SetUp() override
	{
		fake_task_enter(&me, 0);
		atomic_set(&sem.count, 0);
		raw_spin_lock_init(&sem.waiters_lock);
		sem.queued_readers = 0;
		INIT_LIST_HEAD(&sem.reader_queue);
		INIT_LIST_HEAD(&sem.writer_queue);
	}

	int count() const { return atomic_read(&sem.count); }
	void up_read() { atomic_add(-LDSEM_READ_BIAS, &sem.count); }

	// writer waits (with a time-out of timeout) behind the reader that me holds.
	std::thread queue_writer(long timeout, std::atomic<int> *result)
	{
		std::thread th = task_thread(&writer, 1, [this, timeout, result] {
			*result = ldisc_sem_down_write(&sem, timeout);
		});
		EXPECT_TRUE(wait_sleeping(&writer, [this] { return !list_empty(&sem.writer_queue); }));
		return th;
	}
};

TEST_F(Ldsem, ReadersShareAndAWriterWithoutTimeOutBacksOut)
{
	EXPECT_EQ(ldisc_sem_down_read(&sem, 0), 1);
	EXPECT_EQ(ldisc_sem_down_read(&sem, 0), 1);
	EXPECT_EQ(count(), 2);
	EXPECT_EQ(ldisc_sem_down_write(&sem, 0), 0);
	EXPECT_EQ(count(), 2);
	EXPECT_TRUE(list_empty(&sem.writer_queue));
	up_read();
	up_read();
	EXPECT_EQ(ldisc_sem_down_write(&sem, 0), 1);
	EXPECT_EQ(count(), LDSEM_WRITE_BIAS);
}

TEST_F(Ldsem, ReaderQueuesBehindAWaitingWriterAndTimesOut)
{
	std::atomic<int> w_result{ -1 };
	ASSERT_EQ(ldisc_sem_down_read(&sem, 0), 1);
	std::thread w = queue_writer(TIMEOUT_FOREVER, &w_result);
	EXPECT_EQ(count(), 1 + LDSEM_WAIT_BIAS);

	int r_result = -1;
	std::thread r = task_thread(&reader, 2, [&] { r_result = ldisc_sem_down_read(&sem, 5); });
	r.join();
	// It queued although only a reader holds the semaphore, then gave its wait bias back.
	EXPECT_EQ(r_result, 0);
	EXPECT_EQ(sem.queued_readers, 0u);
	EXPECT_TRUE(list_empty(&sem.reader_queue));
	EXPECT_EQ(count(), 1 + LDSEM_WAIT_BIAS);
	EXPECT_EQ(refcount_read(&reader.task.ref_count), 1u);

	// The last holder leaves: the writer retries and owns it.
	up_read();
	wake_up_process(&writer.task);
	w.join();
	EXPECT_EQ(w_result.load(), 1);
	EXPECT_EQ(count(), LDSEM_WRITE_BIAS);
}

TEST_F(Ldsem, LastWriterTimingOutGrantsTheHeldBackReaders)
{
	std::atomic<int> w_result{ -1 };
	ASSERT_EQ(ldisc_sem_down_read(&sem, 0), 1);
	std::thread w = queue_writer(200, &w_result);
	int r_result = -1;
	std::thread r = task_thread(&reader, 2, [&] { r_result = ldisc_sem_down_read(&sem, TIMEOUT_FOREVER); });
	ASSERT_TRUE(wait_sleeping(&reader, [&] { return sem.queued_readers == 1; }));
	w.join();
	r.join();
	EXPECT_EQ(w_result.load(), 0);
	EXPECT_EQ(r_result, 1);
	EXPECT_EQ(count(), 2);
	EXPECT_EQ(refcount_read(&reader.task.ref_count), 1u);
}

} // namespace
