// Memory pools over a fake element allocator that can be made to fail, with the real wait queue
// over a scheduler fake whose sleep lets a test act as another task.
#include <functional>
#include <vector>

#include <zantor/mempool.h>
#include <zantor/sched.h>

#include "slab_fixture.h"

namespace {
std::vector<long> sleeps;                  // io_schedule_timeout arguments
std::vector<struct task_struct *> woken;   // task_wake_core calls that found the task asleep
std::function<void()> while_asleep;        // what other tasks do during the next sleep
} // namespace

bool task_wake_core(struct task_struct *task, unsigned int state, int)
{
	if (!(task->state & state))
		return false;
	task->state = STATE_RUNNING;
	woken.push_back(task);
	return true;
}

void __trace_set_current_state(unsigned int) {}

bool kthread_stop_or_park_requested(void)
{
	return false;
}
void schedule(void) {}

long schedule_timeout(long timeout)
{
	return timeout;
}

long io_schedule_timeout(long timeout)
{
	sleeps.push_back(timeout);
	if (while_asleep) {
		auto act = while_asleep;
		while_asleep = nullptr;
		act();
	}
	return 0;
}

namespace {
struct fake_alloc {
	bool fail;
	int live;
};

void *fake_get(gfp_t, void *data)
{
	fake_alloc *f = (fake_alloc *)data;
	if (f->fail)
		return nullptr;
	f->live++;
	return kmalloc(16, GFP_KERNEL);
}

void fake_put(void *e, void *data)
{
	((fake_alloc *)data)->live--;
	kfree(e);
}
} // namespace

TEST_F(SlabTest, MempoolMinimumZeroKeepsOne)
{
	fake_alloc f{};
	mempool_t *pool = mempool_create(0, fake_get, fake_put, &f);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 1);
	f.fail = true;
	void *a = mempool_alloc_noprof(pool, GFP_ATOMIC);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(pool->curr_nr, 0);
	// No reclaim allowed and nothing in reserve: null at once.
	EXPECT_EQ(mempool_alloc_noprof(pool, GFP_ATOMIC), nullptr);
	EXPECT_EQ(mempool_alloc_preallocated(pool), nullptr);
	// A free refills the reserve first.
	mempool_free(a, pool);
	EXPECT_EQ(pool->curr_nr, 1);
	mempool_free(nullptr, pool);
	f.fail = false;
	mempool_destroy(pool);
	EXPECT_EQ(f.live, 0);
	mempool_destroy(nullptr);
}

TEST_F(SlabTest, MempoolReserveAndResize)
{
	fake_alloc f{};
	mempool_t *pool = mempool_create(4, fake_get, fake_put, &f);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(f.live, 4);
	// The allocator is tried first; the reserve serves when it fails.
	void *a = mempool_alloc_noprof(pool, GFP_KERNEL);
	EXPECT_EQ(pool->curr_nr, 4);
	f.fail = true;
	void *b = mempool_alloc_noprof(pool, GFP_KERNEL);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(pool->curr_nr, 3);
	mempool_free(b, pool);
	EXPECT_EQ(pool->curr_nr, 4);
	f.fail = false;
	mempool_free(a, pool);
	EXPECT_EQ(f.live, 4);
	EXPECT_EQ(mempool_resize(pool, 2), 0);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(f.live, 2);
	EXPECT_EQ(mempool_resize(pool, 6), 0);
	EXPECT_EQ(pool->curr_nr, 6);
	f.fail = true;
	EXPECT_EQ(mempool_resize(pool, 8), 0); // succeeds, the reserve fills through frees
	EXPECT_EQ(pool->curr_nr, 6);
	f.fail = false;
	mempool_destroy(pool);
	EXPECT_EQ(f.live, 0);
	// A set-up that cannot fill its reserve fails and releases what it took.
	f.fail = true;
	EXPECT_EQ(mempool_create(3, fake_get, fake_put, &f), nullptr);
	EXPECT_EQ(f.live, 0);
}

// A sleeping allocation on an exhausted pool waits on the pool's queue for at most five seconds;
// a free that refills the reserve meanwhile wakes it, and it takes that element.
TEST_F(SlabTest, MempoolSleepingAllocationWaitsForAFree)
{
	fake_alloc f{};
	mempool_t *pool = mempool_create(1, fake_get, fake_put, &f);
	ASSERT_NE(pool, nullptr);
	f.fail = true;
	void *held = mempool_alloc_noprof(pool, GFP_KERNEL);
	ASSERT_NE(held, nullptr);
	sleeps.clear();
	woken.clear();
	while_asleep = [&] {
		EXPECT_TRUE(waitqueue_active(&pool->wait));
		mempool_free(held, pool);
	};
	void *again = mempool_alloc_noprof(pool, GFP_KERNEL);
	EXPECT_EQ(again, held);
	EXPECT_EQ(sleeps, (std::vector<long>{ 5000 }));
	EXPECT_EQ(woken, (std::vector<struct task_struct *>{ current }));
	EXPECT_FALSE(waitqueue_active(&pool->wait));

	// Time out with nothing freed: the allocator is tried again.
	sleeps.clear();
	while_asleep = [&] { f.fail = false; };
	void *fresh = mempool_alloc_noprof(pool, GFP_KERNEL);
	EXPECT_NE(fresh, nullptr);
	EXPECT_EQ(sleeps.size(), 1u);
	EXPECT_FALSE(waitqueue_active(&pool->wait));
	mempool_free(fresh, pool);
	mempool_free(again, pool);
	mempool_destroy(pool);
	EXPECT_EQ(f.live, 0);
}
