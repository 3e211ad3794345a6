// Start-up cases of the scheduler core (test image, "boottest.run=sched"): switching between
// tasks, the wake-up rules, the sleep accounting, wake queues, the stop class, the idle loop,
// wait channels, task lifetime, preemption models, the FPU hand-over and the rare switch state;
// "sched-atomic" calls schedule with preemption disabled.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/desc.h>
#include <asm/io_bitmap.h>
#include <asm/msr.h>
#include <asm/segment.h>
#include <asm/processor.h>
#include <zantor/console.h>
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/irqflags.h>
#include <zantor/kernel.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>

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

static unsigned long pingpong_switches(struct task_struct *p)
{
	return p->nr_voluntary_switches + p->nr_involuntary_switches;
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
	// Each round both tasks give up the CPU at least once: by sleeping, or, when the wake-up of
	// the other preempts them, involuntarily.
	unsigned long before[2] = { pingpong_switches(pp.task[0]), pingpong_switches(pp.task[1]) };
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
	// A finished task may still be between its wake-up of this one and its final switch:
	// the references are dropped once both have switched away for good.
	for (int i = 0; i < 2; i++) {
		while (READ_ONCE(pp.task[i]->state) != STATE_DEAD || READ_ONCE(pp.task[i]->running_flag))
			schedule();
	}
	unsigned long grew[2] = { pingpong_switches(pp.task[0]) - before[0],
				  pingpong_switches(pp.task[1]) - before[1] };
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
		return boottest_fail(name, "switches grew by %lu and %lu", grew[0], grew[1]);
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

// Lets p run until it sleeps with its dequeue completed: the fair class keeps the CPU with the
// caller for its protected slice and may defer a sleeper's dequeue until the sleeper is picked.
static void wait_until_dequeued(struct task_struct *p)
{
	while (READ_ONCE(p->state) == STATE_RUNNING || READ_ONCE(p->running_flag) || READ_ONCE(p->queue_state))
		schedule();
}

static void case_wake_before_sleep(const char *name)
{
	set_current_state(STATE_INTERRUPTIBLE);
	wake_up_process(current);
	int queued = READ_ONCE(current->queue_state);
	unsigned int state = READ_ONCE(current->state);
	// Other runnable tasks may get the CPU in between, but the task itself must not sleep.
	unsigned long switches = current->nr_voluntary_switches;
	schedule();
	unsigned long after = current->nr_voluntary_switches;
	if (queued != 1 || state != STATE_RUNNING)
		return boottest_fail(name, "queue_state %d, state %#x after the early wake", queued, state);
	if (after != switches)
		return boottest_fail(name, "schedule slept (%lu voluntary switches)", after - switches);

	static struct sleeper s;
	s = { STATE_INTERRUPTIBLE, 0, 0, 0 };
	struct task_struct *p = spawn(sleeper_fn, &s, "sleeper");
	if (!p)
		return boottest_fail(name, "spawn failed");
	wait_until_dequeued(p);
	bool woke = task_wake_in_state(p, STATE_UNINTERRUPTIBLE);
	unsigned int pstate = READ_ONCE(p->state);
	// A sleeper whose dequeue the fair class deferred is still queued, but only as delayed.
	int pqueued = READ_ONCE(p->queue_state) && !READ_ONCE(p->se.delayed);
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

// Stays runnable, giving way at each pass, until *go is set; then sets *done and ends.
struct yielder {
	volatile int go;
	volatile int done;
};

static int yielder_fn(void *data)
{
	struct yielder *y = (struct yielder *)data;
	while (!y->go)
		schedule();
	y->done = 1;
	task_dead_schedule();
}

static void case_sleep_accounting(const char *name)
{
	// An interruptible sleeper with a signal pending stays queued, and still counts a voluntary
	// switch when another runnable task takes the CPU.
	// The fair class keeps the CPU with the caller until its protected slice ends: the other
	// task stays runnable until a pass has switched to it.
	static struct yielder y;
	y = {};
	struct task_struct *other = spawn(yielder_fn, &y, "other");
	if (!other)
		return boottest_fail(name, "spawn failed");
	unsigned long vol = current->nr_voluntary_switches;
	int queued = 1;
	for (int pass = 0; pass < 100000 && current->nr_voluntary_switches == vol; pass++) {
		__atomic_fetch_or(&current->thread_flags, THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
		set_current_state(STATE_INTERRUPTIBLE);
		schedule();
		__atomic_fetch_and(&current->thread_flags, ~THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
		if (current->queue_state != 1)
			queued = current->queue_state;
	}
	unsigned long grew = current->nr_voluntary_switches - vol;
	y.go = 1;
	wait_for_flag(&y.done);
	task_ref_put(other);
	if (queued != 1 || grew < 1)
		return boottest_fail(name, "queue_state %d, voluntary switches +%lu", queued, grew);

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
		wait_until_dequeued(p);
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
	// The woken sleeper may preempt at once and exit: read the count before it can run.
	preempt_disable();
	wake_queue_run(&a);
	wake_queue_run(&b);
	int after = refcount_read(&p->ref_count);
	preempt_enable();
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
	// The class changes only while the task sleeps (its dequeue may still be deferred).
	while (READ_ONCE(p->state) != STATE_INTERRUPTIBLE || READ_ONCE(p->running_flag) ||
	       (READ_ONCE(p->queue_state) && !READ_ONCE(p->se.delayed)))
		schedule();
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
	wait_until_dequeued(p);
	unsigned long sleeping = task_wait_channel(p);
	unsigned long running = task_wait_channel(current);
	sched_show_task(p);
	s.stop = 1;
	wake_up_process(p);
	wait_for_flag(&s.done);
	task_ref_put(p);
	unsigned long fn = (unsigned long)sleeper_fn;
	// A tick may preempt the caller right after the spawn: by the first read the new task may
	// already sleep in sleeper_fn, which is then what it reports.
	if ((queued && queued - fn >= 0x100) || running)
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
	while (READ_ONCE(p->state) != STATE_DEAD || READ_ONCE(p->running_flag))
		schedule();
	// The task has switched away for the last time: only our reference holds the record once
	// the callbacks that drop the others have run.
	rcu_barrier();
	int refs = refcount_read(&p->ref_count);
	void *stack = p->kernel_stack;
	task_ref_put(p);
	rcu_barrier();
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

// FPU: a kernel FPU section does SSE work and is closed to interrupt-level users; switches
// between kernel tasks leave the CPU's FPU owner and every reload bit alone; and this task (not a
// kernel thread: it owns an FPU record) gets its registers saved at switch-out and back on the
// way to user mode, skipping the load when this CPU still holds them.
struct fpu_probe {
	volatile int turn;
	volatile int rounds[2];
	volatile int changed;
	volatile int clobbered;
	struct task_struct *task[2];
	struct task_struct *waiter;
	struct fpu *owner;
	unsigned long reload[3];
};

static unsigned long fpu_reload_bit(const struct task_struct *p)
{
	return READ_ONCE(p->thread_flags) & THREAD_FPU_RELOAD;
}

static bool fpu_probe_unchanged(struct fpu_probe *fp)
{
	return fpu_owner_get() == fp->owner && fpu_reload_bit(fp->task[0]) == fp->reload[0] &&
	       fpu_reload_bit(fp->task[1]) == fp->reload[1] && fpu_reload_bit(fp->waiter) == fp->reload[2];
}

constexpr int FPU_PROBE_ROUNDS = 200;

struct fpu_pair_arg {
	struct fpu_probe *fp;
	int me;
};

static int fpu_pair_fn(void *data)
{
	struct fpu_pair_arg *a = (struct fpu_pair_arg *)data;
	struct fpu_probe *fp = a->fp;
	int me = a->me;

	for (int i = 0; i < FPU_PROBE_ROUNDS; i++) {
		for (;;) {
			set_current_state(STATE_INTERRUPTIBLE);
			if (fp->turn == me)
				break;
			schedule();
		}
		__set_current_state(STATE_RUNNING);
		if (!fpu_probe_unchanged(fp))
			fp->changed = 1;
		fp->rounds[me] = fp->rounds[me] + 1;
		fp->turn = 1 - me;
		wake_up_process(fp->task[1 - me]);
	}
	wake_up_process(fp->waiter);
	task_dead_schedule();
}

// A kernel thread's section that overwrites XMM0.
static int fpu_clobber_fn(void *data)
{
	struct fpu_probe *fp = (struct fpu_probe *)data;
	static const u32 junk[4] = { 0xdead0001, 0xdead0002, 0xdead0003, 0xdead0004 };

	kernel_fpu_begin_mask(KFPU_387 | KFPU_MXCSR);
	__asm__ __volatile__("movups %0, %%xmm0" : : "m"(junk));
	kernel_fpu_end();
	fp->clobbered = 1;
	wake_up_process(fp->waiter);
	task_dead_schedule();
}

static void xmm0_write(const u32 v[4])
{
	__asm__ __volatile__("movups %0, %%xmm0" : : "m"(*(const u32(*)[4])v));
}

static void xmm0_read(u32 v[4])
{
	__asm__ __volatile__("movups %%xmm0, %0" : "=m"(*(u32(*)[4])v));
}

// The way back to user mode, as the exit path will call it.
static void fpu_user_return(void)
{
	unsigned long flags;

	local_irq_save(flags);
	switch_fpu_return();
	local_irq_restore(flags);
}

static void fpu_lazy_restore_check(const char *name, struct fpu_probe *fp, bool *ok)
{
	static const u32 mine[4] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444 };
	u32 seen[4];

	*ok = false;
	// Other tasks may preempt this one at any time (each switch-out saves the registers and
	// sets the reload bit again): look at the state right after the return, preemption off.
	preempt_disable();
	fpu_user_return();
	unsigned long reload = fpu_reload_bit(current);
	struct fpu *owner = fpu_owner_get();
	xmm0_write(mine);
	preempt_enable();
	if (reload || owner != task_fpu(current))
		return boottest_fail(name, "after the user return: reload %#lx, owner %p", reload, owner);

	// Another task's FPU section while this one is switched out: the switch-out saved XMM0, the
	// section took the registers, so the return loads them from memory.
	fp->clobbered = 0;
	struct task_struct *k = spawn(fpu_clobber_fn, fp, "fpu-clobber");
	if (!k)
		return boottest_fail(name, "spawn failed");
	sleep_for_flag(&fp->clobbered);
	task_ref_put(k);
	if (!fpu_reload_bit(current))
		return boottest_fail(name, "switch-out left THREAD_FPU_RELOAD clear");
	fpu_user_return();
	xmm0_read(seen);
	if (memcmp(seen, mine, sizeof(seen)))
		return boottest_fail(name, "XMM0 %08x after the reload", seen[0]);

	// Out and back with no FPU user in between: the registers are still live, so the return
	// must not load the saved image (changed here on purpose).
	static volatile int other_done;
	other_done = 0;
	struct task_struct *o = spawn(spinner_fn, (void *)&other_done, "fpu-idle");
	if (!o)
		return boottest_fail(name, "spawn failed");
	wait_for_flag(&other_done);
	task_ref_put(o);
	if (!fpu_reload_bit(current))
		return boottest_fail(name, "second switch-out left THREAD_FPU_RELOAD clear");
	task_fpu(current)->own_state.image.fxsave.xmm_space[0] = 0x55555555;
	fpu_user_return();
	xmm0_read(seen);
	if (seen[0] != mine[0])
		return boottest_fail(name, "a live register set was loaded again (XMM0 %08x)", seen[0]);
	*ok = true;
}

static void case_fpu(const char *name)
{
	if (!boot_cpu_has(X86_FEATURE_SSE) || !boot_cpu_has(X86_FEATURE_FXSR)) {
		_printk("ok - %s # skipped: no SSE\n", name);
		return;
	}
	bool before = irq_fpu_usable();
	kernel_fpu_begin_mask(KFPU_387 | KFPU_MXCSR);
	bool inside = irq_fpu_usable();
	// Single-precision bit patterns: 2.5 * 4.0 = 10.0.
	u32 a = 0x40200000, b = 0x40800000, product = 0;
	__asm__ __volatile__("movss %1, %%xmm1\n\tmulss %2, %%xmm1\n\tmovss %%xmm1, %0"
			     : "=m"(product) : "m"(a), "m"(b));
	kernel_fpu_end();
	if (!before || inside || !irq_fpu_usable())
		return boottest_fail(name, "irq_fpu_usable %d before, %d inside, %d after", before, inside,
				     irq_fpu_usable());
	if (product != 0x41200000)
		return boottest_fail(name, "SSE product %#x", product);

	static struct fpu_probe fp;
	static struct fpu_pair_arg args[2];
	fp = {};
	fp.waiter = current;
	fp.turn = -1;
	for (int i = 0; i < 2; i++) {
		args[i] = { &fp, i };
		fp.task[i] = spawn(fpu_pair_fn, &args[i], i ? "fpu-b" : "fpu-a");
		if (!fp.task[i])
			return boottest_fail(name, "spawn failed");
	}
	// This task's own switch-out (it is no kernel thread) may set its bit: let it happen first.
	let_others_run();
	fp.owner = fpu_owner_get();
	fp.reload[0] = fpu_reload_bit(fp.task[0]);
	fp.reload[1] = fpu_reload_bit(fp.task[1]);
	fp.reload[2] = fpu_reload_bit(current);
	fp.turn = 0;
	wake_up_process(fp.task[0]);
	for (;;) {
		set_current_state(STATE_UNINTERRUPTIBLE);
		if (fp.rounds[0] == FPU_PROBE_ROUNDS && fp.rounds[1] == FPU_PROBE_ROUNDS)
			break;
		schedule();
	}
	__set_current_state(STATE_RUNNING);
	let_others_run();
	task_ref_put(fp.task[0]);
	task_ref_put(fp.task[1]);
	if (fp.changed || !fpu_probe_unchanged(&fp))
		return boottest_fail(name, "a switch between kernel tasks changed the FPU owner or a reload bit");

	if (current->task_flags & TF_KTHREAD) {
		_printk("ok - %s # lazy restore skipped: the runner is a kernel thread\n", name);
		return;
	}
	bool ok;
	fpu_lazy_restore_check(name, &fp, &ok);
	if (ok)
		boottest_pass(name);
}

// Rare switch state: a task with THREAD_TSC_SIGSEGV runs with CR4.TSD set and the next task
// without; an outgoing task with THREAD_IO_BITMAP leaves no port open behind it. And the
// mitigation thunk keeps the registers the C convention lets a callee clobber.
struct switch_probe {
	volatile int cr4_tsd;
	volatile int done;
	unsigned int flag;
	struct task_struct *waiter;
	volatile int flagged;
	volatile int go;
};

static int switch_flag_fn(void *data)
{
	struct switch_probe *sp = (struct switch_probe *)data;

	__atomic_fetch_or(&current->thread_flags, sp->flag, __ATOMIC_SEQ_CST);
	sp->flagged = 1;
	// Out and back in before going on (the case sees `flagged` only once this task is off the
	// CPU), so that the flag takes part in a switch both ways.
	sleep_for_flag(&sp->go);
	sp->cr4_tsd = !!(cr4_read_shadow() & X86_CR4_TSD);
	// The flag stays to the end: the last switch away from this task undoes its state.
	sp->done = 1;
	task_dead_schedule();
}

static int mitigation_calls;
static void mitigation_count(void)
{
	mitigation_calls++;
}

extern "C" void mitigation_call_thunk(void);
extern "C" void (*mitigation_routine)(void);

// The way to user mode installs the current task's I/O bitmap: none, all ports (emulated
// IOPL 3), or the task's record, copied only when its sequence differs from the TSS's.
static const char *io_bitmap_refresh_check(struct tss_struct *tss)
{
	static struct io_bitmap_record iobm;
	struct task_struct *curr = current;
	const char *why = nullptr;

	preempt_disable();
	u64 seq = tss->io_bitmap.prev_sequence;
	iobm.seq_number = seq + 1;
	iobm.bytes_used = 2;
	memset(iobm.port_bits, 0xff, sizeof(iobm.port_bits));
	iobm.port_bits[0] = ~0x3ul;  // ports 0 and 1 allowed
	curr->thread.io_bitmap_ref = &iobm;
	__atomic_fetch_or(&curr->thread_flags, THREAD_IO_BITMAP, __ATOMIC_SEQ_CST);

	curr->thread.emulated_iopl = 3;
	tss_io_bitmap_refresh();
	if (tss->x86_tss.io_bitmap_base != IO_BITMAP_OFFSET_VALID_ALL)
		why = "emulated IOPL 3 does not select the all-ports bitmap";
	curr->thread.emulated_iopl = 0;
	tss_io_bitmap_refresh();
	if (!why && (tss->x86_tss.io_bitmap_base != IO_BITMAP_OFFSET_VALID_MAP ||
		     tss->io_bitmap.bitmap[0] != 0xfc || tss->io_bitmap.prev_sequence != seq + 1 ||
		     tss->io_bitmap.prev_max != 2))
		why = "the task's bitmap was not installed";
	// The same sequence again: nothing is copied.
	tss->io_bitmap.bitmap[0] = 0x5a;
	tss_io_bitmap_refresh();
	if (!why && tss->io_bitmap.bitmap[0] != 0x5a)
		why = "an unchanged bitmap was copied again";
	tss->io_bitmap.bitmap[0] = 0xff;
	tss->io_bitmap.bitmap[1] = 0xff;

	__atomic_fetch_and(&curr->thread_flags, ~THREAD_IO_BITMAP, __ATOMIC_SEQ_CST);
	curr->thread.io_bitmap_ref = nullptr;
	tss_io_bitmap_refresh();
	if (!why && tss->x86_tss.io_bitmap_base != IO_BITMAP_OFFSET_INVALID)
		why = "a task without a bitmap left ports open";
	preempt_enable();
	return why;
}

static void case_switch_state(const char *name)
{
	static struct switch_probe sp;
	sp = { 0, 0, THREAD_TSC_SIGSEGV, current, 0, 0 };
	struct task_struct *p = spawn(switch_flag_fn, &sp, "switch-tsd");
	if (!p)
		return boottest_fail(name, "spawn failed");
	wait_for_flag(&sp.flagged);
	sp.go = 1;
	wake_up_process(p);
	wait_for_flag(&sp.done);
	let_others_run();
	task_ref_put(p);
	bool tsd_after = cr4_read_shadow() & X86_CR4_TSD;
	if (!sp.cr4_tsd || tsd_after)
		return boottest_fail(name, "CR4.TSD %d in the flagged task, %d after it", sp.cr4_tsd, tsd_after);

	struct tss_struct *tss = cpu_entry_tss(raw_smp_processor_id());
	u16 base = tss->x86_tss.io_bitmap_base;
	sp = { 0, 0, THREAD_IO_BITMAP, current, 0, 0 };
	p = spawn(switch_flag_fn, &sp, "switch-iobm");
	if (!p)
		return boottest_fail(name, "spawn failed");
	// Pretend the flagged task went to user mode with a bitmap installed.
	wait_for_flag(&sp.flagged);
	tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_VALID_MAP;
	sp.go = 1;
	wake_up_process(p);
	wait_for_flag(&sp.done);
	let_others_run();
	task_ref_put(p);
	u16 left = tss->x86_tss.io_bitmap_base;
	tss->x86_tss.io_bitmap_base = base;
	if (left != IO_BITMAP_OFFSET_INVALID)
		return boottest_fail(name, "I/O-map base %#x after a bitmap task left", left);
	const char *why = io_bitmap_refresh_check(tss);
	tss->x86_tss.io_bitmap_base = base;
	if (why)
		return boottest_fail(name, "I/O bitmap refresh: %s", why);

	// Every switch programs SYSENTER_CS from the incoming task: the idle task's must be the
	// kernel's code selector too.
	u64 sysenter_cs = 0;
	if (rdmsr_safe(MSR_IA32_SYSENTER_CS, &sysenter_cs) || sysenter_cs != KERNEL_CS ||
	    cpu_idle_task(0)->thread.sysenter_selector != KERNEL_CS)
		return boottest_fail(name, "SYSENTER_CS %#llx, idle task's selector %#lx", sysenter_cs,
				     cpu_idle_task(0)->thread.sysenter_selector);

	u32 in[3] = { 0x1234, 0x5678, 0x9abc }, out[3];
	void (*saved)(void) = mitigation_routine;
	mitigation_routine = mitigation_count;
	mitigation_calls = 0;
	__asm__ __volatile__("call mitigation_call_thunk"
			     : "=a"(out[0]), "=c"(out[1]), "=d"(out[2])
			     : "a"(in[0]), "c"(in[1]), "d"(in[2])
			     : "memory", "cc");
	mitigation_routine = saved;
	if (mitigation_calls != 1 || memcmp(in, out, sizeof(in)))
		return boottest_fail(name, "thunk: %d calls, eax %#x ecx %#x edx %#x", mitigation_calls, out[0],
				     out[1], out[2]);
	boottest_pass(name);
}

// The dump by state: a capture console counts the dump lines of three sleepers, one
// uninterruptible, one idle-type (uninterruptible and no-load) and one interruptible.
struct dump_capture {
	int seen[3];
	char letter[3];
};
static struct dump_capture dump_capture;
static const char *const dump_names[3] = { "task:dump-d ", "task:dump-i ", "task:dump-s " };

static void dump_capture_write(struct console_driver *, const char *text, unsigned int len)
{
	for (int t = 0; t < 3; t++) {
		unsigned int n = strlen(dump_names[t]);
		for (unsigned int i = 0; i + n <= len; i++) {
			if (memcmp(text + i, dump_names[t], n))
				continue;
			dump_capture.seen[t]++;
			const char *st = text + i + n;
			const char *end = text + len;
			while (st + 6 < end && memcmp(st, "state:", 6))
				st++;
			dump_capture.letter[t] = st + 6 < end ? st[6] : '?';
			break;
		}
	}
}

static struct console_driver dump_console = { .name = "schedcap", .index = -1, .write = dump_capture_write };

static void dump_run(unsigned int filter, int seen[3], char letter[3])
{
	dump_capture = {};
	// Enabled whatever "console=" chose, and fed every level the dump prints at.
	dump_console.flags = CON_ENABLED;
	int loglevel = console_loglevel;
	console_loglevel = 15;
	register_console(&dump_console);
	task_states_dump(filter);
	(void)unregister_console(&dump_console);
	console_loglevel = loglevel;
	for (int t = 0; t < 3; t++) {
		seen[t] = dump_capture.seen[t];
		letter[t] = dump_capture.letter[t];
	}
}

static void case_task_states_dump(const char *name)
{
	static struct sleeper s[3];
	static const unsigned int states[3] = { STATE_UNINTERRUPTIBLE, STATE_IDLE, STATE_INTERRUPTIBLE };
	struct task_struct *p[3] = {};

	for (int t = 0; t < 3; t++) {
		s[t] = { states[t], 0, 0, 0 };
		p[t] = spawn(sleeper_fn, &s[t], dump_names[t] + 5);
	}
	// Every name fits the 15 characters the dump prints: cut the trailing blank.
	for (int t = 0; t < 3; t++) {
		if (p[t])
			p[t]->comm[6] = 0;
	}
	let_others_run();
	int unint[3] = {}, all[3] = {};
	char unint_letter[3] = {}, all_letter[3] = {};
	if (p[0] && p[1] && p[2]) {
		dump_run(STATE_UNINTERRUPTIBLE, unint, unint_letter);
		dump_run(0, all, all_letter);
	}
	for (int t = 0; t < 3; t++) {
		if (!p[t])
			continue;
		s[t].stop = 1;
		wake_up_process(p[t]);
		wait_for_flag(&s[t].done);
		task_ref_put(p[t]);
	}
	if (!p[0] || !p[1] || !p[2])
		return boottest_fail(name, "spawn failed");
	if (unint[0] != 1 || unint[1] || unint[2] || unint_letter[0] != 'D')
		return boottest_fail(name, "uninterruptible filter: D %d (%c), I %d, S %d", unint[0], unint_letter[0],
				     unint[1], unint[2]);
	if (all[0] != 1 || all[1] != 1 || all[2] != 1 || all_letter[1] != 'I' || all_letter[2] != 'S')
		return boottest_fail(name, "no filter: D %d, I %d (%c), S %d (%c)", all[0], all[1], all_letter[1],
				     all[2], all_letter[2]);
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
	case_fpu("sched/fpu");
	case_switch_state("sched/switch-state");
	case_task_states_dump("sched/task-states-dump");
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
