// Start-up cases of the sleeping primitives (test image, "boottest.run=wait"): completions,
// timed sleeps, bit and variable waits and the wait-event sleeps, on one CPU, with a fixture
// that sets a task's signal bits the way the signal code will. "wait-reports" makes the misuse
// reports of the timed sleeps (a negative time-out, a range whose maximum is below its minimum).
#include <zantor/completion.h>
#include <zantor/delay.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/timer.h>
#include <zantor/wait.h>
#include <zantor/wait_bit.h>

#include "../boottest/boottest.h"

static struct task_struct *spawn(int (*fn)(void *), void *arg, const char *name)
{
	struct task_struct *p = task_spawn_ref(fn, arg, name, 0, true);
	return IS_ERR(p) ? nullptr : p;
}

static void let_others_run(void)
{
	for (int i = 0; i < 4; i++)
		schedule();
}

// Runs the other tasks until p sleeps in state.
static void run_until_asleep(struct task_struct *p, unsigned int state)
{
	while (READ_ONCE(p->state) != state)
		schedule();
}

// Signal bits as the signal code sets them: the pending flag, and SIGKILL in the private set.
static void signal_fixture_set(bool sigkill)
{
	__atomic_fetch_or(&current->thread_flags, THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	if (sigkill)
		sigset_add(&current->private_pending.set, SIGKILL);
}

static void signal_fixture_clear(void)
{
	__atomic_fetch_and(&current->thread_flags, ~THREAD_SIGNAL_PENDING, __ATOMIC_SEQ_CST);
	sigset_del(&current->private_pending.set, SIGKILL);
}

// A wheel timer that wakes a task.
struct waker_timer {
	struct timer_entry timer;
	struct task_struct *task;
};

static void waker_timer_fn(struct timer_entry *t)
{
	(void)wake_up_process(container_of(t, struct waker_timer, timer)->task);
}

static void waker_timer_arm(struct waker_timer *w, unsigned long delay)
{
	timer_setup(&w->timer, waker_timer_fn, 0);
	w->task = current;
	w->timer.expires = jiffies + delay;
	add_timer(&w->timer);
}

// Completions.
constexpr int PINGPONG_ROUNDS = 100000;

struct completion_pair {
	struct completion_event ping, pong;
	volatile int done;
};

static int pong_fn(void *data)
{
	struct completion_pair *cp = (struct completion_pair *)data;

	for (int i = 0; i < PINGPONG_ROUNDS; i++) {
		wait_for_completion(&cp->ping);
		complete(&cp->pong);
	}
	cp->done = 1;
	task_dead_schedule();
}

static void case_completion_pingpong(const char *name)
{
	static struct completion_pair cp;
	init_completion(&cp.ping);
	init_completion(&cp.pong);
	cp.done = 0;
	struct task_struct *p = spawn(pong_fn, &cp, "wait-pong");
	if (!p)
		return boottest_fail(name, "spawn failed");
	for (int i = 0; i < PINGPONG_ROUNDS; i++) {
		complete(&cp.ping);
		wait_for_completion(&cp.pong);
	}
	while (!cp.done)
		schedule();
	let_others_run();
	task_ref_put(p);
	if (cp.ping.done || cp.pong.done)
		return boottest_fail(name, "counts %u/%u left", cp.ping.done, cp.pong.done);
	boottest_pass(name);
}

static void case_completion_counting(const char *name)
{
	struct completion_event x;
	init_completion(&x);
	complete(&x);
	complete(&x);
	unsigned long switches = current->nr_voluntary_switches;
	long a = wait_for_completion_timeout(&x, 10);
	long b = wait_for_completion_timeout(&x, 10);
	if (a < 1 || b < 1 || current->nr_voluntary_switches != switches)
		return boottest_fail(name, "two counted waits: %ld, %ld, %lu sleeps", a, b,
				     current->nr_voluntary_switches - switches);
	unsigned long j0 = jiffies;
	long c = wait_for_completion_timeout(&x, 10);
	unsigned long waited = jiffies - j0;
	if (c != 0 || waited < 10)
		return boottest_fail(name, "third wait: %ld after %lu jiffies", c, waited);
	if (wait_for_completion_timeout(&x, 0) != 0)
		return boottest_fail(name, "time-out 0 on a completion not done did not give 0");
	complete(&x);
	if (completion_done(&x) != true || wait_for_completion_timeout(&x, 0) != 1)
		return boottest_fail(name, "time-out 0 on a done completion did not give 1");
	if (try_wait_for_completion(&x) || completion_done(&x))
		return boottest_fail(name, "a consumed completion still looks done");
	boottest_pass(name);
}

struct all_waiter {
	struct completion_event *x;
	volatile int passed;
};

static int all_waiter_fn(void *data)
{
	struct all_waiter *w = (struct all_waiter *)data;

	wait_for_completion(w->x);
	w->passed = 1;
	task_dead_schedule();
}

static void case_completion_all(const char *name)
{
	static struct completion_event x;
	static struct all_waiter w[2];
	struct task_struct *p[2];

	init_completion(&x);
	for (int i = 0; i < 2; i++) {
		w[i] = { &x, 0 };
		p[i] = spawn(all_waiter_fn, &w[i], "wait-all");
		if (!p[i])
			return boottest_fail(name, "spawn failed");
	}
	run_until_asleep(p[0], STATE_UNINTERRUPTIBLE);
	run_until_asleep(p[1], STATE_UNINTERRUPTIBLE);
	complete_all(&x);
	while (!w[0].passed || !w[1].passed)
		schedule();
	let_others_run();
	task_ref_put(p[0]);
	task_ref_put(p[1]);
	wait_for_completion(&x);
	bool t1 = try_wait_for_completion(&x), t2 = try_wait_for_completion(&x);
	long t = wait_for_completion_timeout(&x, 0);
	if (x.done != COMPLETION_DONE_ALL || !t1 || !t2 || t != 1)
		return boottest_fail(name, "done %#x, tries %d %d, timed %ld", x.done, t1, t2, t);
	// complete() never moves the mark.
	complete(&x);
	if (x.done != COMPLETION_DONE_ALL)
		return boottest_fail(name, "complete after complete_all: done %#x", x.done);
	boottest_pass(name);
}

static void case_completion_signals(const char *name)
{
	struct completion_event x;
	init_completion(&x);

	signal_fixture_set(false);
	long k = wait_for_completion_killable_timeout(&x, 3);
	int i = wait_for_completion_interruptible(&x);
	signal_fixture_set(true);
	int kk = wait_for_completion_killable(&x);
	long it = wait_for_completion_interruptible_timeout(&x, 3);
	int u = (int)wait_for_completion_timeout(&x, 1);
	signal_fixture_clear();
	if (k != 0 || i != -ERESTARTSYS || kk != -ERESTARTSYS || it != -ERESTARTSYS || u != 0)
		return boottest_fail(name, "killable %ld, interruptible %d, SIGKILL: killable %d, "
				     "interruptible %ld, uninterruptible %d", k, i, kk, it, u);
	complete(&x);
	signal_fixture_set(true);
	// A count that is there is taken even with a signal pending.
	int got = wait_for_completion_killable(&x);
	signal_fixture_clear();
	if (got != 0 || x.done != 0)
		return boottest_fail(name, "done completion with SIGKILL pending: %d, done %u", got, x.done);
	boottest_pass(name);
}

// Timed sleeps.
static void case_schedule_timeout(const char *name)
{
	unsigned long j0 = jiffies;
	__set_current_state(STATE_UNINTERRUPTIBLE);
	long r = schedule_timeout(10);
	unsigned long waited = jiffies - j0;
	if (r != 0 || waited < 10)
		return boottest_fail(name, "schedule_timeout(10): %ld after %lu jiffies", r, waited);

	j0 = jiffies;
	__set_current_state(STATE_UNINTERRUPTIBLE);
	r = schedule_timeout(0);
	waited = jiffies - j0;
	// Due at once: the next tick ends it (a little more when other tasks run first).
	if (r != 0 || waited > 5)
		return boottest_fail(name, "schedule_timeout(0): %ld after %lu jiffies", r, waited);

	struct waker_timer w;
	waker_timer_arm(&w, 3);
	r = schedule_timeout_uninterruptible(50);
	(void)timer_delete_sync(&w.timer);
	if (r <= 0 || r >= 50)
		return boottest_fail(name, "woken after 3 jiffies of 50: %ld left", r);

	// No timer for an endless sleep: a task still running comes straight back.
	r = io_schedule_timeout(TIMEOUT_FOREVER);
	if (r != TIMEOUT_FOREVER)
		return boottest_fail(name, "running task's endless sleep: %ld", r);
	boottest_pass(name);
}

// schedule() cancels a sleep that a pending signal ends (interruptible: any signal; killable:
// SIGKILL), so a time-out sleep comes back early with time left.
static void case_sleep_signals(const char *name)
{
	struct row {
		unsigned int state;
		bool sigkill;
		bool cancelled;
	};
	static const row rows[] = {
		{ STATE_INTERRUPTIBLE, false, true },
		{ STATE_KILLABLE, true, true },
		{ STATE_KILLABLE, false, false },
		{ STATE_UNINTERRUPTIBLE, true, false },
	};
	for (const row &r : rows) {
		signal_fixture_set(r.sigkill);
		__set_current_state(r.state);
		// Another task may run before the cancelled sleep returns: some time may pass, but
		// far less than the whole.
		long left = schedule_timeout(20);
		unsigned int after = current->state;
		signal_fixture_clear();
		if ((left > 0) != r.cancelled || after != STATE_RUNNING)
			return boottest_fail(name, "state %#x, SIGKILL %d: %ld of 20 jiffies left", r.state,
					     r.sigkill, left);
	}
	boottest_pass(name);
}

struct range_waker {
	struct task_struct *target;
	volatile int stop;
	volatile int wakes;
};

static int range_waker_fn(void *data)
{
	struct range_waker *rw = (struct range_waker *)data;

	while (!rw->stop) {
		if (wake_up_process(rw->target))
			rw->wakes = rw->wakes + 1;
		schedule();
	}
	task_dead_schedule();
}

// The waker task wakes the sleeper whenever it runs: each early wake-up must sleep again to the
// same expiry. A 10 us range is mostly over before its timer is armed, so a longer range shows
// the wake-ups being slept through.
static void case_usleep_range(const char *name)
{
	static struct range_waker rw;
	rw = { current, 0, 0 };
	struct task_struct *p = spawn(range_waker_fn, &rw, "wait-waker");
	if (!p)
		return boottest_fail(name, "spawn failed");
	let_others_run();
	s64 t0 = ktime_get();
	usleep_range_state(10, 20, STATE_UNINTERRUPTIBLE);
	s64 short_sleep = ktime_get() - t0;
	int short_wakes = rw.wakes;
	t0 = ktime_get();
	usleep_range_state(3000, 3500, STATE_UNINTERRUPTIBLE);
	s64 long_sleep = ktime_get() - t0;
	int long_wakes = rw.wakes - short_wakes;
	rw.stop = 1;
	let_others_run();
	task_ref_put(p);
	if (short_sleep < 10000 || long_sleep < 3000000 || long_wakes == 0)
		return boottest_fail(name, "slept %lld ns (%d wake-ups) and %lld ns (%d wake-ups)",
				     short_sleep, short_wakes, long_sleep, long_wakes);
	boottest_pass(name);
}

static void case_hrtimeout(const char *name)
{
	ktime_t zero = 0;
	unsigned long switches = current->nr_voluntary_switches;
	__set_current_state(STATE_UNINTERRUPTIBLE);
	int r0 = schedule_hrtimeout_range_clock(&zero, 0, HRTIMER_REL, CLOCK_MONOTONIC);
	if (r0 != 0 || current->nr_voluntary_switches != switches || current->state != STATE_RUNNING)
		return boottest_fail(name, "expiry 0: %d, %lu sleeps", r0, current->nr_voluntary_switches - switches);

	ktime_t rel = 2000000;
	s64 t0 = ktime_get();
	__set_current_state(STATE_UNINTERRUPTIBLE);
	int r1 = schedule_hrtimeout(&rel, HRTIMER_REL);
	s64 slept = ktime_get() - t0;
	if (r1 != 0 || slept < 2000000)
		return boottest_fail(name, "2 ms: %d after %lld ns", r1, slept);

	struct waker_timer w;
	ktime_t abs = ktime_get() + 50000000;
	waker_timer_arm(&w, 2);
	__set_current_state(STATE_UNINTERRUPTIBLE);
	int r2 = schedule_hrtimeout_range(&abs, 1000000, HRTIMER_ABS);
	(void)timer_delete_sync(&w.timer);
	if (r2 != -EINTR || ktime_get() >= abs)
		return boottest_fail(name, "woken early: %d", r2);
	boottest_pass(name);
}

// The nanosleep loop: the whole time when nothing interrupts it; a pending signal ends it with
// the restart code when no remainder is to be copied out.
static void case_nanosleep_loop(const char *name)
{
	struct nanosleep_restart *restart = nanosleep_restart_current();
	struct nanosleep_restart saved = *restart;
	struct hrtimer_sleeper_entry sl;

	restart->type = NANOSLEEP_COPY_NONE;
	hrtimer_setup_sleeper_on_stack(&sl, CLOCK_MONOTONIC, HRTIMER_REL);
	sl.timer.softexpires = sl.timer.node.expires = 2000000;
	s64 t0 = ktime_get();
	long done = hrtimer_nanosleep_loop(&sl, HRTIMER_REL);
	s64 slept = ktime_get() - t0;

	hrtimer_setup_sleeper_on_stack(&sl, CLOCK_MONOTONIC, HRTIMER_REL);
	sl.timer.softexpires = sl.timer.node.expires = 50000000;
	signal_fixture_set(false);
	t0 = ktime_get();
	long interrupted = hrtimer_nanosleep_loop(&sl, HRTIMER_REL);
	s64 cut = ktime_get() - t0;
	signal_fixture_clear();
	*restart = saved;
	if (done != 0 || slept < 2000000 || interrupted != -ERESTART_RESTARTBLOCK || cut >= 50000000 ||
	    current->state != STATE_RUNNING)
		return boottest_fail(name, "%ld after %lld ns; with a signal %ld after %lld ns", done, slept,
				     interrupted, cut);
	boottest_pass(name);
}

// Bit and variable waits.
static int action_calls;

static int counting_action(struct hashed_wait_key *key, unsigned int mode)
{
	action_calls++;
	return bit_wait(key, mode);
}

// Stands for a sleep that a signal ended while the holder released the bit.
static int released_then_interrupted(struct hashed_wait_key *key, unsigned int)
{
	clear_bit((unsigned long)key->bit, (unsigned long *)key->word);
	return -EINTR;
}

static int interrupted(struct hashed_wait_key *, unsigned int)
{
	return -EINTR;
}

struct bit_sleeper {
	unsigned long word;
	volatile int passed;
	int ret;
};

static int bit_sleeper_fn(void *data)
{
	struct bit_sleeper *bs = (struct bit_sleeper *)data;

	bs->ret = wait_on_bit(&bs->word, 0, STATE_UNINTERRUPTIBLE);
	bs->passed = 1;
	task_dead_schedule();
}

static void case_bit_waits(const char *name)
{
	unsigned long word = 0;
	struct hashed_wait_entry e;

	e.key = { &word, 3, 0 };
	init_waitqueue_func_entry(&e.wq_entry, wake_bit_function);
	e.wq_entry.task = current;
	action_calls = 0;
	int r = __wait_on_bit(bit_waitqueue(&word, 3), &e, counting_action, STATE_UNINTERRUPTIBLE);
	if (r != 0 || action_calls != 0 || current->state != STATE_RUNNING)
		return boottest_fail(name, "clear bit: %d, %d action calls", r, action_calls);

	static struct bit_sleeper bs;
	bs = { 1, 0, -1 };
	struct task_struct *p = spawn(bit_sleeper_fn, &bs, "wait-bit");
	if (!p)
		return boottest_fail(name, "spawn failed");
	run_until_asleep(p, STATE_UNINTERRUPTIBLE);
	wake_up_bit(&bs.word, 0);
	let_others_run();
	bool slept_on = READ_ONCE(p->state) == STATE_UNINTERRUPTIBLE && !bs.passed;
	clear_and_wake_up_bit(0, &bs.word);
	while (!bs.passed)
		schedule();
	let_others_run();
	task_ref_put(p);
	if (!slept_on || bs.ret != 0)
		return boottest_fail(name, "waiter %s while the bit was set; result %d",
				     slept_on ? "slept" : "woke", bs.ret);

	word = 1;
	r = out_of_line_wait_on_bit_lock(&word, 0, released_then_interrupted, STATE_INTERRUPTIBLE);
	if (r != 0 || word != 1)
		return boottest_fail(name, "lock freed under an interrupted action: %d, word %#lx", r, word);
	r = out_of_line_wait_on_bit_lock(&word, 0, interrupted, STATE_INTERRUPTIBLE);
	if (r != -EINTR || word != 1)
		return boottest_fail(name, "lock held, action interrupted: %d", r);

	struct hashed_wait_key key = { &word, 0, jiffies - 1 };
	unsigned long switches = current->nr_voluntary_switches;
	r = bit_wait_timeout(&key, STATE_UNINTERRUPTIBLE);
	if (r != -EAGAIN || current->nr_voluntary_switches != switches)
		return boottest_fail(name, "past expiry: %d, %lu sleeps", r, current->nr_voluntary_switches - switches);
	r = wait_on_bit_timeout(&word, 0, STATE_UNINTERRUPTIBLE, 3);
	if (r != -EAGAIN)
		return boottest_fail(name, "bit held through the time-out: %d", r);

	signal_fixture_set(false);
	int ri = bit_wait(&key, STATE_INTERRUPTIBLE), ru = bit_wait(&key, STATE_UNINTERRUPTIBLE);
	signal_fixture_clear();
	if (ri != -EINTR || ru != 0)
		return boottest_fail(name, "bit_wait with a signal: interruptible %d, uninterruptible %d", ri, ru);
	boottest_pass(name);
}

struct var_sleeper {
	volatile int value;
	volatile int passed;
};

static int var_sleeper_fn(void *data)
{
	struct var_sleeper *vs = (struct var_sleeper *)data;

	wait_var_event(&vs->value, vs->value == 2);
	vs->passed = 1;
	task_dead_schedule();
}

static void case_var_wait(const char *name)
{
	static struct var_sleeper vs;
	vs = { 0, 0 };
	struct task_struct *p = spawn(var_sleeper_fn, &vs, "wait-var");
	if (!p)
		return boottest_fail(name, "spawn failed");
	run_until_asleep(p, STATE_UNINTERRUPTIBLE);
	vs.value = 1;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_var((void *)&vs.value);
	let_others_run();
	// Woken for a value it does not wait for, it sleeps again.
	bool early = vs.passed;
	vs.value = 2;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	wake_up_var((void *)&vs.value);
	while (!vs.passed)
		schedule();
	let_others_run();
	task_ref_put(p);
	if (early)
		return boottest_fail(name, "passed at value 1");
	boottest_pass(name);
}

// Wait-event sleeps on a wait queue.
static DECLARE_WAIT_QUEUE_HEAD(event_queue);
static volatile int event_flag;

static void event_timer_fn(struct timer_entry *)
{
	event_flag = 1;
	wake_up(&event_queue);
}

static void case_wait_event(const char *name)
{
	event_flag = 0;
	long none = wait_event_timeout(&event_queue, event_flag, 3);
	signal_fixture_set(false);
	int intr = wait_event_interruptible(&event_queue, event_flag);
	int kill = (int)wait_event_timeout(&event_queue, event_flag, 2);
	signal_fixture_clear();
	if (none != 0 || intr != -ERESTARTSYS || kill != 0 || waitqueue_active(&event_queue))
		return boottest_fail(name, "time-out %ld, signal %d, uninterruptible %d, queue %s", none,
				     intr, kill, waitqueue_active(&event_queue) ? "busy" : "empty");

	struct timer_entry t;
	timer_setup(&t, event_timer_fn, 0);
	t.expires = jiffies + 2;
	add_timer(&t);
	long left = wait_event_timeout(&event_queue, event_flag, 100);
	(void)timer_delete_sync(&t);
	if (left <= 0 || left >= 100 || waitqueue_active(&event_queue))
		return boottest_fail(name, "event after 2 jiffies of 100: %ld left", left);
	boottest_pass(name);
}

extern "C" char __start_sched_text[];

static void case_sched_text(const char *name)
{
	if ((unsigned long)io_schedule_timeout != (unsigned long)__start_sched_text)
		return boottest_fail(name, "io_schedule_timeout at %p, section at %p",
				     (void *)io_schedule_timeout, (void *)__start_sched_text);
	const void *sleeps[] = { (void *)schedule_timeout, (void *)wait_for_completion,
				 (void *)out_of_line_wait_on_bit, (void *)usleep_range_state };
	for (const void *fn : sleeps) {
		if (!address_in_scheduler_text((unsigned long)fn))
			return boottest_fail(name, "%ps outside the scheduler text", fn);
	}
	boottest_pass(name);
}

static void boottest_wait(const char *)
{
	case_completion_pingpong("wait/completion-ping-pong");
	case_completion_counting("wait/completion-counting");
	case_completion_all("wait/completion-all");
	case_completion_signals("wait/completion-signals");
	case_schedule_timeout("wait/schedule-timeout");
	case_sleep_signals("wait/sleep-signals");
	case_usleep_range("wait/usleep-range");
	case_hrtimeout("wait/hrtimeout");
	case_nanosleep_loop("wait/nanosleep-loop");
	case_bit_waits("wait/bit-waits");
	case_var_wait("wait/var-wait");
	case_wait_event("wait/wait-event");
	case_sched_text("wait/sched-text");
}
BOOTTEST_CASE(wait, "wait", boottest_wait, 0);

// The misuse reports: a negative time-out (message, stack, no sleep, 0) and a range sleep whose
// maximum is below its minimum (one warning, then a sleep of the minimum).
static void boottest_wait_reports(const char *name)
{
	__set_current_state(STATE_UNINTERRUPTIBLE);
	unsigned long switches = current->nr_voluntary_switches;
	long r = schedule_timeout(-5);
	if (r != 0 || current->state != STATE_RUNNING || current->nr_voluntary_switches != switches)
		return boottest_fail(name, "schedule_timeout(-5): %ld", r);
	s64 t0 = ktime_get();
	usleep_range_state(2000, 1000, STATE_UNINTERRUPTIBLE);
	s64 slept = ktime_get() - t0;
	if (slept < 2000000)
		return boottest_fail(name, "inverted range slept %lld ns", slept);
	boottest_pass(name);
}
// Reports warnings: "all" leaves it out like the fatal cases.
BOOTTEST_CASE(wait_reports, "wait-reports", boottest_wait_reports, 1);
