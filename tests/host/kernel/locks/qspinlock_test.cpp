// Queued spin lock: mutual exclusion under contention (queued and fall-back waiting), the
// pending and queue hand-over paths, the tail encoding, trylock and the entry points' counts.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <core_shim.h>

#include <zantor/irqflags.h>
#include <zantor/jump_label.h>
#include <zantor/preempt.h>
#include <zantor/qrwlock.h>
#include <zantor/qspinlock.h>
#include <zantor/spinlock_api.h>

#include "lock_fakes.h"

namespace {

u32 word(const queued_spin_lock &lock)
{
	return __atomic_load_n(&lock.val, __ATOMIC_SEQ_CST);
}

int node_count(unsigned int cpu)
{
	return __atomic_load_n(&per_cpu(spin_queue_nodes, cpu)[0].count, __ATOMIC_SEQ_CST);
}

struct QspinlockTest : ::testing::Test {
	void SetUp() override
	{
		static_key_initialized = true;
		shim_reset_cpus();
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			per_cpu(spin_queue_nodes, cpu)[0].count = 0;
	}
	void TearDown() override
	{
		if (static_key_enabled(&hypervisor_spin_fallback_key.key))
			static_branch_disable(&hypervisor_spin_fallback_key);
		fake_set_spin_hook(nullptr);
		EXPECT_EQ(preempt_count(), 0);
	}
};

TEST_F(QspinlockTest, TailEncodingRows)
{
	struct row {
		unsigned int cpu, idx;
		u32 tail;
	} rows[] = {
		{ 0, 0, 0x00040000 },
		{ 0, 3, 0x00070000 },
		{ 1, 0, 0x00080000 },
		{ 2, 1, 0x000d0000 },
		{ 7, 2, 0x00220000 },
		{ 16382, 3, 0xffff0000 },  // the largest CPU number the 14 bits hold
	};
	for (const row &r : rows) {
		EXPECT_EQ(queued_spin_encode_tail(r.cpu, r.idx), r.tail) << r.cpu << "/" << r.idx;
		EXPECT_EQ(queued_spin_tail_cpu(r.tail), r.cpu);
		EXPECT_EQ(queued_spin_tail_idx(r.tail), r.idx);
	}
}

// Many CPUs hammering one lock: every increment is kept, and the lock, node counts and
// preemption counts all end as they began.
class QspinlockContention : public QspinlockTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QspinlockContention, FourThreadsKeepEveryIncrement)
{
	if (GetParam())
		static_branch_enable(&hypervisor_spin_fallback_key);
	constexpr int threads = 4, rounds = 200000;
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	unsigned long counter = 0;
	std::atomic<int> inside{ 0 }, overlaps{ 0 }, bad_counts{ 0 };
	std::atomic<unsigned long> queued_waits{ 0 }, pending_waits{ 0 };
	std::vector<std::thread> cpus;
	for (int t = 0; t < threads; t++) {
		cpus.push_back(cpu_thread(t, [&] {
			// Which waiting paths the run went through.
			fake_set_spin_hook([&] {
				u32 w = word(lock);
				if (w & Q_TAIL_MASK)
					queued_waits++;
				if (w & Q_PENDING_MASK)
					pending_waits++;
			});
			for (int i = 0; i < rounds; i++) {
				_raw_spin_lock(&lock);
				if (inside.fetch_add(1) != 0)
					overlaps++;
				counter = counter + 1;
				inside.fetch_sub(1);
				_raw_spin_unlock(&lock);
			}
			if (preempt_count() != 0)
				bad_counts++;
		}));
	}
	for (auto &t : cpus)
		t.join();
	EXPECT_EQ(counter, (unsigned long)threads * rounds);
	EXPECT_EQ(overlaps.load(), 0);
	EXPECT_EQ(bad_counts.load(), 0);
	EXPECT_EQ(word(lock), 0u);
	for (int t = 0; t < threads; t++)
		EXPECT_EQ(node_count(t), 0) << "cpu " << t;
	if (GetParam()) {
		EXPECT_EQ(queued_waits.load(), 0ul);
		EXPECT_EQ(pending_waits.load(), 0ul);
	} else {
		EXPECT_GT(queued_waits.load(), 0ul);
		EXPECT_GT(pending_waits.load(), 0ul);
	}
}

