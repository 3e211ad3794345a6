// Tree RCU grace periods: requests funnelled to the root, the "rcu_preempt" thread that starts,
// forces and ends them, the polled counter, and the synchronous waits.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/rcupdate_wait.h>
#include <zantor/sched.h>
#include <zantor/smp.h>

#include "tree.h"

static inline bool time_before(unsigned long a, unsigned long b)
{
	return time_after(b, a);
}

// Leaf lock held by the caller.
bool rcu_start_gp_for(struct rcu_node *rnp_start, struct rcu_cpu_data *rdp, unsigned long gp_seq_req)
{
	bool ret = false;
	struct rcu_node *rnp;
	for (rnp = rnp_start; ; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock(&rnp->lock);
		if (rcu_seq_ge(rnp->gp_seq_needed, gp_seq_req) ||
		    rcu_seq_lt((gp_seq_req - 1) & ~RCU_SEQ_STATE_MASK, rnp->gp_seq) ||
		    (rnp != rnp_start && rcu_seq_in_progress(rnp->gp_seq)))
			goto unlock_out;   // "Prestarted"
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_in_progress(rnp_start->gp_seq))
			goto unlock_out;   // "Startedleaf": that grace period's end sees the mark
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock(&rnp->lock);
		if (!rnp->parent)
			break;
	}
	if (rcu_gp_in_progress())
		goto unlock_out;   // "Startedleafroot"
	WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (!READ_ONCE(rcu_state.gp_thread))
		goto unlock_out;   // "NoGPkthread": the request waits in gp_flags
	ret = true;   // "newreq"
unlock_out:
	if (rcu_seq_lt(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock(&rnp->lock);
	return ret;
}

// Polled counter -----------------------------------------------------------------------------

// The polled counter is guarded by the root's lock once CPUs are prepared, before that by
// interrupts being off alone. Returns whether the lock was taken.
static bool rcu_polled_lock(unsigned long *flags)
{
	bool locked = READ_ONCE(rcu_state.prepared_cpus);
	if (locked)
		raw_spin_lock_irqsave(&rcu_get_root()->lock, *flags);
	else
		local_irq_save(*flags);
	return locked;
}

static void rcu_polled_unlock(bool locked, unsigned long flags)
{
	if (locked)
		raw_spin_unlock_irqrestore(&rcu_get_root()->lock, flags);
	else
		local_irq_restore(flags);
}

void rcu_polled_start(unsigned long *snap)
{
	unsigned long flags;
	bool locked = rcu_polled_lock(&flags);
	if (!rcu_seq_in_progress(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	*snap = rcu_state.gp_seq_polled;
	rcu_polled_unlock(locked, flags);
}

void rcu_polled_end(unsigned long *snap)
{
	unsigned long flags;
	bool locked = rcu_polled_lock(&flags);
	if (*snap && *snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.polled_snap = 0;
		rcu_state.polled_exp_snap = 0;
	} else {
		*snap = 0;
	}
	rcu_polled_unlock(locked, flags);
}

unsigned long get_state_synchronize_rcu(void)
{
	smp_mb();
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

unsigned long start_poll_synchronize_rcu(void)
{
	unsigned long cookie = get_state_synchronize_rcu();
	if (!READ_ONCE(rcu_state.prepared_cpus))
		return cookie;
	unsigned long flags;
	local_irq_save(flags);
	struct rcu_cpu_data *rdp = this_rcu_data();
	struct rcu_node *rnp = rdp->leaf;
	raw_spin_lock(&rnp->lock);
	bool wake = rcu_start_gp_for(rnp, rdp, rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (wake)
		rcu_gp_thread_wake();
	return cookie;
}

bool poll_state_synchronize_rcu(unsigned long cookie)
{
	if (cookie == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rcu_state.gp_seq_polled, cookie)) {
		smp_mb();
		return true;
	}
	return false;
}

void cond_synchronize_rcu(unsigned long cookie)
{
	if (!poll_state_synchronize_rcu(cookie))
		synchronize_rcu();
}

void get_state_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp)
{
	smp_mb();
	cp->normal_part = rcu_seq_snap(&rcu_get_root()->gp_seq);
	cp->expedited_part = rcu_seq_snap(&rcu_state.exp_seq);
}

void start_poll_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp)
{
	get_state_synchronize_rcu_full(cp);
	(void)start_poll_synchronize_rcu();
}

bool poll_state_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp)
{
	smp_mb();
	if (cp->normal_part == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_get_root()->gp_seq, cp->normal_part) ||
	    cp->expedited_part == RCU_GET_STATE_COMPLETED ||
	    rcu_seq_done_exact(&rcu_state.exp_seq, cp->expedited_part)) {
		smp_mb();
		return true;
	}
	return false;
}

