// Expedited grace periods: every CPU that may be inside a read section is asked by a cross-CPU
// call, and the queued readers are waited for. Requests share one grace period through the
// sequence snapshot; the work runs in "rcu_exp_gp_kthread_worker" once it exists.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>

#include "tree.h"

// A request handed to the worker: the grace period it is for, on the requester's stack.
struct rcu_exp_request {
	struct rcu_exp_request *next;
	unsigned long s;
};

static struct task_struct *rcu_exp_gp_worker;
static struct task_struct *rcu_exp_par_gp_worker;
static DEFINE_RAW_SPINLOCK(rcu_exp_req_lock);
static struct rcu_exp_request *rcu_exp_requests;   // under rcu_exp_req_lock
static struct wait_list_head rcu_exp_worker_wq;

unsigned long rcu_exp_batches_completed(void)
{
	return READ_ONCE(rcu_state.exp_seq);
}

// Expedited waits look at their condition again at least this often (jiffies): a wake-up
// missed by these waits was seen under load and is not understood yet.
constexpr long RCU_EXP_RECHECK = 100;

// Waits on one of a node's four queues until the expedited grace period s has ended.
static void rcu_exp_wait_done(struct wait_list_head *wq, unsigned long s)
{
	while (!__wait_event_timeout_state(wq, rcu_seq_done(&rcu_state.exp_seq, s), STATE_UNINTERRUPTIBLE,
					   RCU_EXP_RECHECK))
		;
}

static bool rcu_exp_node_done(struct rcu_node *rnp)
{
	return !READ_ONCE(rnp->exp_mask) && !READ_ONCE(rnp->exp_tasks);
}

