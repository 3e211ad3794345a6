// Wait queues and bit waits on the host: the insertion order, the wake walk's budget, the signal
// test of prepare_to_wait_event, wait_woken, the hashed table's indexes and the keys that keep
// bit and variable waiters apart. The scheduler below is faked: a wake-up sets the task running
// when its state matches the mode, and sleeping returns at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/wait.h>
#include <zantor/wait_bit.h>

#include "shim.h"

namespace {

alignas(64) struct task_struct self;
std::vector<const void *> calls;      // entries (or tasks) whose wake function ran, in order
std::vector<long> timeouts_slept;
bool stop_requested;                  // kthread_stop_or_park_requested's answer

// A waiter with its own task record, so that waking it has an effect to look at.
struct waiter {
	alignas(64) struct task_struct task;
	struct hashed_wait_entry e;
};

} // namespace

struct task_struct *get_current(void)
{
	return &self;
}

bool task_wake_core(struct task_struct *task, unsigned int state, int wake_flags)
{
	(void)wake_flags;
	calls.push_back(task);
	if (!(task->state & state))
		return false;
	task->state = STATE_RUNNING;
	return true;
}

void schedule(void) {}
void io_schedule(void) {}
int might_resched(void) { return 0; }

long schedule_timeout(long timeout)
{
	timeouts_slept.push_back(timeout);
	return timeout / 2;
}

long io_schedule_timeout(long timeout)
{
	return schedule_timeout(timeout);
}

void __trace_set_current_state(unsigned int) {}

bool kthread_stop_or_park_requested(void)
{
	return stop_requested;
}

namespace {

// A wake function with a scripted answer; it records the entry it ran for.
struct scripted {
	struct wait_list_entry entry;
	int answer;
};

int scripted_wake(struct wait_list_entry *entry, unsigned int, int, void *)
{
	calls.push_back(entry);
	return container_of(entry, struct scripted, entry)->answer;
}

void scripted_init(struct scripted *s, int answer)
{
	init_waitqueue_func_entry(&s->entry, scripted_wake);
	s->answer = answer;
}

std::vector<const void *> order(struct wait_list_head *head)
{
	std::vector<const void *> v;
	for (struct list_head *p = head->list.next; p != &head->list; p = p->next)
		v.push_back(container_of(p, struct wait_list_entry, link));
	return v;
}

class Wait : public ::testing::Test {
protected:
	struct wait_list_head head;

