// Start-up cases of RCU and context tracking (suite "rcu-ctx"): the CPU leaves RCU's watch while
// it idles, an interrupt taken in idle is watched for its duration (the forcing scan's test does
// not count it quiescent while it reads), and grace periods complete meanwhile.
#include <zantor/completion.h>
#include <zantor/entry_common.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/sched.h>
#include <zantor/smp.h>

#include "../boottest/boottest.h"
#include "tree.h"

// Stand-ins for the CPU in the forcing scan's test: the scan's own record keeps its snapshot
// for the grace period in flight.
static struct rcu_cpu_data ctx_scan_rec[2];

static void ctx_scan_rec_init(struct rcu_cpu_data *r, unsigned int cpu)
{
	r->cpu = (int)cpu;
	r->leaf = rcu_data[cpu].leaf;
	r->group_bit = rcu_data[cpu].group_bit;
	r->needs_heavy_qs = true;  // keeps the urging branch from touching the scan's state
}

// Sleeps until the cookie's normal grace period completed, about a second at most.
static bool ctx_sleep_until_gp(unsigned long cookie)
{
	for (int i = 0; i < 200 && !poll_state_synchronize_rcu(cookie); i++)
		(void)schedule_timeout_uninterruptible(1);
	return poll_state_synchronize_rcu(cookie);
}

// CPU 0 idles while a normal grace period runs: its tracking word moves (idle was entered and
// left), the scan's re-check counts the idle time as quiescent, and the grace period completes.
static void case_idle_gp(const char *name)
{
	unsigned int cpu = raw_smp_processor_id();
	struct rcu_cpu_data *r = &ctx_scan_rec[0];
	ctx_scan_rec_init(r, cpu);

	rcu_unexpedite_gp();
	unsigned long before, after, cookie;
	int first, recheck;
	bool done;
	// Other threads may keep the CPU busy for a whole grace period: try a few.
	for (int tries = 0;; tries++) {
		before = READ_ONCE(ct_state_word[cpu]);
		first = rcu_fqs_test(r, true);
		cookie = start_poll_synchronize_rcu();
		done = ctx_sleep_until_gp(cookie);
		after = READ_ONCE(ct_state_word[cpu]);
		recheck = rcu_fqs_test(r, false);
		if (!done || after != before || tries == 9)
			break;
	}
	rcu_expedite_gp();

	if (!(before & CT_RCU_WATCHING) || !(after & CT_RCU_WATCHING) || !rcu_is_watching())
		return boottest_fail(name, "task context not watched: word %lx -> %lx", before, after);
	if (first != 0)
		return boottest_fail(name, "scan counted a running task's CPU quiescent (%d)", first);
	if (!done)
		return boottest_fail(name, "grace period %lx not completed", cookie);
	// Each idle pass moves the word by 8 (out of watching with the idle context, back in).
	if ((after - before) < 8 || ((after - before) & 3))
		return boottest_fail(name, "word %lx -> %lx: the CPU never idled", before, after);
	if (recheck != 1)
		return boottest_fail(name, "re-check after idling gave %d", recheck);
	boottest_pass(name);
}

// What an interrupt handler saw of RCU; the readers run inside it.
struct ctx_probe {
	struct hrtimer_entry timer;
	struct completion_event done;
	int shots;           // interrupts taken
	int from_idle;       // of those, ones that came out of the idle state
	int unwatched;       // handlers RCU did not watch
	int reader_quiet;    // scans that counted the CPU quiescent inside a reader
	int since_idle_bad;  // re-checks against a pre-idle snapshot that missed the idle time
	int max_shots;
	bool keep_going;     // periodic readers until the task stops them
};

static struct ctx_probe ctx_probe;

static enum hrtimer_restart ctx_probe_fn(struct hrtimer_entry *timer)
{
	struct ctx_probe *p = container_of(timer, struct ctx_probe, timer);
	struct ct_nesting n = ct_nesting_get();
	bool idle = task_is_idle(current) && n.nmi_nest == 1 && n.process_nest == 0;

	p->shots++;
	rcu_read_lock();
	if (!rcu_is_watching())
		p->unwatched++;
	if (idle) {
		p->from_idle++;
		// The task's snapshot was taken before it slept: the idle time since is quiescent.
		if (rcu_fqs_test(&ctx_scan_rec[0], false) != 1)
			p->since_idle_bad++;
		// A scan now and its re-check must both see a reader, not a quiescent CPU.
		if (rcu_fqs_test(&ctx_scan_rec[1], true) == 1 || rcu_fqs_test(&ctx_scan_rec[1], false) == 1)
			p->reader_quiet++;
	}
	rcu_read_unlock();