void cond_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp)
{
	if (!poll_state_synchronize_rcu_full(cp))
		synchronize_rcu();
}

void get_completed_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp)
{
	cp->normal_part = RCU_GET_STATE_COMPLETED;
	cp->expedited_part = RCU_GET_STATE_COMPLETED;
}

// Synchronous waits ----------------------------------------------------------------------------

void synchronize_rcu_normal(void)
{
	if (READ_ONCE(rcu_normal_wake_from_gp) <= 0) {
		struct rcu_gp_waiter w;
		call_rcu_func_t f = call_rcu_now;
		__wait_rcu_gp(false, STATE_UNINTERRUPTIBLE, 1, &f, &w);
		return;
	}
	struct sync_rcu_waiter w;
	init_completion(&w.done);
	struct rcu_head *first = __atomic_load_n(&rcu_state.sync_waiters, __ATOMIC_RELAXED);
	do {
		w.head.next = first;
	} while (!__atomic_compare_exchange_n(&rcu_state.sync_waiters, &first, &w.head, false,
					      __ATOMIC_RELEASE, __ATOMIC_RELAXED));
	(void)start_poll_synchronize_rcu();
	wait_for_completion(&w.done);
}

void synchronize_rcu(void)
{
	if (rcu_scheduler_active == 0) {
		// One CPU and no other task: the call is a grace period by itself.
		unsigned long snap;
		rcu_polled_start(&snap);
		unsigned long flags;
		local_irq_save(flags);
		WARN_ON_ONCE(num_online_cpus() > 1);
		rcu_state.gp_seq += 4;
		for (struct rcu_node *rnp = this_rcu_data()->leaf; rnp; rnp = rnp->parent) {
			rnp->gp_seq = rcu_state.gp_seq;
			rnp->gp_seq_needed = rcu_state.gp_seq;
		}
		local_irq_restore(flags);
		rcu_polled_end(&snap);
		return;
	}
	if (rcu_gp_is_expedited()) {
		synchronize_rcu_expedited();
		return;
	}
	synchronize_rcu_normal();
}

// The grace-period thread ------------------------------------------------------------------------

static void rcu_gp_take_waiters(void)
{
	// Waiters queued before this start are ended by this grace period.
	struct rcu_head *list = __atomic_exchange_n(&rcu_state.sync_waiters, (struct rcu_head *)nullptr,
						    __ATOMIC_ACQUIRE);
	if (!list)
		return;
	struct rcu_head **tail = &rcu_state.sync_gp_waiters;
	while (*tail)
		tail = &(*tail)->next;
	*tail = list;
}

static void rcu_gp_wake_waiters(void)
{
	struct rcu_head *list = rcu_state.sync_gp_waiters;
	rcu_state.sync_gp_waiters = nullptr;
	while (list) {
		struct rcu_head *next = list->next;
		struct sync_rcu_waiter *w = container_of(list, struct sync_rcu_waiter, head);
		complete(&w->done);
		list = next;
	}
}