	void SetUp() override
	{
		shim_reset();
		self = {};
		pending_signals_init(&self.private_pending);
		calls.clear();
		timeouts_slept.clear();
		stop_requested = false;
		init_waitqueue_head(&head);
	}
};

// Priority entries first, then ordinary ones (newest first), then exclusive ones in arrival
// order; a budget of one stops the walk after the first exclusive waiter woken.
TEST_F(Wait, WalkOrderAndBudget)
{
	struct scripted p, a, b, x1, x2;
	for (scripted *s : { &p, &a, &b, &x1, &x2 })
		scripted_init(s, 1);
	add_wait_queue_exclusive(&head, &x1.entry);
	add_wait_queue(&head, &a.entry);
	add_wait_queue_priority(&head, &p.entry);
	add_wait_queue_exclusive(&head, &x2.entry);
	add_wait_queue(&head, &b.entry);
	EXPECT_EQ(order(&head), (std::vector<const void *>{ &p.entry, &b.entry, &a.entry, &x1.entry, &x2.entry }));

	EXPECT_EQ(__wake_up(&head, STATE_NORMAL, 1, nullptr), 1);
	EXPECT_EQ(calls, (std::vector<const void *>{ &p.entry, &b.entry, &a.entry, &x1.entry }));
}

// The walk's budget over [priority P, ordinary A, exclusive X1, X2] for scripted answers.
TEST_F(Wait, WalkBudgetTable)
{
	struct row {
		const char *what;
		int nr;
		int answers[4];      // P, A, X1, X2
		int visited;         // how many entries were called, from the front
		int woken_exclusive; // __wake_up's result
	};
	const row rows[] = {
		{ "nr 1 stops after X1", 1, { 1, 1, 1, 1 }, 3, 1 },
		{ "X1 already running costs nothing", 1, { 1, 1, 0, 1 }, 4, 1 },
		{ "a negative answer stops the walk", 2, { 1, -1, 1, 1 }, 2, 0 },
		{ "stop after one exclusive woken", 2, { 1, 1, 1, -1 }, 4, 1 },
		{ "nr 0 wakes all", 0, { 1, 1, 1, 1 }, 4, 2 },
		{ "nr 0 counts only woken exclusives", 0, { 1, 0, 0, 1 }, 4, 1 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		init_waitqueue_head(&head);
		calls.clear();
		struct scripted e[4];
		for (int i = 0; i < 4; i++)
			scripted_init(&e[i], r.answers[i]);
		add_wait_queue_priority(&head, &e[0].entry);
		add_wait_queue(&head, &e[1].entry);
		add_wait_queue_exclusive(&head, &e[2].entry);
		add_wait_queue_exclusive(&head, &e[3].entry);
		EXPECT_EQ(__wake_up(&head, STATE_NORMAL, r.nr, nullptr), r.woken_exclusive);
		EXPECT_EQ((int)calls.size(), r.visited);
	}
	init_waitqueue_head(&head);
	EXPECT_EQ(wake_up_walk(&head, STATE_NORMAL, 3, 0, nullptr), 3);
}

TEST_F(Wait, InsertionBehindPriorityEntries)
{
	struct scripted p1, p2, a;
	for (scripted *s : { &p1, &p2, &a })
		scripted_init(s, 1);
	add_wait_queue_priority(&head, &p1.entry);
	add_wait_queue_priority(&head, &p2.entry);
	add_wait_queue(&head, &a.entry);
	EXPECT_EQ(order(&head), (std::vector<const void *>{ &p1.entry, &p2.entry, &a.entry }));
	EXPECT_EQ(p1.entry.flags, WAIT_ENTRY_PRIORITY);

	remove_wait_queue(&head, &a.entry);
	EXPECT_EQ(a.entry.link.next, (struct list_head *)0x100);
	EXPECT_EQ(a.entry.link.prev, (struct list_head *)0x122);
}

// Only one exclusive priority waiter, and only at the very front.
TEST_F(Wait, PriorityExclusive)
{
	struct scripted a, px, py, p;
	for (scripted *s : { &a, &px, &py, &p })
		scripted_init(s, 1);
	add_wait_queue(&head, &a.entry);
	EXPECT_EQ(add_wait_queue_priority_exclusive(&head, &px.entry), 0);
	EXPECT_EQ(order(&head), (std::vector<const void *>{ &px.entry, &a.entry }));
	EXPECT_EQ(px.entry.flags, WAIT_ENTRY_PRIORITY | WAIT_ENTRY_EXCLUSIVE);
	EXPECT_EQ(add_wait_queue_priority_exclusive(&head, &py.entry), -EBUSY);
	EXPECT_TRUE(list_empty(&py.entry.link));

	init_waitqueue_head(&head);
	add_wait_queue_priority(&head, &p.entry);
	EXPECT_EQ(add_wait_queue_priority_exclusive(&head, &py.entry), -EBUSY);
}

// The signal test of prepare_to_wait_event by state: uninterruptible never fails, killable only
// for SIGKILL, interruptible for any pending signal; a failure leaves the entry detached and the
// state untouched.
TEST_F(Wait, PrepareToWaitEventSignals)
{
	struct row {
		unsigned int flags;
		bool sigkill;
		unsigned int state;
		long want;
	};
	const row rows[] = {
		{ THREAD_SIGNAL_PENDING, true, STATE_UNINTERRUPTIBLE, 0 },
		{ THREAD_SIGNAL_PENDING, false, STATE_KILLABLE, 0 },
		{ THREAD_SIGNAL_PENDING, true, STATE_KILLABLE, -ERESTARTSYS },
		{ THREAD_NOTIFY_SIGNAL, true, STATE_KILLABLE, -ERESTARTSYS },
		{ 0, true, STATE_KILLABLE, 0 },
		{ THREAD_SIGNAL_PENDING, false, STATE_INTERRUPTIBLE, -ERESTARTSYS },
		{ THREAD_NOTIFY_SIGNAL, false, STATE_INTERRUPTIBLE, -ERESTARTSYS },
		{ 0, false, STATE_INTERRUPTIBLE, 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.flags << " " << r.sigkill << " " << r.state);
		init_waitqueue_head(&head);
		self.thread_flags = r.flags;
		sigset_empty(&self.private_pending.set);
		if (r.sigkill)
			sigset_add(&self.private_pending.set, SIGKILL);
		self.state = STATE_RUNNING;
		struct wait_list_entry e;
		init_wait_entry(&e, 0);
		// Queued by an earlier pass of the caller's loop.
		add_wait_queue(&head, &e);
		EXPECT_EQ(prepare_to_wait_event(&head, &e, r.state), r.want);
		EXPECT_EQ(list_empty(&e.link), r.want != 0);
		EXPECT_EQ(self.state, r.want ? STATE_RUNNING : r.state);
		finish_wait(&head, &e);
		EXPECT_TRUE(list_empty(&head.list));
		EXPECT_EQ(self.state, STATE_RUNNING);
	}
}

// An exclusive wait queues at the tail once; only the first addition to an empty queue says so.
TEST_F(Wait, PrepareToWaitExclusive)
{
	struct scripted a;
	scripted_init(&a, 1);
	struct wait_list_entry e;
	init_wait_entry(&e, 0);
	EXPECT_TRUE(prepare_to_wait_exclusive(&head, &e, STATE_UNINTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&head, &e, STATE_UNINTERRUPTIBLE));
	add_wait_queue(&head, &a.entry);
	EXPECT_FALSE(prepare_to_wait_exclusive(&head, &e, STATE_UNINTERRUPTIBLE));
	EXPECT_EQ(order(&head), (std::vector<const void *>{ &a.entry, &e }));
	EXPECT_EQ(e.flags, WAIT_ENTRY_EXCLUSIVE);
}

// autoremove wakes the sleeper and detaches its entry; a task already running stays queued.
TEST_F(Wait, AutoremoveDetachesOnlyWhenWoken)
{
	waiter w1 = {}, w2 = {};
	for (waiter *w : { &w1, &w2 }) {
		init_waitqueue_func_entry(&w->e.wq_entry, autoremove_wake_function);
		w->e.wq_entry.task = &w->task;
		add_wait_queue(&head, &w->e.wq_entry);
	}
	w1.task.state = STATE_UNINTERRUPTIBLE;
	wake_up_all(&head);
	EXPECT_EQ(w1.task.state, STATE_RUNNING);
	EXPECT_TRUE(list_empty(&w1.e.wq_entry.link));
	EXPECT_EQ(order(&head), (std::vector<const void *>{ &w2.e.wq_entry }));

	// The interruptible mode passes over an uninterruptible sleeper.
	w2.task.state = STATE_UNINTERRUPTIBLE;
	wake_up_interruptible(&head);
	EXPECT_EQ(w2.task.state, STATE_UNINTERRUPTIBLE);
}

TEST_F(Wait, PollfreeWakesWithItsKeyAndWarnsWhenWaitersStay)
{
	struct scripted s;
	void *seen = nullptr;
	scripted_init(&s, 1);
	s.entry.wake_fn = [](struct wait_list_entry *entry, unsigned int, int, void *key) {
		*(void **)entry->task = key;
		return 1;
	};
	s.entry.task = &seen;
	add_wait_queue(&head, &s.entry);
	wake_up_all_pollfree(&head);
	EXPECT_EQ(seen, (void *)0x4010);
	EXPECT_EQ(shim_warnings().size(), 1u);

	remove_wait_queue(&head, &s.entry);
	shim_warn_once_reset();
	shim_warnings_clear();
	wake_up_all_pollfree(&head);
	EXPECT_TRUE(shim_warnings().empty());
}

// wait_woken sleeps only without the woken mark, and clears the mark on the way out.
TEST_F(Wait, WaitWoken)
{
	struct wait_list_entry e;
	init_wait_entry(&e, 0);
	e.wake_fn = woken_wake_function;
	e.flags |= WAIT_ENTRY_WOKEN;
	EXPECT_EQ(wait_woken(&e, STATE_INTERRUPTIBLE, 40), 40);
	EXPECT_TRUE(timeouts_slept.empty());
	EXPECT_EQ(e.flags & WAIT_ENTRY_WOKEN, 0u);
	EXPECT_EQ(self.state, STATE_RUNNING);

	EXPECT_EQ(wait_woken(&e, STATE_INTERRUPTIBLE, 40), 20);
	EXPECT_EQ(timeouts_slept, (std::vector<long>{ 40 }));
	// A kernel thread asked to stop or park does not sleep either.
	stop_requested = true;
	EXPECT_EQ(wait_woken(&e, STATE_INTERRUPTIBLE, 40), 40);
	EXPECT_EQ(timeouts_slept.size(), 1u);
	stop_requested = false;

	// The wake function marks the entry and wakes the task, leaving the entry queued.
	add_wait_queue(&head, &e);
	self.state = STATE_INTERRUPTIBLE;
	wake_up(&head);
	EXPECT_EQ(e.flags & WAIT_ENTRY_WOKEN, WAIT_ENTRY_WOKEN);
	EXPECT_EQ(self.state, STATE_RUNNING);
	EXPECT_FALSE(list_empty(&e.link));
}

// Head index: ((addr << 5) | bit) x 0x61C88647, top 8 bits; addr x 0x61C88647 for variables.
TEST_F(Wait, HashedIndexes)
{
	struct row {
		uintptr_t addr;
		int bit;
		unsigned int index;
	};
	const row rows[] = {
		{ 0x1000, 3, 49 },
		{ 0xc1234560, 0, 67 },
		{ 0xc1234560, 31, 26 },
		{ 0x1000, -1, 136 },
		{ 0xc1234560, -1, 154 },
	};
	wait_bit_table_init();
	struct wait_list_head *base = bit_waitqueue(nullptr, 0);
	for (const row &r : rows) {
		SCOPED_TRACE(r.addr);
		struct wait_list_head *h = r.bit < 0 ? __var_waitqueue((void *)r.addr)
						     : bit_waitqueue((void *)r.addr, r.bit);
		EXPECT_EQ(h - base, (ptrdiff_t)r.index);
	}
	EXPECT_EQ(__var_waitqueue(nullptr), base);
}

// A bit waiter and a variable waiter on the same word and queue: each wake-up reaches only its
// own kind, and a bit waiter sleeps on while the bit is set again.
TEST_F(Wait, BitAndVariableKeysStayApart)
{
	unsigned long word = 0;
	waiter wb = {}, wv = {};
	wait_bit_table_init();
	struct wait_list_head *h = bit_waitqueue(&word, 0);

	wb.e.key = { &word, 0, 0 };
	init_waitqueue_func_entry(&wb.e.wq_entry, wake_bit_function);
	wb.e.wq_entry.task = &wb.task;
	init_wait_var_entry(&wv.e, &word, 0);
	wv.e.wq_entry.task = &wv.task;
	add_wait_queue(h, &wb.e.wq_entry);
	add_wait_queue(h, &wv.e.wq_entry);
	wb.task.state = wv.task.state = STATE_UNINTERRUPTIBLE;

	struct hashed_wait_key var_key = { &word, -1, 0 };
	EXPECT_EQ(__wake_up(h, STATE_NORMAL, 1, &var_key), 0);
	EXPECT_EQ(wb.task.state, STATE_UNINTERRUPTIBLE);
	EXPECT_EQ(wv.task.state, STATE_RUNNING);

	EXPECT_EQ(order(h), (std::vector<const void *>{ &wb.e.wq_entry }));
	add_wait_queue(h, &wv.e.wq_entry);
	wv.task.state = STATE_UNINTERRUPTIBLE;
	word = 1;
	__wake_up_bit(h, &word, 0);
	EXPECT_EQ(wb.task.state, STATE_UNINTERRUPTIBLE);
	word = 0;
	__wake_up_bit(h, &word, 0);
	EXPECT_EQ(wb.task.state, STATE_RUNNING);
	EXPECT_EQ(wv.task.state, STATE_UNINTERRUPTIBLE);
	EXPECT_EQ(order(h), (std::vector<const void *>{ &wv.e.wq_entry }));

	// Another bit of the same word is another waiter's business.
	wb.e.key.bit = 1;
	wb.task.state = STATE_UNINTERRUPTIBLE;
	EXPECT_EQ(wake_bit_function(&wb.e.wq_entry, STATE_NORMAL, 0, &var_key), 0);
	struct hashed_wait_key bit0 = { &word, 0, 0 };
	EXPECT_EQ(wake_bit_function(&wb.e.wq_entry, STATE_NORMAL, 0, &bit0), 0);
	EXPECT_EQ(woken_wake_bit_function(&wb.e.wq_entry, STATE_NORMAL, 0, &bit0), 0);
	EXPECT_EQ(wb.task.state, STATE_UNINTERRUPTIBLE);
}

// wake_up_var on a head nobody waits on never calls a wake function.
TEST_F(Wait, WakeUpVarWithoutWaiters)
{
	int var = 0;
	wait_bit_table_init();
	wake_up_var(&var);
	wake_up_bit(&var, 2);
	EXPECT_TRUE(calls.empty());
}

} // namespace