INSTANTIATE_TEST_SUITE_P(FallbackOffOn, QspinlockContention, ::testing::Values(false, true));

TEST_F(QspinlockTest, TrylockRows)
{
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	ASSERT_EQ(_raw_spin_trylock(&lock), 1);
	EXPECT_EQ(word(lock), 1u);
	EXPECT_EQ(preempt_count(), 1);

	// Held (and with waiters' bits): nothing changes.
	for (u32 held : { 0x1u, 0x101u, 0x00040001u }) {
		lock.val = held;
		EXPECT_EQ(_raw_spin_trylock(&lock), 0) << std::hex << held;
		EXPECT_EQ(word(lock), held);
		EXPECT_EQ(preempt_count(), 1);
	}
	lock.val = 1;
	_raw_spin_unlock(&lock);
	EXPECT_EQ(word(lock), 0u);

	EXPECT_EQ(_raw_spin_trylock_bh(&lock), 1);
	EXPECT_EQ(preempt_count(), 0x201);
	EXPECT_EQ(_raw_spin_trylock_bh(&lock), 0);
	EXPECT_EQ(preempt_count(), 0x201);
	EXPECT_EQ(fake_last_bh_enable().cnt, 0x201u);
	_raw_spin_unlock_bh(&lock);
	EXPECT_EQ(word(lock), 0u);
}

// One holder, one contender: the contender becomes the pending waiter without a node. A second
// contender queues with its tail, and both get the lock in turn once the holder lets go.
TEST_F(QspinlockTest, PendingWaiterThenQueuedWaiter)
{
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	_raw_spin_lock(&lock);

	std::vector<int> order;
	std::atomic<bool> pending_done{ false };
	std::thread pending = cpu_thread(1, [&] {
		_raw_spin_lock(&lock);
		order.push_back(1);
		_raw_spin_unlock(&lock);
		pending_done = true;
	});
	ASSERT_TRUE(wait_for([&] { return word(lock) == 0x101; }));
	EXPECT_EQ(node_count(1), 0);

	// The second contender runs nested two levels deep on its CPU: it uses node 2.
	per_cpu(spin_queue_nodes, 2)[0].count = 2;
	std::thread queued = cpu_thread(2, [&] {
		_raw_spin_lock(&lock);
		order.push_back(2);
		_raw_spin_unlock(&lock);
	});
	const u32 tail = queued_spin_encode_tail(2, 2);
	EXPECT_EQ(tail, (3u << 18) | (2u << 16));
	ASSERT_TRUE(wait_for([&] { return word(lock) == (tail | 0x101); }));
	EXPECT_EQ(node_count(2), 3);
	EXPECT_EQ(word(lock) & Q_PENDING_MASK, Q_PENDING_VAL);

	_raw_spin_unlock(&lock);
	pending.join();
	queued.join();
	EXPECT_TRUE(pending_done);
	EXPECT_EQ(order, (std::vector<int>{ 1, 2 }));
	EXPECT_EQ(word(lock), 0u);
	EXPECT_EQ(node_count(2), 2);
}

// Three queued waiters behind the holder are served in arrival order, each handing the head on.
TEST_F(QspinlockTest, QueueServesWaitersInOrder)
{
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	lock.val = Q_LOCKED_VAL | Q_PENDING_VAL;  // a holder and a pending waiter: all must queue

	std::vector<int> order;
	std::vector<std::thread> cpus;
	u32 last_tail = 0;
	for (unsigned int cpu = 1; cpu <= 3; cpu++) {
		cpus.push_back(cpu_thread(cpu, [&, cpu] {
			_raw_spin_lock(&lock);
			order.push_back((int)cpu);
			_raw_spin_unlock(&lock);
		}));
		last_tail = queued_spin_encode_tail(cpu, 0);
		ASSERT_TRUE(wait_for([&] { return (word(lock) & Q_TAIL_MASK) == last_tail; }));
	}
	// The pending waiter takes the lock and releases it; then the queue drains.
	__atomic_store_n(&lock.locked_pending, (u16)Q_LOCKED_VAL, __ATOMIC_SEQ_CST);
	__atomic_store_n(&lock.locked, (u8)0, __ATOMIC_SEQ_CST);
	for (auto &t : cpus)
		t.join();
	EXPECT_EQ(order, (std::vector<int>{ 1, 2, 3 }));
	EXPECT_EQ(word(lock), 0u);
}

