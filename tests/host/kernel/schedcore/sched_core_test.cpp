// Host tests of the scheduler core on one CPU: the class tables, wake-up state rules, wake
// queues and the schedule core's blocking decisions. The stack switch is faked (it returns at
// once), as are the task release calls; the "current" task is the fixture's.
#include <gtest/gtest.h>

#include <cstdio>

#include "../../../../kernel/sched/fair.h"

static struct task_struct *fake_current;
static int fake_puts;

struct task_struct *get_current(void)
{
	return fake_current;
}

extern "C" struct task_struct *switch_kernel_stack(struct task_struct *prev, struct task_struct *)
{
	return prev;
}

u64 local_clock(void)
{
	static u64 now;
	return now += 1000;
}

void task_ref_put(struct task_struct *task)
{
	fake_puts++;
	refcount_dec(&task->ref_count);
}
void task_rcu_user_unref(struct task_struct *) {}
void task_pid_release(struct task_struct *) {}
// A task that ends without exiting first goes through do_exit, which no case here reaches.
[[noreturn]] void do_exit(long) { abort(); }
void task_stack_unref(struct task_struct *) {}
unsigned long task_wchan_walk(struct task_struct *) { return 0; }
void arch_cpu_idle(void) {}
void rcu_note_context_switch(bool) {}
u64 sched_clock_cpu(unsigned int) { return 0; }
void csd_enqueue_and_kick(int, struct csd_record *) {}
void remote_wakeups_run(struct csd_record *list);

namespace {

struct SchedCore : ::testing::Test {
	struct task_struct idle{}, cur{}, other{};
	struct run_queue *rq = cpu_rq(0);
	unsigned int saved_features = sysctl_sched_features;

	void TearDown() override { sysctl_sched_features = saved_features; }

	void task_init(struct task_struct *p, const struct sched_class_ops *cls, const char *name)
	{
		*p = {};
		snprintf(p->comm, sizeof(p->comm), "%s", name);
		p->class_ops = cls;
		p->allowed_mask.bits[0] = 1;
		p->allowed_ptr = task_allowed_mask(p);
		p->allowed_count = 1;
		p->task_flags = TF_KTHREAD;
		p->held_state = STATE_RUNNING;
		refcount_set(&p->ref_count, 1);
		INIT_LIST_HEAD(&p->se.task_list_node);
		p->nice_prio = p->prio = p->policy_prio = DEFAULT_PRIO;
		task_weight_set(p, false);
	}

	// Queues a fair task the way activation does.
	void activate(struct task_struct *p)
	{
		run_queue_lock(rq);
		task_activate(rq, p, QUEUE_NOCLOCK);
		run_queue_unlock(rq);
	}

