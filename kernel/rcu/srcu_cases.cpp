// Start-up cases of SRCU and the reader/writer switch (suite "srcu"): domains are independent,
// a reader from before the flip holds the grace period in its second phase, barriers, clean-up
// of a clean and of a busy domain, the switch's idle and re-entry paths, and deferred freeing
// (after a grace period, block overflow, the vmalloc channel, the head-less fallback).
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/rcu_sync.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/kmem_cache.h>
#include <zantor/slab.h>
#include <zantor/srcu.h>
#include <zantor/vmalloc.h>

#include "../boottest/boottest.h"
#include "kvfree_rcu.h"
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

// A callback queued without a function is reported and skipped; the ones around it run.
static void case_null_callback(const char *name)
{
	static struct srcu_struct d;
	static rcu_head heads[3];

	if (init_srcu_struct(&d))
		return boottest_fail(name, "init_srcu_struct failed");
	srcu_case_count = 0;
	call_srcu(&d, &heads[0], srcu_case_count_cb);
	call_srcu(&d, &heads[1], nullptr);
	call_srcu(&d, &heads[2], srcu_case_count_cb);
	srcu_barrier(&d);
	int n = __atomic_load_n(&srcu_case_count, __ATOMIC_SEQ_CST);
	cleanup_srcu_struct(&d);
	if (n != 2)
		return boottest_fail(name, "%d of the 2 real callbacks ran", n);
	boottest_pass(name);
}

static void case_cleanup(const char *name)
{
	static struct srcu_struct clean;
	static rcu_head head;

	if (init_srcu_struct(&clean))
		return boottest_fail(name, "init_srcu_struct failed");
	call_srcu(&clean, &head, srcu_case_count_cb);
	srcu_barrier(&clean);
	cleanup_srcu_struct(&clean);
	if (clean.srcu_sup || clean.per_cpu_data)
		return boottest_fail(name, "a clean domain was not freed");
	boottest_pass(name);
}

// Warns by design, so it runs only when named (not under "all").
static void case_cleanup_busy(const char *name)
{
	static struct srcu_struct busy;
	static rcu_head busy_head;

	if (init_srcu_struct(&busy))
		return boottest_fail(name, "init_srcu_struct failed");
	// Deliberately leaked: the callback stays queued on a domain nobody cleans up again.
	call_srcu(&busy, &busy_head, srcu_case_count_cb);
	cleanup_srcu_struct(&busy);
	if (!busy.srcu_sup || !busy.per_cpu_data)
		return boottest_fail(name, "a domain with a queued callback was freed");
	boottest_pass(name);
}

static void boottest_srcu_leak(const char *)
{
	case_cleanup_busy("srcu/cleanup-busy");
}
BOOTTEST_CASE(srcu_leak, "srcu-leak", boottest_srcu_leak, 1);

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

// Queues n head-less kmalloc pointers; the count queued.
static unsigned int kfree_case_queue(unsigned int n, gfp_t gfp, int *blocks_at_full)
{
	unsigned int queued = 0;

	for (; queued < n; queued++) {
		void *p = kmalloc(32, gfp);
		if (!p)
			break;
		kvfree_call_rcu(nullptr, p);
		if (queued + 1 == KVFREE_BLOCK_MAX_RECORDS)
			*blocks_at_full = kvfree_rcu_nr_blocks(smp_processor_id(), KVFREE_CHANNEL_SLAB);
	}
	return queued;
}

