// Start-up cases of SRCU and the reader/writer switch (suite "srcu"): domains are independent,
// a reader from before the flip holds the grace period in its second phase, barriers, clean-up
// of a clean and of a busy domain, and the switch's idle and re-entry paths.
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/rcu_sync.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/srcu.h>

#include "../boottest/boottest.h"
#include "rcu_seq.h"

// Polls for up to ms milliseconds.
static bool srcu_case_wait_poll(struct srcu_struct *ssp, unsigned long cookie, unsigned int ms)
{
	for (unsigned int i = 0; i < ms; i++) {
		if (poll_state_synchronize_srcu(ssp, cookie))
			return true;
		msleep(1);
	}
	return poll_state_synchronize_srcu(ssp, cookie);
}

// The reader is this thread: it sleeps inside a section of domain a, also while it waits for
// grace periods of domain b.
static void case_other_domain(const char *name)
{
	static struct srcu_struct a, b;

	if (init_srcu_struct(&a) || init_srcu_struct(&b))
		return boottest_fail(name, "init_srcu_struct failed");
	int idx = srcu_read_lock(&a);
	unsigned long cookie = start_poll_synchronize_srcu(&a);
	msleep(5);
	synchronize_srcu(&b);
	synchronize_srcu_expedited(&b);
	unsigned long b_cookie = start_poll_synchronize_srcu(&b);
	bool b_done = srcu_case_wait_poll(&b, b_cookie, 1000);
	bool early = srcu_case_wait_poll(&a, cookie, 50);
	srcu_read_unlock(&a, idx);
	synchronize_srcu(&a);
	bool done = poll_state_synchronize_srcu(&a, cookie);
	cleanup_srcu_struct(&a);
	cleanup_srcu_struct(&b);
	if (!b_done)
		return boottest_fail(name, "a polled grace period of the other domain never ended");
	if (early)
		return boottest_fail(name, "a grace period of the reader's domain ended under it");
	if (!done)
		return boottest_fail(name, "synchronize_srcu returned before the cookie's grace period");
	boottest_pass(name);
}

static void case_flip_phase(const char *name)
{
	static struct srcu_struct d;

	if (init_srcu_struct(&d))
		return boottest_fail(name, "init_srcu_struct failed");
	int idx = srcu_read_lock(&d);
	unsigned long cookie = start_poll_synchronize_srcu(&d);
	unsigned int waited = 0;
	while (rcu_seq_state(srcu_batches_completed(&d)) != 2 && waited < 1000) {
		msleep(1);
		waited++;
	}
	unsigned long seq1 = srcu_batches_completed(&d);
	msleep(20);
	unsigned long seq2 = srcu_batches_completed(&d);
	// A reader after the flip takes the other index and holds nothing back.
	int idx2 = srcu_read_lock(&d);
	srcu_read_unlock(&d, idx2);
	bool early = poll_state_synchronize_srcu(&d, cookie);
	srcu_read_unlock(&d, idx);
	bool done = srcu_case_wait_poll(&d, cookie, 1000);
	cleanup_srcu_struct(&d);
	if (rcu_seq_state(seq1) != 2 || seq2 != seq1)
		return boottest_fail(name, "gp_seq %lx then %lx: not held in phase 2", seq1, seq2);
	if (idx2 == idx)
		return boottest_fail(name, "a reader after the flip took the old index %d", idx);
	if (early)
		return boottest_fail(name, "the grace period ended under the old reader");
	if (!done)
		return boottest_fail(name, "the grace period did not end after the unlock");
	boottest_pass(name);
}

static int srcu_case_count;

static void srcu_case_count_cb(rcu_head *)
{
	__atomic_add_fetch(&srcu_case_count, 1, __ATOMIC_SEQ_CST);
}

static void case_barrier(const char *name)
{
	static struct srcu_struct d;
	static rcu_head heads[3];

	if (init_srcu_struct(&d))
		return boottest_fail(name, "init_srcu_struct failed");
	srcu_barrier(&d);   // nothing queued
	srcu_case_count = 0;
	for (rcu_head &h : heads)
		call_srcu(&d, &h, srcu_case_count_cb);
	srcu_barrier(&d);
	int n = __atomic_load_n(&srcu_case_count, __ATOMIC_SEQ_CST);
	cleanup_srcu_struct(&d);
	if (n != 3)
		return boottest_fail(name, "%d of 3 callbacks ran before srcu_barrier returned", n);
	boottest_pass(name);
}

static void case_cleanup(const char *name)
{
	static struct srcu_struct clean, busy;
	static rcu_head head;

	if (init_srcu_struct(&clean) || init_srcu_struct(&busy))
		return boottest_fail(name, "init_srcu_struct failed");
	call_srcu(&clean, &head, srcu_case_count_cb);
	srcu_barrier(&clean);
	cleanup_srcu_struct(&clean);
	if (clean.srcu_sup || clean.per_cpu_data)
		return boottest_fail(name, "a clean domain was not freed");
	// Deliberately leaked: the callback stays queued on a domain nobody cleans up again.
	static rcu_head busy_head;
	call_srcu(&busy, &busy_head, srcu_case_count_cb);
	cleanup_srcu_struct(&busy);
	if (!busy.srcu_sup || !busy.per_cpu_data)
		return boottest_fail(name, "a domain with a queued callback was freed");
	boottest_pass(name);
}

static void case_sync_switch(const char *name)
{
	static struct rcu_sync_switch rs;

	rcu_sync_setup(&rs);
	unsigned long cookie = get_state_synchronize_rcu();
	rcu_sync_writer_enter(&rs);
	bool waited = poll_state_synchronize_rcu(cookie);
	int entered = READ_ONCE(rs.sync_state);
	rcu_sync_writer_exit(&rs);
	int left = READ_ONCE(rs.sync_state);
	// Re-entry inside the exit's grace period: no wait, and the switch never went idle.
	rcu_sync_writer_enter(&rs);
	int reentered = READ_ONCE(rs.sync_state);
	rcu_sync_writer_exit(&rs);
	rcu_sync_teardown(&rs);
	int final_state = READ_ONCE(rs.sync_state);
	if (!waited || entered != SYNC_PASSED)
		return boottest_fail(name, "entering an idle switch: state %d, grace period %d", entered, waited);
	if (left != SYNC_LEAVING)
		return boottest_fail(name, "after the last exit: state %d", left);
	if (reentered != SYNC_LEAVING && reentered != SYNC_PASSED)
		return boottest_fail(name, "re-entry found state %d", reentered);
	if (final_state != SYNC_IDLE)
		return boottest_fail(name, "after teardown: state %d", final_state);
	boottest_pass(name);
}

static void boottest_srcu(const char *)
{
	case_other_domain("srcu/other-domain");
	case_flip_phase("srcu/flip-phase");
	case_barrier("srcu/barrier");
	case_cleanup("srcu/cleanup");
	case_sync_switch("srcu/rcu-sync");
}
BOOTTEST_CASE(srcu, "srcu", boottest_srcu, 0);