// Node lock held (interrupts saved in flags); releases it.
void rcu_report_exp_node(struct rcu_node *rnp, bool wake, unsigned long flags)
{
	for (;;) {
		if (!rcu_exp_node_done(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		if (!rnp->parent) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			if (wake)
				wake_up(&rcu_state.expedited_wq);
			return;
		}
		unsigned long mask = rnp->group_bit;
		raw_spin_unlock(&rnp->lock);
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		WARN_ON_ONCE(!(rnp->exp_mask & mask));
		WRITE_ONCE(rnp->exp_mask, rnp->exp_mask & ~mask);
	}
}

static void rcu_report_exp_cpus(struct rcu_node *rnp, unsigned long flags, unsigned long mask, bool wake)
{
	if (!(rnp->exp_mask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rnp->exp_mask, rnp->exp_mask & ~mask);
	rcu_report_exp_node(rnp, wake, flags);
}

void rcu_report_exp_cpu(struct rcu_cpu_data *rdp)
{
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	WRITE_ONCE(rdp->qs_owed.expedited, false);
	rcu_report_exp_cpus(rnp, flags, rdp->group_bit, true);
}

// Runs in interrupt context on the CPU asked.
static void rcu_exp_handler(void *)
{
	struct task_struct *t = current;
	struct rcu_cpu_data *rdp = this_rcu_data();
	struct rcu_node *rnp = rdp->leaf;
	int depth = t->rcu_read_depth;
	WARN_ON_ONCE(depth < 0);
	if (depth <= 0) {
		bool idle_loop = task_is_idle(t) && !(preempt_count() & SOFTIRQ_MASK) &&
				 hardirq_count() <= HARDIRQ_OFFSET;
		if (!(preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK)) || idle_loop) {
			rcu_report_exp_cpu(rdp);
		} else {
			WRITE_ONCE(rdp->qs_owed.expedited, true);
			resched_cpu_by_number((int)smp_processor_id());
		}
		return;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (rnp->exp_mask & rdp->group_bit) {
		WRITE_ONCE(rdp->qs_owed.expedited, true);
		__atomic_fetch_or(&t->rcu_unlock_work, RCU_UNLOCK_EXP_PENDING, __ATOMIC_RELAXED);
	}
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

static void rcu_exp_select_leaf(struct rcu_node *rnp)
{
	unsigned long flags, quiet = 0, ask = 0;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	unsigned int me = smp_processor_id();
	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		struct rcu_cpu_data *rdp = &rcu_data[cpu];
		if (!(rnp->exp_mask & rdp->group_bit))
			continue;
		unsigned long word = __atomic_load_n(&ct_state_word[cpu], __ATOMIC_ACQUIRE);
		if ((unsigned int)cpu == me || !(rnp->qsmaskinitnext & rdp->group_bit) ||
		    !(word & CT_RCU_WATCHING)) {
			quiet |= rdp->group_bit;
			continue;
		}
		rdp->exp_watch_snapshot = word;
		ask |= rdp->group_bit;
	}
	if (!list_empty(&rnp->blkd_tasks))
		WRITE_ONCE(rnp->exp_tasks, rnp->blkd_tasks.next);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	for (int cpu = rnp->grplo; cpu <= rnp->grphi; cpu++) {
		struct rcu_cpu_data *rdp = &rcu_data[cpu];
		if (!(ask & rdp->group_bit))
			continue;
	retry:
		if (READ_ONCE(ct_state_word[cpu]) != rdp->exp_watch_snapshot ||
		    (unsigned int)cpu == smp_processor_id()) {
			quiet |= rdp->group_bit;
			continue;
		}
		if (!smp_call_function_single(cpu, rcu_exp_handler, nullptr, false))
			continue;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if ((rnp->qsmaskinitnext & rdp->group_bit) && (rnp->exp_mask & rdp->group_bit)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			schedule_timeout_idle(1);
			goto retry;
		}
		if (rnp->exp_mask & rdp->group_bit)
			quiet |= rdp->group_bit;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	if (quiet) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_report_exp_cpus(rnp, flags, quiet, false);
	}
}

static void rcu_exp_select_cpus(void)
{
	unsigned int ncpus = __atomic_load_n(&rcu_state.ncpus, __ATOMIC_ACQUIRE);
	unsigned long flags;
	if (ncpus != rcu_state.exp_ncpus_seen) {
		rcu_state.exp_ncpus_seen = ncpus;
		for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
			struct rcu_node *rnp = &rcu_state.node[i];
			raw_spin_lock_irqsave(&rnp->lock, flags);
			rnp->exp_mask_init = rnp->exp_mask_init_next;
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
		}
	}
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *rnp = &rcu_state.node[i];
		raw_spin_lock_irqsave(&rnp->lock, flags);
		WARN_ON_ONCE(rnp->exp_mask);
		WRITE_ONCE(rnp->exp_mask, rnp->exp_mask_init);
		if (!list_empty(&rnp->blkd_tasks))
			WRITE_ONCE(rnp->exp_tasks, rnp->blkd_tasks.next);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	// One leaf, which is also the last: selection always runs here.
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++)
		if (READ_ONCE(rcu_state.node[i].exp_mask))
			rcu_exp_select_leaf(&rcu_state.node[i]);
}

static void rcu_exp_wait_wake(unsigned long s)
{
	struct rcu_node *root = rcu_get_root();
	// A stalled expedited grace period is not reported yet: the wait simply goes on, and
	// looks again every RCU_EXP_RECHECK jiffies.
	while (!__wait_event_timeout_state(&rcu_state.expedited_wq, rcu_exp_node_done(root),
					   STATE_UNINTERRUPTIBLE | STATE_NOLOAD, RCU_EXP_RECHECK))
		;

	mutex_lock(&rcu_state.exp_wake_serial);
	smp_mb();
	rcu_seq_end(&rcu_state.exp_seq);
	rcu_polled_end(&rcu_state.polled_exp_snap);
	smp_mb();
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *rnp = &rcu_state.node[i];
		unsigned long flags;
		if (rcu_seq_lt(READ_ONCE(rnp->exp_seq_requested), s)) {
			raw_spin_lock_irqsave(&rnp->exp_spin, flags);
			if (rcu_seq_lt(rnp->exp_seq_requested, s))
				WRITE_ONCE(rnp->exp_seq_requested, s);
			raw_spin_unlock_irqrestore(&rnp->exp_spin, flags);
		}
		smp_mb();
		__wake_up(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3], 3, 0, nullptr);
	}
	mutex_unlock(&rcu_state.exp_wake_serial);
}