	if (READ_ONCE(p->keep_going) || (!p->from_idle && p->shots < p->max_shots)) {
		hrtimer_forward(timer, timer->node.expires, 1000000);
		return HRTIMER_RESTART;
	}
	complete(&p->done);
	return HRTIMER_NORESTART;
}

static void ctx_probe_start(struct ctx_probe *p, bool keep_going)
{
	*p = {};
	p->max_shots = 200;
	p->keep_going = keep_going;
	init_completion(&p->done);
	unsigned int cpu = raw_smp_processor_id();
	ctx_scan_rec_init(&ctx_scan_rec[0], cpu);
	ctx_scan_rec_init(&ctx_scan_rec[1], cpu);
	(void)rcu_fqs_test(&ctx_scan_rec[0], true);
	hrtimer_setup(&p->timer, ctx_probe_fn, CLOCK_MONOTONIC, HRTIMER_REL | HRTIMER_HARD);
	hrtimer_start(&p->timer, 1000000, HRTIMER_REL | HRTIMER_HARD);
}

// Timer interrupts arrive while the only task sleeps: at least one comes out of the idle state,
// each is watched, and its reader keeps the scan from counting the CPU quiescent; after it the
// CPU goes back to idle and the scan sees that.
static void case_irq_from_idle(const char *name)
{
	struct ctx_probe *p = &ctx_probe;

	ctx_probe_start(p, false);
	long left = wait_for_completion_timeout(&p->done, HZ * 2);
	if (!left) {
		hrtimer_cancel(&p->timer);
		return boottest_fail(name, "probe timer did not finish (%d shots)", p->shots);
	}
	// Back in task context after the handler returned to idle.
	int after = rcu_fqs_test(&ctx_scan_rec[1], false);

	if (p->unwatched)
		return boottest_fail(name, "%d of %d handlers not watched", p->unwatched, p->shots);
	if (!p->from_idle)
		return boottest_fail(name, "no interrupt out of idle in %d shots", p->shots);
	if (p->reader_quiet)
		return boottest_fail(name, "scan counted a reader in an interrupt quiescent (%d)", p->reader_quiet);
	if (p->since_idle_bad)
		return boottest_fail(name, "re-check missed the idle time before the interrupt");
	if (after != 1)
		return boottest_fail(name, "re-check after the interrupt went back to idle gave %d", after);
	boottest_pass(name);
}

// Readers in interrupts every millisecond, many of them from idle, while normal and expedited
// grace periods are waited for: every wait ends and no handler ran unwatched.
static void case_sync_with_idle_readers(const char *name)
{
	struct ctx_probe *p = &ctx_probe;

	rcu_unexpedite_gp();
	ctx_probe_start(p, true);
	for (int i = 0; i < 3; i++)
		synchronize_rcu();
	synchronize_rcu_expedited();
	unsigned long cookie = start_poll_synchronize_rcu();
	bool done = ctx_sleep_until_gp(cookie);
	WRITE_ONCE(p->keep_going, false);
	long left = wait_for_completion_timeout(&p->done, HZ * 2);
	rcu_expedite_gp();
	if (!left) {
		hrtimer_cancel(&p->timer);
		return boottest_fail(name, "reader timer did not stop");
	}
	if (!done)
		return boottest_fail(name, "grace period %lx not completed", cookie);
	if (p->unwatched)
		return boottest_fail(name, "%d of %d readers not watched", p->unwatched, p->shots);
	if (p->reader_quiet)
		return boottest_fail(name, "scan counted a reader in an interrupt quiescent (%d)", p->reader_quiet);
	if (!p->from_idle)
		return boottest_fail(name, "no reader ran from idle in %d shots", p->shots);
	boottest_pass(name);
}

BOOTTEST_CASE(rcu_ctx_idle_gp, "rcu-ctx/idle-gp", case_idle_gp, 0);
BOOTTEST_CASE(rcu_ctx_irq_from_idle, "rcu-ctx/irq-from-idle", case_irq_from_idle, 0);
BOOTTEST_CASE(rcu_ctx_sync_idle_readers, "rcu-ctx/sync-with-idle-readers", case_sync_with_idle_readers, 0);