// A word of exactly 0x100 (a pending waiter about to take the lock) is re-read at most 512
// times; then the contender queues and waits at the head.
TEST_F(QspinlockTest, PendingOnlyWordRereadLimit)
{
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	lock.val = Q_PENDING_VAL;
	std::atomic<unsigned long> rereads{ 0 };
	std::thread contender = cpu_thread(1, [&] {
		fake_set_spin_hook([&] {
			if (word(lock) == Q_PENDING_VAL)
				rereads++;
		});
		preempt_disable();
		queued_spin_lock_slowpath(&lock, Q_PENDING_VAL);
		queued_spin_release(&lock);
		preempt_enable();
	});
	const u32 tail = queued_spin_encode_tail(1, 0);
	ASSERT_TRUE(wait_for([&] { return word(lock) == (tail | Q_PENDING_VAL); }));
	__atomic_store_n(&lock.pending, (u8)0, __ATOMIC_SEQ_CST);
	contender.join();
	EXPECT_EQ(rereads.load(), (unsigned long)pending_spin_limit);
	EXPECT_EQ(word(lock), 0u);
}

// A fifth nested context on one CPU has no node: it spins on compare-exchange and never
// publishes a tail.
TEST_F(QspinlockTest, FifthNestedContextSpinsWithoutNode)
{
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	lock.val = Q_LOCKED_VAL | Q_PENDING_VAL;
	per_cpu(spin_queue_nodes, 1)[0].count = 4;
	spin_queue_node before[SPIN_QUEUE_MAX_NODES];
	__builtin_memcpy(before, per_cpu(spin_queue_nodes, 1), sizeof(before));

	std::atomic<bool> tail_seen{ false };
	std::thread contender = cpu_thread(1, [&] {
		fake_set_spin_hook([&] {
			if (word(lock) & Q_TAIL_MASK)
				tail_seen = true;
		});
		_raw_spin_lock(&lock);
		_raw_spin_unlock(&lock);
	});
	ASSERT_TRUE(wait_for([&] { return node_count(1) == 5; }));
	__atomic_store_n(&lock.val, 0u, __ATOMIC_SEQ_CST);
	contender.join();
	EXPECT_FALSE(tail_seen);
	EXPECT_EQ(node_count(1), 4);
	EXPECT_EQ(__builtin_memcmp(before, per_cpu(spin_queue_nodes, 1), sizeof(before)), 0);
	EXPECT_EQ(word(lock), 0u);
}

// Under the fall-back key a contender neither sets pending nor queues: the word stays the
// holder's alone until it is free.
TEST_F(QspinlockTest, FallbackWaitsOnTheWordAlone)
{
	static_branch_enable(&hypervisor_spin_fallback_key);
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	_raw_spin_lock(&lock);
	std::atomic<bool> foreign_bits{ false };
	std::atomic<unsigned long> waits{ 0 };
	std::thread contender = cpu_thread(1, [&] {
		fake_set_spin_hook([&] {
			if (word(lock) & ~Q_LOCKED_MASK)
				foreign_bits = true;
			waits++;
		});
		_raw_spin_lock(&lock);
		_raw_spin_unlock(&lock);
	});
	ASSERT_TRUE(wait_for([&] { return waits.load() > 100; }));
	EXPECT_EQ(word(lock), 1u);
	_raw_spin_unlock(&lock);
	contender.join();
	EXPECT_FALSE(foreign_bits);
	EXPECT_EQ(node_count(1), 0);
	EXPECT_EQ(word(lock), 0u);
}