static void rcu_exp_sel_wait_wake(unsigned long s)
{
	rcu_exp_select_cpus();
	rcu_exp_wait_wake(s);
}

// Returns true when another caller's expedited grace period covers s; otherwise returns with
// exp_serial held and the grace period started.
static bool rcu_exp_funnel_lock(unsigned long s)
{
	struct rcu_node *rnp = this_rcu_data()->leaf;
	for (; rnp; rnp = rnp->parent) {
		if (rcu_seq_done(&rcu_state.exp_seq, s))
			return true;
		unsigned long flags;
		raw_spin_lock_irqsave(&rnp->exp_spin, flags);
		if (rcu_seq_ge(rnp->exp_seq_requested, s)) {
			raw_spin_unlock_irqrestore(&rnp->exp_spin, flags);
			rcu_exp_wait_done(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3], s);
			return true;
		}
		WRITE_ONCE(rnp->exp_seq_requested, s);
		raw_spin_unlock_irqrestore(&rnp->exp_spin, flags);
	}
	mutex_lock(&rcu_state.exp_serial);
	if (rcu_seq_done(&rcu_state.exp_seq, s)) {
		smp_mb();
		mutex_unlock(&rcu_state.exp_serial);
		return true;
	}
	rcu_seq_start(&rcu_state.exp_seq);
	rcu_polled_start(&rcu_state.polled_exp_snap);
	return false;
}

void synchronize_rcu_expedited(void)
{
	if (rcu_scheduler_active == 0) {
		rcu_polled_start(&rcu_state.polled_exp_snap);
		rcu_polled_end(&rcu_state.polled_exp_snap);
		unsigned long flags;
		local_irq_save(flags);
		WARN_ON_ONCE(num_online_cpus() > 1);
		rcu_state.exp_seq += 4;
		local_irq_restore(flags);
		return;
	}
	if (rcu_gp_is_normal()) {
		synchronize_rcu_normal();
		return;
	}
	smp_mb();
	unsigned long s = rcu_seq_snap(&rcu_state.exp_seq);
	if (rcu_exp_funnel_lock(s))
		return;

	struct task_struct *worker = READ_ONCE(rcu_exp_gp_worker);
	if (rcu_scheduler_active == 1 || !worker || current == worker) {
		rcu_exp_sel_wait_wake(s);
	} else {
		struct rcu_exp_request req = { nullptr, s };
		unsigned long flags;
		raw_spin_lock_irqsave(&rcu_exp_req_lock, flags);
		struct rcu_exp_request **tail = &rcu_exp_requests;
		while (*tail)
			tail = &(*tail)->next;
		*tail = &req;
		raw_spin_unlock_irqrestore(&rcu_exp_req_lock, flags);
		wake_up(&rcu_exp_worker_wq);
	}
	rcu_exp_wait_done(&rcu_get_root()->exp_wq[rcu_seq_ctr(s) & 0x3], s);
	mutex_unlock(&rcu_state.exp_serial);
}

unsigned long start_poll_synchronize_rcu_expedited(void)
{
	unsigned long s = get_state_synchronize_rcu();
	if (!READ_ONCE(rcu_state.prepared_cpus))
		return s;
	struct rcu_node *rnp = this_rcu_data()->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->exp_poll_spin, flags);
	bool queue = false;
	if (!poll_state_synchronize_rcu(s)) {
		if (rnp->exp_poll_cookie == RCU_GET_STATE_COMPLETED || rcu_seq_lt(rnp->exp_poll_cookie, s))
			rnp->exp_poll_cookie = s;
		queue = true;
	}
	raw_spin_unlock_irqrestore(&rnp->exp_poll_spin, flags);
	// The work never runs in the expedited worker: it waits for grace periods that the
	// worker itself carries out.
	if (queue && READ_ONCE(rcu_gp_wq))
		(void)queue_work(rcu_gp_wq, &rnp->exp_poll_work);
	return s;
}

