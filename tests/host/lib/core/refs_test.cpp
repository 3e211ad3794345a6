// Reference counts: saturating refcount_t, rcuref_t, lock-and-count pairs and the atomic
// decrement-and-lock helpers, with threads where the behaviour is about races.
#include <zantor/lockref.h>
#include <zantor/rcuref.h>
#include <zantor/refcount.h>
#include <zantor/spinlock.h>

#include "core_shim.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Refs : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
	}
	void TearDown() override { shim_reset_cpus(); }
	static size_t warnings_with(const char *text)
	{
		size_t n = 0;
		for (const auto &w : shim_warnings())
			n += w.text == text;
		return n;
	}
};

constexpr unsigned int SAT = 0xc0000000u;

std::atomic<int> lock_calls;
void count_lock_calls(raw_spinlock_t *) { lock_calls++; }
// Counts spin-lock acquisitions from here on.
void watch_locks()
{
	lock_calls = 0;
	shim_spin_lock_hook = count_lock_calls;
}

}  // namespace

TEST_F(Refs, RefcountOverflowSaturatesAndWarnsOnce)
{
	refcount_t r = REFCOUNT_INIT(0x7fffffff);
	refcount_inc(&r);
	EXPECT_EQ(refcount_read(&r), SAT);
	EXPECT_EQ(warnings_with("refcount_t: saturated; leaking memory.\n"), 1u);

	refcount_t other = REFCOUNT_INIT(0x7fffffff);
	refcount_inc(&other);  // same kind: silent
	EXPECT_EQ(refcount_read(&other), SAT);
	EXPECT_EQ(shim_warnings().size(), 1u);
	// Saturated stays saturated through every operation.
	refcount_inc(&other);
	EXPECT_FALSE(refcount_dec_and_test(&other));
	EXPECT_EQ(refcount_read(&other), SAT);
}

TEST_F(Refs, RefcountEventRows)
{
	struct Row {
		int start;
		void (*op)(refcount_t *);
		const char *text;
	} rows[] = {
		{ 0, [](refcount_t *r) { refcount_inc(r); }, "refcount_t: addition on 0; use-after-free.\n" },
		{ 0, [](refcount_t *r) { (void)refcount_dec_and_test(r); }, "refcount_t: underflow; use-after-free.\n" },
		{ 1, [](refcount_t *r) { refcount_dec(r); }, "refcount_t: decrement hit 0; leaking memory.\n" },
		{ 0x7fffffff, [](refcount_t *r) { (void)refcount_inc_not_zero(r); }, "refcount_t: saturated; leaking memory.\n" },
		{ 5, [](refcount_t *r) { refcount_warn_saturate(r, (refcount_event)9); }, "refcount_t: unknown saturation event!?.\n" },
	};
	for (const Row &row : rows) {
		for (int pass = 0; pass < 2; pass++) {
			refcount_t r = REFCOUNT_INIT(row.start);
			row.op(&r);
			EXPECT_EQ(refcount_read(&r), SAT) << row.text;
		}
		EXPECT_EQ(warnings_with(row.text), 1u) << row.text;
	}
}

TEST_F(Refs, RefcountDecRows)
{
	refcount_t r = REFCOUNT_INIT(0);
	EXPECT_FALSE(refcount_inc_not_zero(&r));
	EXPECT_EQ(refcount_read(&r), 0u);

	refcount_set(&r, SAT);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), SAT);
	refcount_set(&r, 1);
	EXPECT_FALSE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 1u);
	refcount_set(&r, 3);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 2u);
	EXPECT_FALSE(refcount_dec_if_one(&r));
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_if_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_TRUE(shim_warnings().empty());
	EXPECT_TRUE(refcount_dec_not_one(&r));  // 0: misuse reported, no free
	EXPECT_EQ(warnings_with("refcount_t: underflow; use-after-free.\n"), 1u);

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_test(&r));
}

TEST_F(Refs, RefcountDecAndLock)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(2);
	watch_locks();
	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_EQ(lock_calls, 0);
	EXPECT_EQ(refcount_read(&r), 1u);
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	struct mutex m;
	mutex_init(&m);
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);

	unsigned long flags = 0;
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_TRUE(irqs_disabled());
	EXPECT_FALSE(irqs_disabled_flags(flags));
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(preempt_count(), 0);
}

