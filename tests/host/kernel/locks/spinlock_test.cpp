// The spinlock_t interface over the queued word: what spin_lock and friends leave in the word
// and the preemption count, and that host tests still see every blocking acquisition.
#include <gtest/gtest.h>

#include <core_shim.h>

#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/qspinlock.h>
#include <zantor/spinlock.h>

namespace {

DEFINE_SPINLOCK(static_lock);

int hook_calls;
raw_spinlock_t *hook_lock;

struct SpinlockTest : ::testing::Test {
	void SetUp() override
	{
		shim_reset_cpus();
		hook_calls = 0;
		hook_lock = nullptr;
	}
	void TearDown() override
	{
		shim_spin_lock_hook = nullptr;
		EXPECT_EQ(preempt_count(), 0);
	}
};

TEST_F(SpinlockTest, StaticAndInitialisedLocksAreFreeWords)
{
	spinlock_t lock;
	lock.rlock.val = 0xdeadbeef;
	spin_lock_init(&lock);
	EXPECT_EQ(lock.rlock.val, 0u);
	EXPECT_EQ(static_lock.rlock.val, 0u);
	EXPECT_FALSE(spin_is_locked(&static_lock));
}

TEST_F(SpinlockTest, LockSetsQueuedLockedByteAndCountsPreemption)
{
	spinlock_t lock;
	spin_lock_init(&lock);
	spin_lock(&lock);
	EXPECT_EQ(lock.rlock.val, Q_LOCKED_VAL);
	EXPECT_EQ(preempt_count(), 1);
	EXPECT_FALSE(spin_trylock(&lock));
	EXPECT_EQ(preempt_count(), 1);
	spin_unlock(&lock);
	EXPECT_EQ(lock.rlock.val, 0u);
	EXPECT_EQ(preempt_count(), 0);

	unsigned long flags;
	spin_lock_irqsave(&lock, flags);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(lock.rlock.val, Q_LOCKED_VAL);
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(lock.rlock.val, 0u);
}

TEST_F(SpinlockTest, HookSeesBlockingAcquisitionsOnly)
{
	shim_spin_lock_hook = [](raw_spinlock_t *l) {
		hook_calls++;
		hook_lock = l;
		// The word is not yet taken when the hook runs.
		EXPECT_FALSE(arch_spin_is_locked(l));
	};
	spinlock_t lock;
	spin_lock_init(&lock);
	spin_lock(&lock);
	spin_unlock(&lock);
	spin_lock_irq(&lock);
	spin_unlock_irq(&lock);
	spin_lock_bh(&lock);
	spin_unlock_bh(&lock);
	ASSERT_TRUE(spin_trylock(&lock));
	spin_unlock(&lock);
	EXPECT_EQ(hook_calls, 3);
	EXPECT_EQ(hook_lock, &lock.rlock);
}

}  // namespace
