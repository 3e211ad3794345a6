// Lock-less lists and queues, error sequence cookies, run-once blocks and static keys.
#include <zantor/errseq.h>
#include <zantor/llist.h>
#include <zantor/lwq.h>
#include <zantor/once.h>

#include "core_shim.h"
#include "shim/shim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item {
	char name;
	struct ll_node node;
	struct lwq_node qnode;
};

std::string names(struct ll_node *first)
{
	std::string out;
	for (struct ll_node *n = first; n; n = n->next)
		out += llist_entry(n, Item, node)->name;
	return out;
}

std::string qnames(struct ll_node *first)
{
	std::string out;
	for (struct ll_node *n = first; n; n = n->next)
		out += container_of(n, Item, qnode.node)->name;
	return out;
}

class Core : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
	}
};

}  // namespace

TEST_F(Core, LlistOrder)
{
	Item a{ 'A' }, b{ 'B' }, c{ 'C' };
	LLIST_HEAD(head);
	EXPECT_TRUE(llist_add(&a.node, &head));
	EXPECT_FALSE(llist_add(&b.node, &head));
	EXPECT_FALSE(llist_add(&c.node, &head));

	EXPECT_FALSE(llist_del_first_this(&head, &b.node));
	EXPECT_EQ(names(head.first), "CBA");

	struct ll_node *all = llist_del_all(&head);
	EXPECT_TRUE(llist_empty(&head));
	EXPECT_EQ(names(all), "CBA");
	EXPECT_EQ(names(llist_reverse_order(all)), "ABC");
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);

	(void)llist_add(&a.node, &head);
	(void)llist_add(&b.node, &head);
	EXPECT_TRUE(llist_del_first_this(&head, &b.node));
	EXPECT_EQ(llist_del_first(&head), &a.node);
	EXPECT_EQ(llist_del_first(&head), nullptr);
}

TEST_F(Core, LlistConcurrentPushers)
{
	constexpr int kThreads = 4, kEach = 5000;
	std::vector<Item> items(kThreads * kEach);
	LLIST_HEAD(head);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < kEach; i++)
				(void)llist_add(&items[t * kEach + i].node, &head);
		});
	for (auto &t : threads)
		t.join();
	std::vector<int> seen(items.size());
	for (struct ll_node *n = llist_del_all(&head); n; n = n->next)
		seen[llist_entry(n, Item, node) - items.data()]++;
	for (int s : seen)
		ASSERT_EQ(s, 1);
}

TEST_F(Core, LwqFifo)
{
	Item a{ 'A' }, b{ 'B' }, c{ 'C' };
	struct lwq q;
	lwq_init(&q);
	EXPECT_TRUE(lwq_empty(&q));
	EXPECT_EQ(__lwq_dequeue(&q), nullptr);
	EXPECT_TRUE(lwq_enqueue(&a.qnode, &q));
	EXPECT_FALSE(lwq_enqueue(&b.qnode, &q));
	Item *first = lwq_dequeue(&q, Item, qnode);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->name, 'A');
	EXPECT_FALSE(lwq_enqueue(&c.qnode, &q));  // B still ready
	EXPECT_EQ(qnames(lwq_dequeue_all(&q)), "BC");
	EXPECT_TRUE(lwq_empty(&q));
	EXPECT_EQ(lwq_dequeue_all(&q), nullptr);
}

TEST_F(Core, LwqProducersAndOneConsumer)
{
	constexpr int kThreads = 3, kEach = 4000;
	std::vector<Item> items(kThreads * kEach);
	struct lwq q;
	lwq_init(&q);
	std::atomic<int> done{ 0 };
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; t++)
		threads.emplace_back([&, t] {
			for (int i = 0; i < kEach; i++)
				(void)lwq_enqueue(&items[t * kEach + i].qnode, &q);
			done++;
		});
	std::vector<int> seen(items.size());
	std::vector<int> last(kThreads, -1);
	for (;;) {
		bool finished = done == kThreads;
		struct ll_node *n = __lwq_dequeue(&q);
		if (!n) {
			if (finished)
				break;
			continue;
		}
		long idx = container_of(n, Item, qnode.node) - items.data();
		seen[idx]++;
		// Each producer's nodes come out in the order it queued them.
		ASSERT_GT(idx % kEach, last[idx / kEach]);
		last[idx / kEach] = idx % kEach;
	}
	for (auto &t : threads)
		t.join();
	for (int s : seen)
		ASSERT_EQ(s, 1);
}