TEST_F(Refs, RcurefZones)
{
	rcuref_t ref = RCUREF_INIT(1);
	EXPECT_TRUE(rcuref_get(&ref));
	EXPECT_EQ(rcuref_read(&ref), 2u);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_TRUE(rcuref_put(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	EXPECT_EQ(rcuref_read(&ref), 0u);
	EXPECT_FALSE(rcuref_get(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_EQ(warnings_with("rcuref - imbalanced put()"), 1u);
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);

	atomic_set(&ref.refcnt, (int)RCUREF_MAXREF);
	EXPECT_TRUE(rcuref_get(&ref));  // into the saturation zone: kept, leaked
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
	EXPECT_EQ(warnings_with("rcuref saturated - leaking memory"), 1u);
	EXPECT_FALSE(rcuref_put(&ref));
	EXPECT_EQ((unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
}

TEST_F(Refs, RcurefLastPutRacingGets)
{
	for (int round = 0; round < 200; round++) {
		rcuref_t ref = RCUREF_INIT(1);
		std::atomic<int> released{ 0 };
		std::atomic<bool> go{ false }, stop{ false };
		std::vector<std::thread> threads;
		for (int t = 0; t < 3; t++)
			threads.emplace_back([&] {
				while (!go)
					;
				while (!stop) {
					if (!rcuref_get(&ref))
						continue;
					if (rcuref_put(&ref))
						released++;
				}
			});
		go = true;
		if (rcuref_put(&ref))
			released++;
		stop = true;
		for (auto &t : threads)
			t.join();
		ASSERT_EQ(released.load(), 1) << round;
		ASSERT_FALSE(rcuref_get(&ref));
	}
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(Refs, LockrefRows)
{
	struct lockref ref;
	lockref_init(&ref, 0);
	watch_locks();
	EXPECT_FALSE(lockref_get_not_zero(&ref));
	EXPECT_EQ(lock_calls, 0);
	shim_spin_lock_hook = nullptr;

	lockref_init(&ref, 1);
	EXPECT_FALSE(lockref_put_or_lock(&ref));
	EXPECT_TRUE(spin_is_locked(&ref.lock));
	EXPECT_EQ(ref.count, 1);
	lockref_mark_dead(&ref);
	spin_unlock(&ref.lock);
	EXPECT_FALSE(lockref_get_not_dead(&ref));
	EXPECT_EQ(ref.count, LOCKREF_DEAD);

	lockref_init(&ref, 3);
	EXPECT_TRUE(lockref_put_or_lock(&ref));
	EXPECT_EQ(lockref_put_return(&ref), 1);
	EXPECT_EQ(lockref_put_return(&ref), 0);
	EXPECT_EQ(lockref_put_return(&ref), -1);
	lockref_get(&ref);
	EXPECT_TRUE(lockref_get_not_zero(&ref));
	EXPECT_EQ(ref.count, 2);
	EXPECT_FALSE(spin_is_locked(&ref.lock));
}

TEST_F(Refs, LockrefUnderHeldLock)
{
	struct lockref ref;
	lockref_init(&ref, 2);
	std::atomic<bool> held{ false }, release{ false };
	std::thread holder([&] {
		spin_lock(&ref.lock);
		held = true;
		while (!release)
			;
		spin_unlock(&ref.lock);
	});
	while (!held)
		;
	EXPECT_EQ(lockref_put_return(&ref), -1);
	EXPECT_EQ(ref.count, 2);
	// A get while the lock is held waits for it and then counts under it.
	std::thread getter([&] { lockref_get(&ref); });
	release = true;
	holder.join();
	getter.join();
	EXPECT_EQ(ref.count, 3);
}

TEST_F(Refs, LockrefThreadsKeepExactCount)
{
	struct lockref ref;
	lockref_init(&ref, 1);
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < 20000; i++) {
				lockref_get(&ref);
				if (i % 16 == t) {  // mix in the locked paths
					spin_lock(&ref.lock);
					ref.count++;
					spin_unlock(&ref.lock);
					ASSERT_TRUE(lockref_put_or_lock(&ref));
				}
				ASSERT_TRUE(lockref_put_or_lock(&ref));
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(ref.count, 1);
	EXPECT_FALSE(spin_is_locked(&ref.lock));
}

namespace {
atomic_t *race_counter;
void raise_counter_once(raw_spinlock_t *)
{
	if (race_counter) {
		atomic_inc(race_counter);
		race_counter = nullptr;
	}
}
}  // namespace

TEST_F(Refs, AtomicDecAndLock)
{
	DEFINE_SPINLOCK(lock);
	atomic_t cnt = ATOMIC_INIT(3);
	watch_locks();
	EXPECT_FALSE(atomic_dec_and_lock(&cnt, &lock));
	EXPECT_EQ(lock_calls, 0);
	EXPECT_EQ(atomic_read(&cnt), 2);
	shim_spin_lock_hook = nullptr;

	atomic_set(&cnt, 1);
	EXPECT_TRUE(atomic_dec_and_lock(&cnt, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(atomic_read(&cnt), 0);
	spin_unlock(&lock);

	// Another holder raises 1 to 2 between the read and the locked decrement.
	atomic_set(&cnt, 1);
	race_counter = &cnt;
	shim_spin_lock_hook = raise_counter_once;
	EXPECT_FALSE(atomic_dec_and_lock(&cnt, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_EQ(atomic_read(&cnt), 1);
	EXPECT_EQ(preempt_count(), 0);

	DEFINE_RAW_SPINLOCK(raw);
	unsigned long flags;
	atomic_set(&cnt, 1);
	EXPECT_TRUE(atomic_dec_and_raw_lock_irqsave(&cnt, &raw, flags));
	EXPECT_TRUE(irqs_disabled());
	raw_spin_unlock_irqrestore(&raw, flags);
	EXPECT_FALSE(irqs_disabled());
	atomic_set(&cnt, 2);
	EXPECT_FALSE(atomic_dec_and_raw_lock(&cnt, &raw));
	EXPECT_FALSE(atomic_dec_and_lock_irqsave((atomic_set(&cnt, 2), &cnt), &lock, flags));
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(Refs, LockHeldAssertions)
{
	DEFINE_SPINLOCK(lock);
	spin_lock(&lock);
	lockdep_assert_held(&lock);
	EXPECT_EQ(preempt_count(), 1);
	spin_unlock(&lock);
	EXPECT_TRUE(shim_warnings().empty());
	lockdep_assert_held(&lock);
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(preempt_count(), 0);
}