static bool rcu_gp_init(void)
{
	struct rcu_node *rnp = rcu_get_root();
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq(&rnp->lock);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_start, jiffies);
	rcu_state.resched_jiffies = jiffies + 10500;
	rcu_state.stall_jiffies = jiffies + 21000;
	rcu_gp_take_waiters();
	rcu_seq_start(&rcu_state.gp_seq);
	if (!rcu_seq_in_progress(rcu_state.gp_seq_polled)) {
		rcu_seq_start(&rcu_state.gp_seq_polled);
		rcu_state.polled_snap = rcu_state.gp_seq_polled;
	}
	raw_spin_unlock_irq(&rnp->lock);

	// Apply CPU on/offline changes to the leaves.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *leaf = &rcu_state.node[i];
		raw_spin_lock_irq(&rcu_state.onoff_lock);
		raw_spin_lock(&leaf->lock);
		if (leaf->qsmaskinit != leaf->qsmaskinitnext || leaf->waiting_for_readers) {
			unsigned long old = leaf->qsmaskinit;
			leaf->qsmaskinit = leaf->qsmaskinitnext;
			if (!leaf->qsmaskinit && old && !list_empty(&leaf->blkd_tasks))
				leaf->waiting_for_readers = true;
			if (leaf->waiting_for_readers && (list_empty(&leaf->blkd_tasks) || leaf->qsmaskinit))
				leaf->waiting_for_readers = false;
		}
		raw_spin_unlock(&leaf->lock);
		raw_spin_unlock_irq(&rcu_state.onoff_lock);
	}

	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *n = &rcu_state.node[i];
		unsigned long flags;
		raw_spin_lock_irqsave(&n->lock, flags);
		WARN_ON_ONCE(n->gp_tasks);
		if (!list_empty(&n->blkd_tasks) && (n->qsmaskinit || n->waiting_for_readers))
			WRITE_ONCE(n->gp_tasks, n->blkd_tasks.next);
		WARN_ON_ONCE(n->qsmask);
		WRITE_ONCE(n->qsmask, n->qsmaskinit);
		WRITE_ONCE(n->gp_seq, rcu_state.gp_seq);
		struct rcu_cpu_data *rdp = this_rcu_data();
		bool wake = false;
		if (n == rdp->leaf)
			wake = rcu_catch_up_cpu_locked(n, rdp);
		unsigned long offline = n->qsmask & ~n->qsmaskinitnext;
		n->rcu_gp_init_mask = offline;
		if (offline || n->waiting_for_readers || (!n->qsmask && !n->gp_tasks))
			rcu_report_node_qs(offline, n, n->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&n->lock, flags);
		if (wake)
			rcu_gp_thread_wake();
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

static bool rcu_gp_root_done(void)
{
	struct rcu_node *rnp = rcu_get_root();
	return !READ_ONCE(rnp->qsmask) && !READ_ONCE(rnp->gp_tasks);
}

// First scan: a CPU that RCU does not watch is in an extended quiescent state; later scans: a
// CPU whose context-tracking word moved passed through one. Others are urged.
int rcu_fqs_test(struct rcu_cpu_data *rdp, bool first)
{
	unsigned long word = READ_ONCE(ct_state_word[rdp->cpu]) & ~RCU_SEQ_STATE_MASK;
	if (first) {
		rdp->watch_snapshot = word;
		return (word & CT_RCU_WATCHING) ? 0 : 1;
	}
	if (word != rdp->watch_snapshot)
		return 1;
	struct rcu_node *rnp = rdp->leaf;
	if (!(rnp->qsmaskinitnext & rdp->group_bit))
		return 1;
	unsigned long t = jiffies_to_sched_qs;
	unsigned long start = READ_ONCE(rcu_state.gp_start);
	int ret = 0;
	if (!rdp->needs_heavy_qs &&
	    (time_after(jiffies, start + 2 * t) || time_after(jiffies, rcu_state.resched_jiffies) ||
	     rcu_state.cb_overload)) {
		WRITE_ONCE(rdp->needs_heavy_qs, true);
		__atomic_store_n(&rdp->urgent_qs, true, __ATOMIC_RELEASE);
	} else if (time_after(jiffies, start + t)) {
		__atomic_store_n(&rdp->urgent_qs, true, __ATOMIC_RELEASE);
	}
	if (time_after(jiffies, rcu_state.resched_jiffies) &&
	    time_after(jiffies, rdp->last_resched_jiffies + t)) {
		rdp->last_resched_jiffies = jiffies;
		ret = -1;
	}
	return ret;
}

static void rcu_force_qs_scan(bool first)
{
	rcu_state.cb_overload = rcu_state.cb_overload_next;
	rcu_state.cb_overload_next = false;
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *rnp = &rcu_state.node[i];
		unsigned long flags, mask = 0, rsmask = 0;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->cb_overload_mask)
			rcu_state.cb_overload_next = true;
		if (!rnp->qsmask) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
			struct rcu_cpu_data *rdp = &rcu_data[cpu];
			if (!(rnp->qsmask & rdp->group_bit))
				continue;
			int r = rcu_fqs_test(rdp, first);
			if (r > 0) {
				mask |= rdp->group_bit;
				rdp->needs_heavy_qs = false;
				rdp->urgent_qs = false;
			} else if (r < 0) {
				rsmask |= 1ul << cpu;
			}
		}
		if (mask)
			rcu_report_node_qs(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		for (int cpu = 0; rsmask; cpu++, rsmask >>= 1)
			if (rsmask & 1)
				resched_cpu_by_number(cpu);
	}
}

