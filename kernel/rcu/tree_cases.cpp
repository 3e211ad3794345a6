// Start-up cases of Tree RCU (suite "rcu"): grace periods through the rcu_preempt thread and
// across the counter wrap, readers holding back callbacks also while preempted, barriers, the
// batch limit under a flood, expedited and polled expedited grace periods, a null callback.
// The runner precedes the end of boot, so cases lift boot expediting where they need normal
// grace periods.
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/kthread.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/vmalloc.h>

#include "../boottest/boottest.h"
#include "rcu_seq.h"
#include "tree.h"

static int rcu_case_invoked;

static void rcu_case_count_cb(struct rcu_head *)
{
	__atomic_add_fetch(&rcu_case_invoked, 1, __ATOMIC_SEQ_CST);
}

static void case_sync_and_wrap(const char *name)
{
	struct task_struct *gp = rcu_get_gp_kthread();
	if (!gp || strcmp(gp->comm, "rcu_preempt"))
		return boottest_fail(name, "no rcu_preempt thread");
	rcu_unexpedite_gp();
	unsigned long exp_before = rcu_exp_batches_completed();
	unsigned long before = rcu_get_gp_seq();
	synchronize_rcu();
	unsigned long after = rcu_get_gp_seq();
	if (!rcu_seq_done_value(after, rcu_seq_snap_value(before))) {
		rcu_expedite_gp();
		return boottest_fail(name, "gp_seq %lx -> %lx: no normal grace period", before, after);
	}
	if (rcu_exp_batches_completed() != exp_before) {
		rcu_expedite_gp();
		return boottest_fail(name, "the wait went expedited");
	}
	// Wait until the counter passes zero (boot may already have wrapped it).
	bool wrapped = (long)rcu_get_gp_seq() >= 0;
	int calls = 0;
	while (!wrapped && calls < 310) {
		unsigned long s = rcu_seq_snap_value(rcu_get_gp_seq());
		synchronize_rcu();
		calls++;
		unsigned long cur = rcu_get_gp_seq();
		if (!rcu_seq_done_value(cur, s)) {
			rcu_expedite_gp();
			return boottest_fail(name, "call %d: gp_seq %lx short of %lx", calls, cur, s);
		}
		wrapped = (long)cur >= 0;
	}
	// And keeps completing after the wrap.
	for (int i = 0; i < 3; i++) {
		unsigned long s = rcu_seq_snap_value(rcu_get_gp_seq());
		synchronize_rcu();
		if (!rcu_seq_done_value(rcu_get_gp_seq(), s)) {
			rcu_expedite_gp();
			return boottest_fail(name, "after the wrap: gp_seq %lx short of %lx", rcu_get_gp_seq(), s);
		}
	}
	rcu_expedite_gp();
	if (!wrapped)
		return boottest_fail(name, "gp_seq %lx did not pass zero in %d calls", rcu_get_gp_seq(), calls);
	boottest_pass(name);
}

// The thread that preempts a spinning reader and looks at its callback meanwhile.
struct rcu_preempter {
	struct rcu_head *head;
	unsigned long cookie;
	int reader_inside;      // set by the reader while in its section
	int seen_inside;        // times this thread ran while the reader was inside
	int bad;                // the callback ran or the cookie polled true meanwhile
	struct completion_event done;
};

static int rcu_preempter_fn(void *arg)
{
	struct rcu_preempter *p = (struct rcu_preempter *)arg;
	while (__atomic_load_n(&p->reader_inside, __ATOMIC_ACQUIRE) != 2) {
		if (__atomic_load_n(&p->reader_inside, __ATOMIC_ACQUIRE) == 1) {
			p->seen_inside++;
			bool early = __atomic_load_n(&rcu_case_invoked, __ATOMIC_SEQ_CST) ||
				     poll_state_synchronize_rcu(p->cookie);
			// Counted only if the reader was still inside after the look: this thread may
			// have been preempted between reading the mark and looking, while the reader
			// left its section.
			if (early && __atomic_load_n(&p->reader_inside, __ATOMIC_SEQ_CST) == 1)
				p->bad++;
		}
		cpu_relax();
	}
	complete(&p->done);
	return 0;
}

static void case_reader_holds_callback(const char *name)
{
	static struct rcu_head head;
	static struct rcu_preempter p;
	rcu_unexpedite_gp();
	rcu_barrier();
	__atomic_store_n(&rcu_case_invoked, 0, __ATOMIC_SEQ_CST);
	p = {};
	init_completion(&p.done);
	p.head = &head;

	struct task_struct *t = kthread_run(rcu_preempter_fn, &p, "rcu-preempter");
	if (IS_ERR(t)) {
		rcu_expedite_gp();
		return boottest_fail(name, "no preempter thread");
	}
	rcu_read_lock();
	p.cookie = start_poll_synchronize_rcu();
	call_rcu(&head, rcu_case_count_cb);
	__atomic_store_n(&p.reader_inside, 1, __ATOMIC_RELEASE);
	// Spin inside the section for 200 ms; the other thread and the grace-period machinery
	// preempt the reader meanwhile.
	unsigned long end = jiffies + 200;
	bool ran_early = false;
	while (time_after(end, jiffies)) {
		if (__atomic_load_n(&rcu_case_invoked, __ATOMIC_SEQ_CST))
			ran_early = true;
		cpu_relax();
	}
	__atomic_store_n(&p.reader_inside, 3, __ATOMIC_RELEASE);
	bool polled = poll_state_synchronize_rcu(p.cookie);
	rcu_read_unlock();
	__atomic_store_n(&p.reader_inside, 2, __ATOMIC_RELEASE);
	wait_for_completion(&p.done);
	rcu_barrier();
	int invoked = __atomic_load_n(&rcu_case_invoked, __ATOMIC_SEQ_CST);
	bool done_after = poll_state_synchronize_rcu(p.cookie);
	rcu_expedite_gp();

	if (ran_early || polled || p.bad)
		return boottest_fail(name, "callback or cookie completed inside the reader (%d %d %d)",
				     ran_early, polled, p.bad);
	if (!p.seen_inside)
		return boottest_fail(name, "the reader was never preempted");
	if (invoked != 1 || !done_after)
		return boottest_fail(name, "after the reader: invoked %d, cookie done %d", invoked, done_after);
	boottest_pass(name);
}

