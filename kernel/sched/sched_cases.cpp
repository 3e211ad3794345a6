// Start-up cases of the scheduler core (test image, "boottest.run=sched"): switching between
// tasks, the wake-up rules, the sleep accounting, wake queues, the stop class, the idle loop,
// wait channels and task lifetime; "sched-atomic" calls schedule with preemption disabled.
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/irqflags.h>
#include <zantor/kernel.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/spinlock.h>

#include "../../arch/x86/kernel/fpu/fpu.h"
#include "../boottest/boottest.h"
#include "sched.h"

// Hands the CPU round to the other runnable tasks until *flag is set.
static void wait_for_flag(volatile int *flag)
{
	while (!*flag)
		schedule();
}

// Sleeps until *flag is set; whoever sets it wakes the caller.
static void sleep_for_flag(volatile int *flag)
{
	for (;;) {
		set_current_state(STATE_UNINTERRUPTIBLE);
		if (*flag)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
}

static struct task_struct *spawn(int (*fn)(void *), void *arg, const char *name)
{
	struct task_struct *p = task_spawn_ref(fn, arg, name, 0, true);
	return IS_ERR(p) ? nullptr : p;
}

// Ping-pong: two tasks hand a turn back and forth.
constexpr int PINGPONG_ROUNDS = 100000;

struct pingpong {
	volatile int turn;
	int count[2];
	volatile int done;
	struct task_struct *task[2];
	struct task_struct *waiter;
};

struct pingpong_arg {
	struct pingpong *pp;
	int me;
};

static int pingpong_fn(void *data)
{
	struct pingpong_arg *a = (struct pingpong_arg *)data;
	struct pingpong *pp = a->pp;
	int me = a->me;

	for (int i = 0; i < PINGPONG_ROUNDS; i++) {
		for (;;) {
			set_current_state(STATE_INTERRUPTIBLE);
			if (pp->turn == me)
				break;
			schedule();
		}
		__set_current_state(STATE_RUNNING);
		pp->count[me]++;
		pp->turn = 1 - me;
		wake_up_process(pp->task[1 - me]);
	}
	__atomic_fetch_add(&pp->done, 1, __ATOMIC_SEQ_CST);
	wake_up_process(pp->waiter);
	task_dead_schedule();
}

static void case_pingpong(const char *name)
{
	static struct pingpong pp;
	static struct pingpong_arg args[2];

	pp = {};
	pp.turn = -1;
	pp.waiter = current;
	for (int i = 0; i < 2; i++) {
		args[i] = { &pp, i };
		pp.task[i] = spawn(pingpong_fn, &args[i], i ? "pong" : "ping");
		if (!pp.task[i])
			return boottest_fail(name, "spawn failed");
	}
	unsigned long before[2] = { pp.task[0]->nr_voluntary_switches, pp.task[1]->nr_voluntary_switches };
	// Switches between kernel tasks touch no FPU state.
	struct fpu *owner = fpu_owner_get();
	unsigned long reload[3] = { pp.task[0]->thread_flags & THREAD_FPU_RELOAD,
				    pp.task[1]->thread_flags & THREAD_FPU_RELOAD, current->thread_flags & THREAD_FPU_RELOAD };
	pp.turn = 0;
	wake_up_process(pp.task[0]);
	for (;;) {
		set_current_state(STATE_UNINTERRUPTIBLE);
		if (pp.done == 2)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	unsigned long grew[2] = { pp.task[0]->nr_voluntary_switches - before[0],
				  pp.task[1]->nr_voluntary_switches - before[1] };
	bool fpu_same = fpu_owner_get() == owner &&
			(pp.task[0]->thread_flags & THREAD_FPU_RELOAD) == reload[0] &&
			(pp.task[1]->thread_flags & THREAD_FPU_RELOAD) == reload[1] &&
			(current->thread_flags & THREAD_FPU_RELOAD) == reload[2];
	task_ref_put(pp.task[0]);
	task_ref_put(pp.task[1]);
	if (!fpu_same)
		return boottest_fail(name, "a switch between kernel tasks changed the FPU owner or a reload bit");
	if (pp.count[0] != PINGPONG_ROUNDS || pp.count[1] != PINGPONG_ROUNDS)
		return boottest_fail(name, "counts %d and %d", pp.count[0], pp.count[1]);
	if (grew[0] < PINGPONG_ROUNDS || grew[1] < PINGPONG_ROUNDS)
		return boottest_fail(name, "voluntary switches grew by %lu and %lu", grew[0], grew[1]);
	boottest_pass(name);
}

// A sleeper parked in a state of the caller's choice until told to stop.
struct sleeper {
	unsigned int state;
	volatile int stop;
	volatile int sleeping;
	volatile int done;
};

static int sleeper_fn(void *data)
{
	struct sleeper *s = (struct sleeper *)data;

	for (;;) {
		set_current_state(s->state);
		if (s->stop)
			break;
		s->sleeping = 1;
		schedule();
		s->sleeping = 0;
	}
	__set_current_state(STATE_RUNNING);
	s->done = 1;
	task_dead_schedule();
}

// Lets every other runnable task run until it sleeps again.
static void let_others_run(void)
{
	for (int i = 0; i < 4; i++)
		schedule();
}

static void case_wake_before_sleep(const char *name)
{
	struct run_queue *rq = this_rq();

	set_current_state(STATE_INTERRUPTIBLE);
	wake_up_process(current);
	int queued = READ_ONCE(current->queue_state);
	unsigned int state = READ_ONCE(current->state);
	u64 switches = rq->nr_switches;
	schedule();
	u64 after = rq->nr_switches;
	if (queued != 1 || state != STATE_RUNNING)
		return boottest_fail(name, "queue_state %d, state %#x after the early wake", queued, state);
	if (after != switches)
		return boottest_fail(name, "schedule switched (%llu switches)", after - switches);

	static struct sleeper s;
	s = { STATE_INTERRUPTIBLE, 0, 0, 0 };
	struct task_struct *p = spawn(sleeper_fn, &s, "sleeper");
	if (!p)
		return boottest_fail(name, "spawn failed");
	let_others_run();
	bool woke = task_wake_in_state(p, STATE_UNINTERRUPTIBLE);
	unsigned int pstate = READ_ONCE(p->state);
	int pqueued = READ_ONCE(p->queue_state);
	s.stop = 1;
	wake_up_process(p);
	wait_for_flag(&s.done);
	task_ref_put(p);
	if (woke || pstate != STATE_INTERRUPTIBLE || pqueued != 0)
		return boottest_fail(name, "mismatched wake returned %d, state %#x, queued %d", woke, pstate, pqueued);
	boottest_pass(name);
}

static int spinner_fn(void *data)
{
	volatile int *done = (volatile int *)data;
	*done = 1;
	task_dead_schedule();
}

static void case_sleep_accounting(const char *name)
{
	// An interruptible sleeper with a signal pending stays queued, and still counts a voluntary
	// switch when another runnable task takes the CPU.
	static volatile int other_done;
	other_done = 0;
	struct task_struct *other = spawn(spinner_fn, (void *)&other_done, "other");
	if (!other)
		return boottest_fail(name, "spawn failed");
	unsigned long vol = current->nr_voluntary_switches;
	__atomic_fetch_or(&current->thread_flags, THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	set_current_state(STATE_INTERRUPTIBLE);
	schedule();
	__atomic_fetch_and(&current->thread_flags, ~THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	int queued = current->queue_state;
	unsigned long grew = current->nr_voluntary_switches - vol;
	wait_for_flag(&other_done);
	task_ref_put(other);
	if (queued != 1 || grew < 1 || !other_done)
		return boottest_fail(name, "queue_state %d, voluntary switches +%lu, other ran %d", queued, grew, other_done);

	// STATE_UNINTERRUPTIBLE | STATE_NOLOAD leaves nr_uninterruptible alone; plain raises it.
	struct run_queue *rq = this_rq();
	static const unsigned int states[2] = { STATE_UNINTERRUPTIBLE | STATE_NOLOAD, STATE_UNINTERRUPTIBLE };
	static const int expect[2] = { 0, 1 };
	for (int i = 0; i < 2; i++) {
		static struct sleeper s;
		s = { states[i], 0, 0, 0 };
		int before = rq->nr_uninterruptible;
		struct task_struct *p = spawn(sleeper_fn, &s, "sleeper");
		if (!p)
			return boottest_fail(name, "spawn failed");
		let_others_run();
		int delta = rq->nr_uninterruptible - before;
		s.stop = 1;
		wake_up_process(p);
		wait_for_flag(&s.done);
		task_ref_put(p);
		if (!s.sleeping && delta != expect[i])
			return boottest_fail(name, "state %#x: nr_uninterruptible moved by %d", states[i], delta);
		if (rq->nr_uninterruptible != before)
			return boottest_fail(name, "state %#x: nr_uninterruptible not restored", states[i]);
	}
	boottest_pass(name);
}

static void case_counts(const char *name)
{
	static DEFINE_RAW_SPINLOCK(lock);
	int before = preempt_count();
	unsigned long flags;

	for (int i = 0; i < 1000; i++) {
		raw_spin_lock(&lock);
		raw_spin_unlock(&lock);
		raw_spin_lock_irq(&lock);
		raw_spin_unlock_irq(&lock);
		raw_spin_lock_irqsave(&lock, flags);
		raw_spin_unlock_irqrestore(&lock, flags);
	}
	raw_spin_lock_bh(&lock);
	int bh = preempt_count() - before;
	raw_spin_unlock_bh(&lock);
	if (preempt_count() != before || bh != 0x201)
		return boottest_fail(name, "count %#x (was %#x), _bh moved it by %#x", preempt_count(), before, bh);
	raw_spin_lock_irqsave(&lock, flags);
	raw_spin_unlock_irqrestore(&lock, flags & ~0x200ul);
	bool off = irqs_disabled();
	local_irq_enable();
	if (!off)
		return boottest_fail(name, "unlock with IF clear in the saved flags enabled interrupts");
	boottest_pass(name);
}

static void case_wake_queues(const char *name)
{
	static struct sleeper s;
	s = { STATE_INTERRUPTIBLE, 0, 0, 0 };
	struct task_struct *p = spawn(sleeper_fn, &s, "sleeper");
	if (!p)
		return boottest_fail(name, "spawn failed");
	let_others_run();
	int refs = refcount_read(&p->ref_count);
	struct wake_queue_head a, b;
	wake_queue_init(&a);
	wake_queue_init(&b);
	bool first = wake_queue_add(&a, p);
	bool second = wake_queue_add(&b, p);
	s.stop = 1;
	unsigned long vol = p->nr_voluntary_switches;
	wake_queue_run(&a);
	wake_queue_run(&b);
	int after = refcount_read(&p->ref_count);
	wait_for_flag(&s.done);
	unsigned long runs = p->delay_info.run_count;
	(void)vol;
	task_ref_put(p);
	if (!first || second)
		return boottest_fail(name, "adds returned %d and %d", first, second);
	if (after != refs)
		return boottest_fail(name, "ref_count %d, started at %d", after, refs);
	(void)runs;
	boottest_pass(name);
}

struct stop_case {
	volatile int ran;
	volatile int go;
};

static int stop_fn(void *data)
{
	struct stop_case *sc = (struct stop_case *)data;

	// Sleep until the waker installs us as the stop task and wakes us, then for good.
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (sc->go)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	sc->ran = 1;
	set_current_state(STATE_UNINTERRUPTIBLE);
	schedule();
	return 0;
}

static void case_stop_class(const char *name)
{
	static struct stop_case sc;
	sc = {};
	struct task_struct *p = spawn(stop_fn, &sc, "stopper");
	if (!p)
		return boottest_fail(name, "spawn failed");
	let_others_run();
	stop_task_set(0, p);
	sc.go = 1;
	wake_up_process(p);
	int ran = sc.ran;
	let_others_run();
	// The stopper sleeps for good: unhook it (the real-time class it would return to comes later).
	cpu_rq(0)->stop_task = nullptr;
	if (!ran)
		return boottest_fail(name, "the waker resumed before the stop task ran");
	boottest_pass(name);
}

struct idle_probe {
	struct hrtimer_entry timer;
	struct task_struct *task;
	volatile int fired;
	int retries;
	int idle;
	int polling;
};

static enum hrtimer_restart idle_probe_fn(struct hrtimer_entry *timer)
{
	struct idle_probe *ip = container_of(timer, struct idle_probe, timer);

	// Look again a millisecond later while the test task has not gone to sleep yet.
	if (READ_ONCE(ip->task->queue_state) && ++ip->retries < 100) {
		hrtimer_forward(timer, timer->node.expires, 1000000);
		return HRTIMER_RESTART;
	}
	ip->idle = cpu_is_idle(0);
	ip->polling = !!(READ_ONCE(cpu_idle_task(0)->thread_flags) & THREAD_POLLING);
	ip->fired = 1;
	wake_up_process(ip->task);
	return HRTIMER_NORESTART;
}

static void idle_probe_run(struct idle_probe *ip)
{
	*ip = {};
	ip->task = current;
	hrtimer_setup(&ip->timer, idle_probe_fn, CLOCK_MONOTONIC, HRTIMER_REL | HRTIMER_HARD);
	hrtimer_start(&ip->timer, 2000000, HRTIMER_REL | HRTIMER_HARD);
	sleep_for_flag(&ip->fired);
}

static void case_idle(const char *name)
{
	static struct idle_probe ip;

	idle_probe_run(&ip);
	if (!ip.idle)
		return boottest_fail(name, "cpu_is_idle(0) false while the only task slept");
	idle_force_poll_adjust(true);
	idle_probe_run(&ip);
	idle_force_poll_adjust(false);
	if (!ip.polling)
		return boottest_fail(name, "idle task not polling under forced polling");
	boottest_pass(name);
}

static void case_wait_channel(const char *name)
{
	static struct sleeper s;
	s = { STATE_INTERRUPTIBLE, 0, 0, 0 };
	struct task_struct *p = spawn(sleeper_fn, &s, "sleeper");
	if (!p)
		return boottest_fail(name, "spawn failed");
	unsigned long queued = task_wait_channel(p);
	let_others_run();
	unsigned long sleeping = task_wait_channel(p);
	unsigned long running = task_wait_channel(current);
	sched_show_task(p);
	s.stop = 1;
	wake_up_process(p);
	wait_for_flag(&s.done);
	task_ref_put(p);
	unsigned long fn = (unsigned long)sleeper_fn;
	if (queued || running)
		return boottest_fail(name, "queued %#lx, current %#lx: expected 0", queued, running);
	if (sleeping - fn >= 0x100)
		return boottest_fail(name, "sleeping task's channel %#lx outside sleeper_fn %#lx", sleeping, fn);
	boottest_pass(name);
}

static int quick_fn(void *data)
{
	*(volatile int *)data = 1;
	task_dead_schedule();
}

static void case_lifetime(const char *name)
{
	static volatile int done;
	done = 0;
	struct task_struct *p = spawn(quick_fn, (void *)&done, "quick");
	if (!p)
		return boottest_fail(name, "spawn failed");
	wait_for_flag(&done);
	let_others_run();
	// The task has switched away for the last time: only our reference holds the record.
	synchronize_rcu();
	int refs = refcount_read(&p->ref_count);
	void *stack = p->kernel_stack;
	task_ref_put(p);
	synchronize_rcu();
	if (refs != 1 || stack)
		return boottest_fail(name, "after the end: ref_count %d, stack %p", refs, stack);
	boottest_pass(name);
}


// Preemption models switched at run time: a spinning task S (this one) and a task W that an
// hrtimer wakes. Full: the timer interrupt's return preempts S, so W has run before S's first
// pass after the wake-up, with no rescheduling point in the loop. Voluntary: W runs at S's
// might_resched point. None: might_resched does nothing and W runs only when S calls
// __cond_resched, which returns 1.
struct model_probe {
	struct hrtimer_entry timer;
	struct task_struct *w;
	volatile int woken;
	volatile int w_ran;
	volatile int stop;
};

static int model_w_fn(void *data)
{
	struct model_probe *mp = (struct model_probe *)data;

	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (mp->stop)
			break;
		if (mp->woken)
			mp->w_ran = 1;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	mp->w_ran = 2;
	task_dead_schedule();
}

static enum hrtimer_restart model_timer_fn(struct hrtimer_entry *timer)
{
	struct model_probe *mp = container_of(timer, struct model_probe, timer);

	mp->woken = 1;
	wake_up_process(mp->w);
	return HRTIMER_NORESTART;
}

// Spins until the timer woke W, then calls point() until W ran or the pass limit is reached;
// returns the number of calls it took (0: W never ran).
static int model_spin(struct model_probe *mp, int (*point)(void), int limit)
{
	mp->woken = 0;
	mp->w_ran = 0;
	hrtimer_setup(&mp->timer, model_timer_fn, CLOCK_MONOTONIC, HRTIMER_REL | HRTIMER_HARD);
	hrtimer_start(&mp->timer, 1000000, HRTIMER_REL | HRTIMER_HARD);
	while (!mp->woken)
		cpu_relax();
	for (int i = 1; i <= limit; i++) {
		point();
		if (mp->w_ran)
			return i;
	}
	return 0;
}

static int no_point(void)
{
	return 0;
}

static int cond_resched_point(void)
{
	return __cond_resched();
}

static void case_preempt_models(const char *name)
{
	static struct model_probe mp;
	int model = preempt_model_current;

	mp = {};
	mp.w = spawn(model_w_fn, &mp, "model-w");
	if (!mp.w)
		return boottest_fail(name, "spawn failed");
	let_others_run();

	preempt_model_set(PREEMPT_MODEL_FULL);
	int full = model_spin(&mp, no_point, 1);
	preempt_model_set(PREEMPT_MODEL_VOLUNTARY);
	int voluntary = model_spin(&mp, might_resched, 10);
	preempt_model_set(PREEMPT_MODEL_NONE);
	int none = model_spin(&mp, might_resched, 1000);
	int cond = none ? 0 : model_spin(&mp, cond_resched_point, 1);
	int cond_call = none ? 0 : model_spin(&mp, cond_resched, 1);
	mp.w_ran = 0;
	preempt_disable();
	int in_section = __cond_resched();
	preempt_enable();
	preempt_model_set(model);

	mp.stop = 1;
	wake_up_process(mp.w);
	while (mp.w_ran != 2)
		schedule();
	task_ref_put(mp.w);
	if (full != 1)
		return boottest_fail(name, "full: W had not run when S saw the wake-up (%d)", full);
	if (voluntary != 1)
		return boottest_fail(name, "voluntary: W ran after %d might_resched calls", voluntary);
	if (none)
		return boottest_fail(name, "none: W ran at might_resched call %d", none);
	if (cond != 1)
		return boottest_fail(name, "none: W did not run at __cond_resched (%d)", cond);
	if (cond_call != 1)
		return boottest_fail(name, "none: W did not run at cond_resched (%d)", cond_call);
	if (in_section)
		return boottest_fail(name, "__cond_resched returned %d inside a preempt-disabled section", in_section);
	boottest_pass(name);
}

static void boottest_sched(const char *)
{
	case_pingpong("sched/ping-pong");
	case_wake_before_sleep("sched/wake-before-sleep");
	case_sleep_accounting("sched/sleep-accounting");
	case_counts("sched/counts");
	case_wake_queues("sched/wake-queues");
	case_stop_class("sched/stop-class");
	case_idle("sched/idle");
	case_wait_channel("sched/task-wait-channel");
	case_lifetime("sched/lifetime");
	case_preempt_models("sched/preempt-models");
}
BOOTTEST_CASE(sched, "sched", boottest_sched, 0);

static void boottest_sched_atomic(const char *name)
{
	int before = preempt_count();
	preempt_disable();
	// The report repairs the count: the level taken here is gone when schedule returns.
	schedule();
	if (preempt_count() != before)
		return boottest_fail(name, "count %#x after the report, %#x before", preempt_count(), before);
	boottest_pass(name);
}
// Reports a BUG line: "all" leaves it out like the fatal cases.
BOOTTEST_CASE(sched_atomic, "sched-atomic", boottest_sched_atomic, 1);