static void rcu_gp_fqs(bool first)
{
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.fqs_count, rcu_state.fqs_count + 1);
	rcu_force_qs_scan(first);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		struct rcu_node *rnp = rcu_get_root();
		raw_spin_lock_irq(&rnp->lock);
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq(&rnp->lock);
	}
}

static void rcu_gp_fqs_loop(void)
{
	unsigned long j = READ_ONCE(jiffies_till_first_fqs);
	bool first = true;
	u16 gf = rcu_state.cb_overload ? RCU_GP_FLAG_OVLD : 0;
	int ret = 0;
	for (;;) {
		if (rcu_state.cb_overload) {
			j = (j + 2) / 3;
			if (!j)
				j = 1;
		}
		if (!ret || time_before(jiffies + j, rcu_state.next_fqs_jiffies)) {
			WRITE_ONCE(rcu_state.next_fqs_jiffies, jiffies + j);
			WRITE_ONCE(rcu_state.kick_threads_jiffies, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		(void)__wait_event_timeout_state(&rcu_state.gp_wq,
			((gf = READ_ONCE(rcu_state.gp_flags)) & RCU_GP_FLAG_FQS) || (gf & RCU_GP_FLAG_OVLD) ||
			rcu_gp_root_done(),
			STATE_UNINTERRUPTIBLE | STATE_NOLOAD, (long)j);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (rcu_gp_root_done())
			break;
		if (!time_after(rcu_state.next_fqs_jiffies, jiffies) || (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first);
			gf = 0;
			if (first && rcu_state.cb_overload)
				gf = RCU_GP_FLAG_OVLD;
			first = false;
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 0;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			ret = 1;
			long left = (long)(rcu_state.next_fqs_jiffies - jiffies);
			j = left > 0 ? (unsigned long)left : 1;
			gf = 0;
		}
	}
}

static void rcu_gp_cleanup(void)
{
	struct rcu_node *rnp = rcu_get_root();
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq(&rnp->lock);
	rcu_state.gp_end_jiffies = jiffies;
	unsigned long gp_duration = rcu_state.gp_end_jiffies - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	if (rcu_state.polled_snap && rcu_state.polled_snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.polled_snap = 0;
		rcu_state.polled_exp_snap = 0;
	} else {
		rcu_state.polled_snap = 0;
	}
	raw_spin_unlock_irq(&rnp->lock);

	WARN_ON_ONCE(!rcu_gp_in_progress());
	unsigned long new_gp_seq = rcu_seq_endval(rcu_state.gp_seq);
	bool needgp = false;
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *n = &rcu_state.node[i];
		raw_spin_lock_irq(&n->lock);
		WARN_ON_ONCE(n->gp_tasks);
		WARN_ON_ONCE(n->qsmask);
		WRITE_ONCE(n->gp_seq, new_gp_seq);
		smp_mb();
		struct rcu_cpu_data *rdp = this_rcu_data();
		if (n == rdp->leaf)
			needgp = rcu_catch_up_cpu_locked(n, rdp) || needgp;
		if (rcu_seq_lt(n->gp_seq, n->gp_seq_needed))
			needgp = true;
		else
			n->gp_seq_needed = n->gp_seq;
		unsigned long ovld = 0;
		for (int cpu = n->grplo; cpu <= n->grphi; cpu++)
			if (rcu_qovld_calc > 0 && rcu_segcblist_len(&rcu_data[cpu].cblist) >= rcu_qovld_calc)
				ovld |= rcu_data[cpu].group_bit;
		n->cb_overload_mask = ovld;
		raw_spin_unlock_irq(&n->lock);
		cond_resched();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}

	raw_spin_lock_irq(&rnp->lock);
	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && rcu_seq_lt(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	struct rcu_cpu_data *rdp = this_rcu_data();
	bool offloaded_req = false;
	if (rdp->leaf == rnp && rcu_segcblist_has_pending(&rdp->cblist))
		offloaded_req = rcu_accelerate(rnp, rdp);
	if (!offloaded_req && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq(&rnp->lock);

	// Done callbacks are invoked from the next tick's core request: waking the softirq
	// thread from here would cost a switch per grace period.
	rcu_gp_wake_waiters();
}

int rcu_gp_thread_loop(void *)
{
	for (;;) {
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
		(void)__wait_event_timeout_state(&rcu_state.gp_wq,
			READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT,
			STATE_UNINTERRUPTIBLE | STATE_NOLOAD, MAX_SCHEDULE_TIMEOUT);
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
		if (!rcu_gp_init()) {
			cond_resched();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			continue;
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}