// 1,020 head-less pointers all freed by kvfree_rcu_barrier; that round leaves spare pages. Then
// 1,020 more inside a read section, queued with preemption off so that the monitor cannot take
// blocks away meanwhile: the first block fills and the 1,020th pointer opens a second; the
// monitor, due after one jiffy, frees nothing while the section lasts.
static void case_kfree_rcu_blocks(const char *name)
{
	constexpr unsigned int n = KVFREE_BLOCK_MAX_RECORDS + 1;
	int blocks_full = -1;

	kvfree_rcu_barrier();
	unsigned long freed0 = READ_ONCE(kvfree_rcu_freed_count);
	unsigned int queued = kfree_case_queue(n, GFP_KERNEL, &blocks_full);
	kvfree_rcu_barrier();
	unsigned long freed = READ_ONCE(kvfree_rcu_freed_count) - freed0;
	if (queued != n)
		return boottest_fail(name, "kmalloc failed after %u objects", queued);
	if (freed != n)
		return boottest_fail(name, "%lu of %u freed after the barrier", freed, n);

	migrate_disable();
	unsigned int cpu = smp_processor_id();
	int spare = kvfree_rcu_nr_spare(cpu);
	if (spare < 2) {
		migrate_enable();
		return boottest_fail(name, "%d spare pages after the first round", spare);
	}
	freed0 = READ_ONCE(kvfree_rcu_freed_count);
	rcu_read_lock();
	preempt_disable();
	int blocks_before = kvfree_rcu_nr_blocks(cpu, KVFREE_CHANNEL_SLAB);
	queued = kfree_case_queue(n, GFP_ATOMIC, &blocks_full);
	int blocks_after = kvfree_rcu_nr_blocks(cpu, KVFREE_CHANNEL_SLAB);
	preempt_enable();
	unsigned long end = jiffies + 30;
	while (time_after(end, jiffies))
		cpu_relax();
	unsigned long freed_inside = READ_ONCE(kvfree_rcu_freed_count) - freed0;
	rcu_read_unlock();
	migrate_enable();
	kvfree_rcu_barrier();
	freed = READ_ONCE(kvfree_rcu_freed_count) - freed0;
	if (queued != n)
		return boottest_fail(name, "atomic kmalloc failed after %u objects", queued);
	if (blocks_before != 0 || blocks_full != 1 || blocks_after != 2)
		return boottest_fail(name, "blocks %d, %d at 1019 pointers, %d at 1020", blocks_before,
				     blocks_full, blocks_after);
	if (freed_inside)
		return boottest_fail(name, "%lu objects freed inside the read section", freed_inside);
	if (freed != n || kvfree_rcu_nr_pending(cpu))
		return boottest_fail(name, "%lu of %u freed after the second barrier", freed, n);
	boottest_pass(name);
}

static void case_kfree_rcu_vmalloc(const char *name)
{
	kvfree_rcu_barrier();
	unsigned int cpu = smp_processor_id();
	unsigned long freed0 = READ_ONCE(kvfree_rcu_freed_count);
	void *v = vmalloc(8192);
	void *k = kmalloc(64, GFP_KERNEL);
	if (!v || !k) {
		vfree(v);
		kfree(k);
		return boottest_fail(name, "no memory");
	}
	migrate_disable();
	kvfree_call_rcu(nullptr, v);
	kvfree_call_rcu(nullptr, k);
	int vblocks = kvfree_rcu_nr_blocks(cpu, KVFREE_CHANNEL_VMALLOC);
	int kblocks = kvfree_rcu_nr_blocks(cpu, KVFREE_CHANNEL_SLAB);
	migrate_enable();
	kvfree_rcu_barrier();
	unsigned long freed = READ_ONCE(kvfree_rcu_freed_count) - freed0;
	if (vblocks != 1 || kblocks != 1)
		return boottest_fail(name, "vmalloc blocks %d, slab blocks %d", vblocks, kblocks);
	if (freed != 2)
		return boottest_fail(name, "%lu of 2 freed after the barrier", freed);
	boottest_pass(name);
}

// No spare page and a failing allocation: a head-less call waits for a grace period itself
// and frees at once.
static void case_kfree_rcu_headless(const char *name)
{
	kvfree_rcu_barrier();
	void *p = kmalloc(48, GFP_KERNEL);
	if (!p)
		return boottest_fail(name, "no memory");
	kvfree_rcu_drop_page_cache();
	unsigned long sync0 = READ_ONCE(kvfree_rcu_sync_freed_count);
	WRITE_ONCE(kvfree_rcu_inject_page_failure, true);
	unsigned long cookie = get_state_synchronize_rcu();
	kvfree_call_rcu(nullptr, p);
	bool gp = poll_state_synchronize_rcu(cookie);
	WRITE_ONCE(kvfree_rcu_inject_page_failure, false);
	unsigned long sync = READ_ONCE(kvfree_rcu_sync_freed_count) - sync0;
	if (sync != 1)
		return boottest_fail(name, "%lu objects freed on the synchronous path", sync);
	if (!gp)
		return boottest_fail(name, "freed without a full grace period");
	boottest_pass(name);
}

static void boottest_srcu(const char *)
{
	case_other_domain("srcu/other-domain");
	case_flip_phase("srcu/flip-phase");
	case_barrier("srcu/barrier");
	case_null_callback("srcu/null-callback");
	case_cleanup("srcu/cleanup");
	case_sync_switch("srcu/rcu-sync");
	case_kfree_rcu_blocks("srcu/kfree-rcu-blocks");
	case_kfree_rcu_vmalloc("srcu/kfree-rcu-vmalloc");
	case_kfree_rcu_headless("srcu/kfree-rcu-headless");
}
BOOTTEST_CASE(srcu, "srcu", boottest_srcu, 0);