// Each lock/unlock pair changes the count and the interrupt flag while held as its name says,
// and leaves both as they were.
TEST_F(QspinlockTest, EntryPointCounts)
{
	queued_spin_lock s = QUEUED_SPIN_LOCK_UNLOCKED;
	queued_rw_lock rw = QUEUED_RW_LOCK_UNLOCKED;
	unsigned long flags = 0;
	struct row {
		const char *name;
		void (*lock)(queued_spin_lock *, queued_rw_lock *, unsigned long *);
		void (*unlock)(queued_spin_lock *, queued_rw_lock *, unsigned long);
		int held_count;
		bool irqs_off;
	} rows[] = {
#define ROW(kind, sfx, obj, held, off)                                                             \
	{ #kind "_lock" #sfx, [](queued_spin_lock *s, queued_rw_lock *rw, unsigned long *f) {     \
		  (void)s; (void)rw; (void)f; _raw_##kind##_lock##sfx(obj); },                      \
	  [](queued_spin_lock *s, queued_rw_lock *rw, unsigned long) {                              \
		  (void)s; (void)rw; _raw_##kind##_unlock##sfx(obj); }, held, off }
#define ROW_SAVE(kind, obj)                                                                         \
	{ #kind "_lock_irqsave", [](queued_spin_lock *s, queued_rw_lock *rw, unsigned long *f) {    \
		  (void)s; (void)rw; *f = _raw_##kind##_lock_irqsave(obj); },                      \
	  [](queued_spin_lock *s, queued_rw_lock *rw, unsigned long f) {                            \
		  (void)s; (void)rw; _raw_##kind##_unlock_irqrestore(obj, f); }, 1, true }
		ROW(spin, , s, 1, false), ROW(spin, _bh, s, 0x201, false), ROW(spin, _irq, s, 1, true),
		ROW_SAVE(spin, s),
		ROW(read, , rw, 1, false), ROW(read, _bh, rw, 0x201, false), ROW(read, _irq, rw, 1, true),
		ROW_SAVE(read, rw),
		ROW(write, , rw, 1, false), ROW(write, _bh, rw, 0x201, false), ROW(write, _irq, rw, 1, true),
		ROW_SAVE(write, rw),
#undef ROW
#undef ROW_SAVE
	};
	for (const row &r : rows) {
		for (int i = 0; i < 1000; i++) {
			r.lock(&s, &rw, &flags);
			ASSERT_EQ(preempt_count(), r.held_count) << r.name;
			ASSERT_EQ(irqs_disabled(), r.irqs_off) << r.name;
			ASSERT_TRUE(queued_spin_is_locked(&s) || queued_rw_is_locked(&rw)) << r.name;
			r.unlock(&s, &rw, flags);
		}
		EXPECT_EQ(preempt_count(), 0) << r.name;
		EXPECT_FALSE(irqs_disabled()) << r.name;
		EXPECT_EQ(word(s), 0u) << r.name;
		EXPECT_EQ(rw.cnts, 0u) << r.name;
	}
	_raw_write_lock_nested(&rw, 1);
	EXPECT_EQ(rw.cnts, QW_LOCKED);
	_raw_write_unlock(&rw);
	EXPECT_EQ(preempt_count(), 0);
}

TEST_F(QspinlockTest, IrqrestoreKeepsInterruptsOffWhenSavedOff)
{
	queued_spin_lock lock = QUEUED_SPIN_LOCK_UNLOCKED;
	local_irq_disable();
	unsigned long flags = _raw_spin_lock_irqsave(&lock);
	EXPECT_EQ(flags & X86_EFLAGS_IF, 0ul);
	_raw_spin_unlock_irqrestore(&lock, flags);
	EXPECT_TRUE(irqs_disabled());
	local_irq_enable();

	// Only bit 9 of the saved word decides.
	(void)_raw_spin_lock_irqsave(&lock);
	_raw_spin_unlock_irqrestore(&lock, ~X86_EFLAGS_IF);
	EXPECT_TRUE(irqs_disabled());
	local_irq_enable();
	(void)_raw_spin_lock_irqsave(&lock);
	_raw_spin_unlock_irqrestore(&lock, X86_EFLAGS_IF);
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(QspinlockTest, LockFunctionsSection)
{
	// The interim lock of the same name is an overload with C++ linkage: pick ours.
	void (*spin_lock)(queued_spin_lock *) = _raw_spin_lock;
	EXPECT_TRUE(in_lock_functions((unsigned long)spin_lock));
	EXPECT_TRUE(in_lock_functions((unsigned long)&_raw_write_unlock_irqrestore));
	EXPECT_TRUE(in_lock_functions((unsigned long)&queued_spin_lock_slowpath));
	EXPECT_TRUE(in_lock_functions((unsigned long)&queued_read_lock_slowpath));
	EXPECT_FALSE(in_lock_functions((unsigned long)&word));
	EXPECT_FALSE(in_lock_functions((unsigned long)&in_lock_functions));
}

}  // namespace