TEST_F(Core, ErrseqRows)
{
	errseq_t e = 0;
	EXPECT_EQ(errseq_sample(&e), 0u);
	errseq_set(&e, -5);
	errseq_t unseen = e;
	errseq_set(&e, -5);  // nobody saw it: unchanged
	EXPECT_EQ(e, unseen);
	errseq_t since = errseq_sample(&e);  // unseen error: the sample is 0
	EXPECT_EQ(since, 0u);
	EXPECT_EQ(errseq_check(&e, since), -5);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), -5);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), 0);
	EXPECT_TRUE(e & ERRSEQ_SEEN);

	errseq_t sample = errseq_sample(&e);
	EXPECT_EQ(errseq_check(&e, sample), 0);
	errseq_t before = e;
	errseq_set(&e, -5);  // the first was seen: the counter advances
	EXPECT_EQ(e, (before & ~ERRSEQ_SEEN) + ERRSEQ_CTR_INC);
	EXPECT_EQ(errseq_check(&e, sample), -5);

	errseq_t cur = e;
	for (int bad : { 0, -4096, 1, (int)0x80000000 }) {
		EXPECT_EQ(errseq_set(&e, bad), cur);
		EXPECT_EQ(e, cur);
	}
	ASSERT_EQ(shim_warnings().size(), 4u);
	EXPECT_EQ(shim_warnings()[0].text, "err = 0\n");
	EXPECT_EQ(shim_warnings()[1].text, "err = -4096\n");

	errseq_t top = 0xffffe000u | ERRSEQ_SEEN | 5;  // counter wraps within bits 13-31
	EXPECT_EQ(errseq_set(&top, -7), 7u);
}

namespace {
std::atomic<int> once_runs;
void once_body(int add)
{
	once_runs += add;
}
bool enter_block()
{
	return DO_ONCE(once_body, 1);
}
bool enter_block_with_failed_record()
{
	return DO_ONCE(once_body, 10);
}
bool enter_sleepable()
{
	return DO_ONCE_SLEEPABLE(once_body, 100);
}
}  // namespace

TEST_F(Core, RunOnceAcrossThreads)
{
	static_key_initialized = true;
	once_runs = 0;
	std::atomic<int> ran{ 0 };
	std::atomic<bool> go{ false };
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&] {
			while (!go)
				;
			for (int i = 0; i < 100; i++)
				ran += enter_block();
		});
	go = true;
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(once_runs, 1);
	EXPECT_EQ(ran, 1);
	EXPECT_FALSE(irqs_disabled());

	// After the switch-off the fast path never calls start again.
	once_switch_off_run();
	unsigned long calls = shim_alloc_calls();
	(void)calls;
	std::atomic<int> locks{ 0 };
	static std::atomic<int> *lock_counter;
	lock_counter = &locks;
	shim_spin_lock_hook = [](raw_spinlock_t *) { (*lock_counter)++; };
	EXPECT_FALSE(enter_block());
	EXPECT_EQ(locks, 0);
	shim_spin_lock_hook = nullptr;
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(Core, RunOnceRecordAllocationFailure)
{
	static_key_initialized = true;
	once_runs = 0;
	shim_fail_alloc_after(0);
	EXPECT_TRUE(enter_block_with_failed_record());
	shim_fail_alloc_after(-1);
	once_switch_off_run();  // nothing was queued: the key stays on
	EXPECT_FALSE(enter_block_with_failed_record());
	EXPECT_FALSE(enter_block_with_failed_record());
	EXPECT_EQ(once_runs, 10);

	EXPECT_TRUE(enter_sleepable());
	EXPECT_FALSE(enter_sleepable());
	once_switch_off_run();
	EXPECT_FALSE(enter_sleepable());
	EXPECT_EQ(once_runs, 110);
	EXPECT_EQ(preempt_count(), 0);
}

TEST_F(Core, StaticKeyCounts)
{
	static_key_initialized = false;
	DEFINE_STATIC_KEY_FALSE(key);
	static_branch_enable(&key);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_NE(shim_warnings()[0].text.find("static_key_enable(): static key '"), std::string::npos);
	EXPECT_NE(shim_warnings()[0].text.find("' used before call to jump_label_init()"), std::string::npos);
	static_key_initialized = true;
	EXPECT_TRUE(static_branch_likely(&key));
	static_branch_enable(&key);
	EXPECT_EQ(static_key_count(&key.key), 1);
	static_branch_disable(&key);
	EXPECT_FALSE(static_branch_unlikely(&key));
	static_branch_disable(&key);
	EXPECT_EQ(shim_warnings().size(), 1u);
	atomic_set(&key.key.enabled, 3);
	static_branch_disable(&key);  // a count other than 0 or 1: once-only warning, no change
	EXPECT_EQ(static_key_count(&key.key), 3);
	EXPECT_EQ(shim_warnings().size(), 2u);
}