void start_poll_synchronize_rcu_expedited_full(struct rcu_gp_cookie_pair *cp)
{
	get_state_synchronize_rcu_full(cp);
	(void)start_poll_synchronize_rcu_expedited();
}

void cond_synchronize_rcu_expedited(unsigned long cookie)
{
	if (!poll_state_synchronize_rcu(cookie))
		synchronize_rcu_expedited();
}

void cond_synchronize_rcu_expedited_full(struct rcu_gp_cookie_pair *cp)
{
	if (!poll_state_synchronize_rcu_full(cp))
		synchronize_rcu_expedited();
}

// The polled request of a node, served on "rcu_gp".
static void sync_rcu_do_polled_gp(struct work_item *work)
{
	struct rcu_node *rnp = container_of(work, struct rcu_node, exp_poll_work);
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->exp_poll_spin, flags);
	unsigned long s = rnp->exp_poll_cookie;
	rnp->exp_poll_cookie = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->exp_poll_spin, flags);
	if (s == RCU_GET_STATE_COMPLETED)
		return;
	for (int i = 1; !poll_state_synchronize_rcu(s); i++) {
		synchronize_rcu_expedited();
		if (i == 10 || i == 20)
			pr_info("%s: i = %d s = %lx gp_seq_polled = %lx\n", "sync_rcu_do_polled_gp", i, s,
				READ_ONCE(rcu_state.gp_seq_polled));
	}
	raw_spin_lock_irqsave(&rnp->exp_poll_spin, flags);
	if (poll_state_synchronize_rcu(rnp->exp_poll_cookie))
		rnp->exp_poll_cookie = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->exp_poll_spin, flags);
}

static bool rcu_exp_worker_has_work(void)
{
	return READ_ONCE(rcu_exp_requests) != nullptr;
}

static int rcu_exp_gp_worker_loop(void *)
{
	for (;;) {
		wait_event(&rcu_exp_worker_wq, rcu_exp_worker_has_work());
		unsigned long flags;
		raw_spin_lock_irqsave(&rcu_exp_req_lock, flags);
		struct rcu_exp_request *req = rcu_exp_requests;
		if (req)
			rcu_exp_requests = req->next;
		raw_spin_unlock_irqrestore(&rcu_exp_req_lock, flags);
		// The requester waits until this grace period has ended and been woken; its record
		// is not touched after that.
		if (req)
			rcu_exp_sel_wait_wake(req->s);
	}
	return 0;
}

// The per-node worker: with one leaf, which is also the last, selection never reaches it.
static int rcu_exp_par_gp_worker_loop(void *)
{
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE | STATE_NOLOAD);
		schedule();
	}
	return 0;
}

struct workqueue_record *rcu_gp_wq;

void rcu_exp_init(void)
{
	init_waitqueue_head(&rcu_exp_worker_wq);
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++)
		INIT_WORK(&rcu_state.node[i].exp_poll_work, sync_rcu_do_polled_gp);
}


void rcu_exp_spawn_kthreads(void)
{
	struct task_struct *t = task_spawn_ref(rcu_exp_par_gp_worker_loop, nullptr,
					       "rcu_exp_par_gp_kthread_worker/0", 0, true);
	if (IS_ERR(t))
		pr_err("Failed to create par gp kworker on %d/%d\n", rcu_get_root()->grplo, rcu_get_root()->grphi);
	else
		rcu_exp_par_gp_worker = t;
	t = task_spawn_ref(rcu_exp_gp_worker_loop, nullptr, "rcu_exp_gp_kthread_worker", 0, true);
	if (IS_ERR(t)) {
		pr_err("Failed to create %s!\n", "rcu_exp_gp_kthread_worker");
		return;
	}
	WRITE_ONCE(rcu_exp_gp_worker, t);
}