static void case_barrier_empty(const char *name)
{
	// Drained by the first barrier (others may queue meanwhile), the second finds the
	// lists empty or nearly so and returns all the same.
	rcu_barrier();
	rcu_barrier();
	boottest_pass(name);
}

constexpr int RCU_FLOOD = 10001;

static void case_batch_limit(const char *name)
{
	struct rcu_head *heads = (struct rcu_head *)vzalloc(sizeof(struct rcu_head) * (RCU_FLOOD + 1));
	if (!heads)
		return boottest_fail(name, "no memory");
	rcu_unexpedite_gp();
	rcu_barrier();
	__atomic_store_n(&rcu_case_invoked, 0, __ATOMIC_SEQ_CST);
	long before = rcu_get_blimit();

	// A reader keeps the grace period in progress while the flood is queued.
	rcu_read_lock();
	call_rcu(&heads[RCU_FLOOD], rcu_case_count_cb);
	(void)start_poll_synchronize_rcu();
	unsigned long end = jiffies + 1000;
	while (!rcu_seq_in_progress(rcu_get_gp_seq()) && time_after(end, jiffies))
		cpu_relax();
	bool in_progress = rcu_seq_in_progress(rcu_get_gp_seq());
	for (int i = 0; i < RCU_FLOOD; i++)
		call_rcu(&heads[i], rcu_case_count_cb);
	long lifted = rcu_get_blimit();
	rcu_read_unlock();

	// The limit drops back once a batch leaves at most 100 queued; the barrier's callback may
	// run before its batch ends (in "rcuc", which yields between callbacks).
	rcu_barrier();
	end = jiffies + 1000;
	while (rcu_get_blimit() != 10 && time_after(end, jiffies))
		msleep(1);
	long after = rcu_get_blimit();
	int invoked = __atomic_load_n(&rcu_case_invoked, __ATOMIC_SEQ_CST);
	rcu_expedite_gp();
	vfree(heads);

	if (before != 10 || !in_progress)
		return boottest_fail(name, "set-up: batch limit %ld, grace period in progress %d", before, in_progress);
	if (lifted != 10000)
		return boottest_fail(name, "batch limit %ld after the flood", lifted);
	if (after != 10 || invoked != RCU_FLOOD + 1)
		return boottest_fail(name, "batch limit %ld after draining, %d invoked", after, invoked);
	boottest_pass(name);
}

static void case_expedited(const char *name)
{
	unsigned long before = rcu_exp_batches_completed();
	synchronize_rcu_expedited();
	unsigned long after = rcu_exp_batches_completed();
	if (!rcu_seq_done_value(after, rcu_seq_snap_value(before)))
		return boottest_fail(name, "exp_seq %lx -> %lx", before, after);

	unsigned long cookie = start_poll_synchronize_rcu_expedited();
	unsigned long end = jiffies + 2000;
	while (!poll_state_synchronize_rcu(cookie) && time_after(end, jiffies))
		msleep(1);
	if (!poll_state_synchronize_rcu(cookie))
		return boottest_fail(name, "polled expedited cookie %lx never completed", cookie);
	if (!poll_state_synchronize_rcu(get_completed_synchronize_rcu()))
		return boottest_fail(name, "the completed cookie polls false");
	boottest_pass(name);
}

static void case_null_callback(const char *name)
{
	static struct rcu_head head;
	// Reported and skipped at invocation; the barrier behind it still completes.
	call_rcu(&head, nullptr);
	rcu_barrier();
	boottest_pass(name);
}

// Where callbacks run: the RCU softirq, or "rcuc/<cpu>" with rcutree.use_softirq=0.
static char rcu_case_cb_comm[16];
static int rcu_case_cb_softirq;

static void rcu_case_where_cb(struct rcu_head *)
{
	memcpy(rcu_case_cb_comm, current->comm, sizeof(rcu_case_cb_comm));
	rcu_case_cb_softirq = in_serving_softirq() ? 1 : 0;
}

static void case_callback_context(const char *name)
{
	static struct rcu_head head;
	rcu_case_cb_comm[0] = 0;
	rcu_case_cb_softirq = -1;
	call_rcu(&head, rcu_case_where_cb);
	rcu_barrier();
	if (rcu_use_softirq) {
		if (rcu_case_cb_softirq != 1)
			return boottest_fail(name, "callback ran outside the softirq (in %s)", rcu_case_cb_comm);
	} else {
		char want[16] = "rcuc/0";
		want[5] = (char)('0' + smp_processor_id());
		if (strcmp(rcu_case_cb_comm, want))
			return boottest_fail(name, "callback ran in %s, not %s", rcu_case_cb_comm, want);
	}
	boottest_pass(name);
}

static void boottest_rcu(const char *)
{
	case_sync_and_wrap("rcu/sync-wrap");
	case_reader_holds_callback("rcu/reader-holds-callback");
	case_barrier_empty("rcu/barrier-empty");
	case_batch_limit("rcu/batch-limit");
	case_expedited("rcu/expedited");
	case_null_callback("rcu/null-callback");
	case_callback_context("rcu/callback-context");
}
BOOTTEST_CASE(rcu, "rcu", boottest_rcu, 0);