	void SetUp() override
	{
		*rq = {};
		INIT_LIST_HEAD(&rq->fair_tasks);
		fair_queue_init(&rq->cfs, rq);
		// The core's decisions are under test here, not the fair class's deferred sleeps.
		sysctl_sched_features = saved_features & ~SCHED_FEAT_DELAY_DEQUEUE;
		rq->clock_flags = CLOCK_UPDATED;
		cpumask_set_cpu(0, &__cpu_online_mask);
		cpumask_set_cpu(0, &__cpu_active_mask);
		task_init(&idle, &idle_sched_class, "swapper/0");
		idle.task_flags |= TF_IDLE;
		idle.queue_state = 1;
		rq->idle_task = &idle;
		task_init(&cur, &fair_sched_class, "cur");
		task_init(&other, &fair_sched_class, "other");
		rq->curr = &cur;
		cur.running_flag = 1;
		activate(&cur);
		run_queue_lock(rq);
		cur.class_ops->set_next(rq, &cur, true);
		run_queue_unlock(rq);
		fake_current = &cur;
		scheduler_started = 1;
		fake_puts = 0;
	}
};

TEST_F(SchedCore, ClassTablesAreContiguousInUrgencyOrder)
{
	const struct sched_class_ops *order[] = { &stop_sched_class, &dl_sched_class, &rt_sched_class,
						  &fair_sched_class, &idle_sched_class };
	for (unsigned int i = 1; i < 5; i++)
		EXPECT_EQ((const char *)order[i] - (const char *)order[i - 1], 112) << i;
	EXPECT_EQ(idle_sched_class.enqueue, nullptr);  // the idle task is never enqueued
	EXPECT_NE(stop_sched_class.pick_task, nullptr);
	EXPECT_EQ(dl_sched_class.pick_task, nullptr);  // placeholders until their classes exist
	EXPECT_TRUE(sched_class_above(&stop_sched_class, &fair_sched_class));
}

TEST_F(SchedCore, WakeQueuesASleeperOnce)
{
	other.state = STATE_INTERRUPTIBLE;
	unsigned int running = rq->nr_running;
	EXPECT_TRUE(wake_up_process(&other));
	EXPECT_EQ(other.state, STATE_RUNNING);
	EXPECT_EQ(other.queue_state, 1);
	EXPECT_EQ(rq->nr_running, running + 1);
	EXPECT_FALSE(wake_up_process(&other));
	EXPECT_EQ(rq->nr_running, running + 1);
}

// The target CPU's half of a remote wake-up: the queued task is activated on this CPU's run
// queue and the queue's pending mark is cleared.
TEST_F(SchedCore, RemoteWakeListActivatesOnThisCpu)
{
	other.state = STATE_WAKING;
	other.wake_entry.type = WAKE_ENTRY_TYPE_TTWU;
	other.remote_wakeup = 1;
	rq->wake_pending = 1;
	unsigned int running = rq->nr_running;
	remote_wakeups_run((struct csd_record *)&other.wake_entry);
	EXPECT_EQ(other.state, STATE_RUNNING);
	EXPECT_EQ(other.queue_state, 1);
	EXPECT_EQ(rq->nr_running, running + 1);
	EXPECT_EQ(rq->wake_pending, 0u);
	remote_wakeups_run(nullptr);
	EXPECT_EQ(rq->nr_running, running + 1);
}

TEST_F(SchedCore, WakeWithOtherMaskChangesNothing)
{
	other.state = STATE_INTERRUPTIBLE;
	EXPECT_FALSE(task_wake_in_state(&other, STATE_UNINTERRUPTIBLE));
	EXPECT_EQ(other.state, STATE_INTERRUPTIBLE);
	EXPECT_EQ(other.queue_state, 0);
}

TEST_F(SchedCore, WakeOfStillQueuedTaskOnlyChangesState)
{
	activate(&other);
	other.state = STATE_INTERRUPTIBLE;
	unsigned int running = rq->nr_running;
	EXPECT_TRUE(wake_up_process(&other));
	EXPECT_EQ(other.state, STATE_RUNNING);
	EXPECT_EQ(rq->nr_running, running);
}

TEST_F(SchedCore, HeldStateMatchClearsItAlone)
{
	other.state = STATE_RTLOCK_WAIT;
	other.held_state = STATE_UNINTERRUPTIBLE;
	EXPECT_TRUE(wake_up_process(&other));
	EXPECT_EQ(other.held_state, STATE_RUNNING);
	EXPECT_EQ(other.state, STATE_RTLOCK_WAIT);
	EXPECT_EQ(other.queue_state, 0);
}

TEST_F(SchedCore, WakeOnIdleCpuRequestsReschedule)
{
	run_queue_lock(rq);
	task_dequeue(rq, &cur, QUEUE_NOCLOCK);
	run_queue_unlock(rq);
	cur.queue_state = 0;
	rq->curr = &idle;
	other.state = STATE_UNINTERRUPTIBLE;
	EXPECT_TRUE(wake_up_process(&other));
	EXPECT_TRUE(idle.thread_flags & THREAD_NEED_RESCHED);
}

TEST_F(SchedCore, WakeQueueTakesATaskOnceAndDropsItsReference)
{
	other.state = STATE_INTERRUPTIBLE;
	struct wake_queue_head a, b;
	wake_queue_init(&a);
	wake_queue_init(&b);
	EXPECT_TRUE(wake_queue_add(&a, &other));
	EXPECT_FALSE(wake_queue_add(&b, &other));
	EXPECT_EQ(refcount_read(&other.ref_count), 2);
	wake_queue_run(&a);
	wake_queue_run(&b);
	EXPECT_EQ(other.state, STATE_RUNNING);
	EXPECT_EQ(other.wake_node.next, nullptr);
	EXPECT_EQ(refcount_read(&other.ref_count), 1);
	EXPECT_EQ(fake_puts, 1);
}

TEST_F(SchedCore, ConsumingAddOfQueuedTaskDropsTheCallersReference)
{
	struct wake_queue_head a, b;
	wake_queue_init(&a);
	wake_queue_init(&b);
	EXPECT_TRUE(wake_queue_add(&a, &other));
	refcount_inc(&other.ref_count);
	wake_queue_add_consume(&b, &other);
	EXPECT_EQ(fake_puts, 1);
	EXPECT_EQ(b.first, WAKE_QUEUE_TAIL);
	wake_queue_run(&a);
}

// The blocking decision of one schedule call by the current task, with a second runnable task so
// that the pass switches.
struct BlockRow {
	const char *name;
	unsigned int state;
	unsigned long thread_flags;
	int queued_after;
	int uninterruptible_delta;
};

TEST_F(SchedCore, ScheduleBlockingRows)
{
	static const BlockRow rows[] = {
		{ "interruptible with a signal pending stays queued", STATE_INTERRUPTIBLE, THREAD_SIGNAL_PENDING, 1, 0 },
		{ "interruptible sleeps", STATE_INTERRUPTIBLE, 0, 0, 0 },
		{ "uninterruptible counts as load", STATE_UNINTERRUPTIBLE, THREAD_SIGNAL_PENDING, 0, 1 },
		{ "no-load uninterruptible does not", STATE_UNINTERRUPTIBLE | STATE_NOLOAD, 0, 0, 0 },
		{ "running stays queued", STATE_RUNNING, 0, 1, 0 },
	};
	for (const BlockRow &r : rows) {
		SetUp();
		activate(&other);
		int before = rq->nr_uninterruptible;
		u64 switches = rq->nr_switches;
		cur.state = r.state;
		cur.thread_flags = r.thread_flags;
		schedule();
		EXPECT_EQ(cur.queue_state, r.queued_after) << r.name;
		EXPECT_EQ(rq->nr_uninterruptible - before, r.uninterruptible_delta) << r.name;
		EXPECT_EQ(rq->curr, &other) << r.name;
		EXPECT_EQ(rq->nr_switches, switches + 1) << r.name;
		if (r.state == STATE_RUNNING)
			EXPECT_EQ(cur.nr_involuntary_switches, 1u) << r.name;
		else
			EXPECT_EQ(cur.nr_voluntary_switches, 1u) << r.name;
		EXPECT_EQ(preempt_count(), 0) << r.name;
	}
}

TEST_F(SchedCore, ScheduleWithNothingElseRunnableKeepsTheTask)
{
	u64 switches = rq->nr_switches;
	schedule();
	EXPECT_EQ(rq->curr, &cur);
	EXPECT_EQ(rq->nr_switches, switches);
}

TEST_F(SchedCore, SleepWithNothingRunnablePicksTheIdleTask)
{
	cur.state = STATE_UNINTERRUPTIBLE;
	schedule();
	EXPECT_EQ(rq->curr, &idle);
	EXPECT_EQ(rq->nr_running, 0u);
}

TEST_F(SchedCore, QueuedStopTaskIsPickedFirst)
{
	struct task_struct stop;
	task_init(&stop, &stop_sched_class, "stopper");
	rq->stop_task = &stop;
	activate(&other);
	activate(&stop);
	schedule();
	EXPECT_EQ(rq->curr, &stop);
	rq->stop_task = nullptr;
}

} // namespace
