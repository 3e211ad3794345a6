// Queued reader-writer lock: shared readers, a writer that waits for the count to drain, the
// interrupt-context reader that passes a waiting writer while a task reader queues, trylock
// rows, and exclusion under mixed contention.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <core_shim.h>

#include <zantor/preempt.h>
#include <zantor/qrwlock.h>
#include <zantor/spinlock_api.h>

#include "lock_fakes.h"

namespace {

u32 cnts(const queued_rw_lock &lock)
{
	return __atomic_load_n(&lock.cnts, __ATOMIC_SEQ_CST);
}

u32 wait_word(const queued_rw_lock &lock)
{
	return __atomic_load_n(&lock.wait_lock.val, __ATOMIC_SEQ_CST);
}

struct QrwlockTest : ::testing::Test {
	void SetUp() override { shim_reset_cpus(); }
	void TearDown() override { EXPECT_EQ(preempt_count(), 0); }
};

// Two readers share the lock; a writer then announces itself and waits until the count is
// exactly the waiting flag before it takes the writer byte.
TEST_F(QrwlockTest, WriterWaitsForReadersToDrain)
{
	queued_rw_lock lock = QUEUED_RW_LOCK_UNLOCKED;
	_raw_read_lock(&lock);
	std::atomic<bool> second_release{ false };
	std::thread reader = cpu_thread(1, [&] {
		_raw_read_lock(&lock);
		ASSERT_TRUE(wait_for([&] { return second_release.load(); }));
		_raw_read_unlock(&lock);
	});
	ASSERT_TRUE(wait_for([&] { return cnts(lock) == 0x400; }));

	std::atomic<bool> writer_in{ false }, writer_release{ false };
	std::thread writer = cpu_thread(2, [&] {
		_raw_write_lock(&lock);
		writer_in = true;
		ASSERT_TRUE(wait_for([&] { return writer_release.load(); }));
		_raw_write_unlock(&lock);
	});
	ASSERT_TRUE(wait_for([&] { return cnts(lock) == 0x500; }));
	EXPECT_EQ(wait_word(lock), Q_LOCKED_VAL);  // the writer waits holding the wait lock

	_raw_read_unlock(&lock);
	ASSERT_TRUE(wait_for([&] { return cnts(lock) == 0x300; }));
	EXPECT_FALSE(writer_in);
	second_release = true;
	reader.join();
	ASSERT_TRUE(wait_for([&] { return writer_in.load(); }));
	EXPECT_EQ(cnts(lock), QW_LOCKED);
	EXPECT_EQ(wait_word(lock), 0u);
	writer_release = true;
	writer.join();
	EXPECT_EQ(cnts(lock), 0u);
}

// With a writer waiting, a reader whose count shows a hard interrupt gets in at once; a
// task-context reader takes its unit back and queues on the wait lock behind the writer.
TEST_F(QrwlockTest, InterruptReaderPassesWaitingWriterTaskReaderQueues)
{
	queued_rw_lock lock = QUEUED_RW_LOCK_UNLOCKED;
	_raw_read_lock(&lock);
	std::atomic<bool> writer_in{ false };
	std::thread writer = cpu_thread(1, [&] {
		_raw_write_lock(&lock);
		writer_in = true;
		_raw_write_unlock(&lock);
	});
	ASSERT_TRUE(wait_for([&] { return cnts(lock) == 0x300; }));

	std::atomic<bool> irq_reader_in{ false }, irq_release{ false };
	std::thread irq_reader = cpu_thread(2, [&] {
		preempt_count_add(HARDIRQ_OFFSET);
		_raw_read_lock(&lock);
		irq_reader_in = true;
		ASSERT_TRUE(wait_for([&] { return irq_release.load(); }));
		_raw_read_unlock(&lock);
		preempt_count_sub(HARDIRQ_OFFSET);
	});
	ASSERT_TRUE(wait_for([&] { return irq_reader_in.load(); }));
	EXPECT_EQ(cnts(lock), 0x500u);

	std::atomic<bool> task_reader_in{ false };
	std::thread task_reader = cpu_thread(3, [&] {
		_raw_read_lock(&lock);
		task_reader_in = true;
		_raw_read_unlock(&lock);
	});
	// Queued behind the writer on the wait lock, its unit withdrawn.
	const u32 tail = queued_spin_encode_tail(3, 0);
	ASSERT_TRUE(wait_for([&] { return (wait_word(lock) & Q_TAIL_MASK) == tail ||
					  (wait_word(lock) & Q_PENDING_MASK) != 0; }));
	EXPECT_EQ(cnts(lock), 0x500u);
	EXPECT_FALSE(task_reader_in);

	_raw_read_unlock(&lock);
	irq_release = true;
	irq_reader.join();
	writer.join();
	task_reader.join();
	EXPECT_TRUE(writer_in);
	EXPECT_TRUE(task_reader_in);
	EXPECT_EQ(cnts(lock), 0u);
	EXPECT_EQ(wait_word(lock), 0u);
}

TEST_F(QrwlockTest, TrylockRows)
{
	struct row {
		u32 before;
		int read_ok, write_ok;
	} rows[] = {
		{ 0, 1, 1 },
		{ QR_BIAS, 1, 0 },          // a reader: readers share, a writer fails
		{ QW_LOCKED, 0, 0 },        // a writer holds it
		{ QW_WAITING, 0, 0 },       // a writer waits: new readers do not jump it
		{ QW_WAITING | QR_BIAS, 0, 0 },
	};
	for (const row &r : rows) {
		queued_rw_lock lock = QUEUED_RW_LOCK_UNLOCKED;
		lock.cnts = r.before;
		EXPECT_EQ(_raw_read_trylock(&lock), r.read_ok) << std::hex << r.before;
		EXPECT_EQ(cnts(lock), r.before + (r.read_ok ? QR_BIAS : 0)) << std::hex << r.before;
		EXPECT_EQ(preempt_count(), r.read_ok);
		if (r.read_ok)
			_raw_read_unlock(&lock);

		EXPECT_EQ(_raw_write_trylock(&lock), r.write_ok) << std::hex << r.before;
		EXPECT_EQ(cnts(lock), r.write_ok ? QW_LOCKED : r.before);
		EXPECT_EQ(preempt_count(), r.write_ok);
		if (r.write_ok)
			_raw_write_unlock(&lock);
		EXPECT_EQ(preempt_count(), 0);
	}
}

// Two writers and two readers on four CPUs: a writer keeps two fields equal and alone; readers
// never see them apart.
TEST_F(QrwlockTest, MixedContentionKeepsWritersExclusive)
{
	queued_rw_lock lock = QUEUED_RW_LOCK_UNLOCKED;
	constexpr int rounds = 50000;
	unsigned long a = 0, b = 0;
	std::atomic<int> torn{ 0 }, writers_inside{ 0 }, overlaps{ 0 };
	std::vector<std::thread> cpus;
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		bool is_writer = cpu < 2;
		cpus.push_back(cpu_thread(cpu, [&, is_writer] {
			for (int i = 0; i < rounds; i++) {
				if (is_writer) {
					_raw_write_lock(&lock);
					if (writers_inside.fetch_add(1) != 0)
						overlaps++;
					WRITE_ONCE(a, a + 1);
					WRITE_ONCE(b, b + 1);
					writers_inside.fetch_sub(1);
					_raw_write_unlock(&lock);
				} else {
					_raw_read_lock(&lock);
					if (writers_inside.load() != 0 || READ_ONCE(a) != READ_ONCE(b))
						torn++;
					_raw_read_unlock(&lock);
				}
			}
		}));
	}
	for (auto &t : cpus)
		t.join();
	EXPECT_EQ(a, 2ul * rounds);
	EXPECT_EQ(b, 2ul * rounds);
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(overlaps.load(), 0);
	EXPECT_EQ(cnts(lock), 0u);
	EXPECT_EQ(wait_word(lock), 0u);
}

}  // namespace
