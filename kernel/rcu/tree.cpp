// Tree RCU: quiescent states (tick, context switch, softirq) reported up the node tree, the
// per-CPU callback lists with their grace-period assignment and batched invocation, the "rcuc"
// threads, and rcu_barrier.
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/interrupt.h>
#include <zantor/irqflags.h>
#include <zantor/err.h>
#include <zantor/jiffies.h>
#include <zantor/kmem_cache.h>
#include <zantor/slab.h>
#include <zantor/moduleparam.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

#include "tree.h"

struct rcu_state rcu_state;
struct rcu_cpu_data rcu_data[NR_CPUS];
int rcu_kthreads_enabled;
int rcu_scheduler_active;
unsigned long ct_state_word[NR_CPUS] = { 4, 4, 4, 4, 4, 4, 4, 4 };

long rcu_blimit = 10;
long rcu_qhimark = 10000;
long rcu_qlowmark = 100;
long rcu_qovld = 20000;
long rcu_qovld_calc = 20000;
int rcu_divisor = 7;
long rcu_resched_ns = 3000000;
bool rcu_use_softirq = true;
int rcu_normal_wake_from_gp = -1;
module_param_named(blimit, rcu_blimit, long, 0444);
module_param_named(qhimark, rcu_qhimark, long, 0444);
module_param_named(qlowmark, rcu_qlowmark, long, 0444);
module_param_named(qovld, rcu_qovld, long, 0444);
module_param_named(rcu_divisor, rcu_divisor, int, 0644);
module_param_named(rcu_resched_ns, rcu_resched_ns, long, 0644);
module_param_named(use_softirq, rcu_use_softirq, bool, 0444);
module_param_named(rcu_normal_wake_from_gp, rcu_normal_wake_from_gp, int, 0644);

constexpr long RCU_BLIMIT_HIGH = 10000;

bool rcu_is_watching(void)
{
	return READ_ONCE(ct_state_word[smp_processor_id()]) & CT_RCU_WATCHING;
}

static void rcu_set_need_resched_current(void)
{
	resched_cpu_by_number((int)smp_processor_id());
}

bool rcu_gp_in_progress(void)
{
	return rcu_seq_in_progress(READ_ONCE(rcu_state.gp_seq));
}

void rcu_gp_thread_wake(void)
{
	struct task_struct *t = READ_ONCE(rcu_state.gp_thread);
	if ((current == t && !in_interrupt()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	wake_up(&rcu_state.gp_wq);
}

void rcu_note_cpu_qs(struct rcu_cpu_data *rdp)
{
	if (!READ_ONCE(rdp->qs_owed.normal))
		return;
	WRITE_ONCE(rdp->qs_owed.normal, false);
}

// Reporting up the tree; called with rnp->lock held and interrupts saved in flags, releases it.
void rcu_report_node_qs(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	for (;;) {
		if ((mask && !(rnp->qsmask & mask)) || rnp->gp_seq != gps) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask || rcu_preempt_blocked_readers_cgp(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->group_bit;
		if (!rnp->parent)
			break;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		rnp = rnp->parent;
		raw_spin_lock_irqsave(&rnp->lock, flags);
	}
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_gp_thread_wake();
}

// Grace-period assignment to the CPU's new callbacks; leaf lock held.
bool rcu_accelerate(struct rcu_node *rnp, struct rcu_cpu_data *rdp)
{
	if (!rcu_segcblist_has_pending(&rdp->cblist))
		return false;
	unsigned long seq = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_assign_gp(&rdp->cblist, seq))
		return rcu_start_gp_for(rnp, rdp, seq);
	return false;
}

void rcu_accelerate_unlocked(struct rcu_node *rnp, struct rcu_cpu_data *rdp)
{
	unsigned long seq = rcu_seq_snap(&rcu_state.gp_seq);
	if (!READ_ONCE(rdp->gpwrap) && rcu_seq_ge(rdp->gp_seq_needed, seq)) {
		(void)rcu_segcblist_assign_gp(&rdp->cblist, seq);
		return;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	bool wake = rcu_accelerate(rnp, rdp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (wake)
		rcu_gp_thread_wake();
}

bool rcu_advance(struct rcu_node *rnp, struct rcu_cpu_data *rdp)
{
	if (!rcu_segcblist_has_pending(&rdp->cblist))
		return false;
	rcu_segcblist_promote_done(&rdp->cblist, rnp->gp_seq);
	return rcu_accelerate(rnp, rdp);
}

// Brings the CPU's view up to date with its leaf; leaf lock held. Returns whether the
// grace-period thread must be woken.
bool rcu_catch_up_cpu_locked(struct rcu_node *rnp, struct rcu_cpu_data *rdp)
{
	bool wake = false;
	if (rdp->gp_seq == rnp->gp_seq)
		return false;
	if (rcu_seq_lt(rdp->gp_seq, rnp->gp_seq & ~RCU_SEQ_STATE_MASK) || rdp->gpwrap) {
		wake = rcu_advance(rnp, rdp);
		rdp->gp_waits_here = false;
	} else {
		wake = rcu_accelerate(rnp, rdp);
		if (rdp->gp_waits_here)
			rdp->gp_waits_here = !!(rnp->qsmask & rdp->group_bit);
	}
	if (rcu_seq_lt((rdp->gp_seq + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, rnp->gp_seq) || rdp->gpwrap) {
		bool need = !!(rnp->qsmask & rdp->group_bit);
		WRITE_ONCE(rdp->qs_owed.normal, need);
		rdp->gp_waits_here = need;
		rdp->gp_ticks = 0;
	}
	WRITE_ONCE(rdp->gp_seq, rnp->gp_seq);
	if (rcu_seq_lt(rdp->gp_seq_needed, rnp->gp_seq_needed) || rdp->gpwrap)
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gpwrap, false);
	return wake;
}

void rcu_catch_up_cpu(struct rcu_cpu_data *rdp)
{
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	local_irq_save(flags);
	if (rdp->gp_seq == READ_ONCE(rnp->gp_seq) || !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	bool wake = rcu_catch_up_cpu_locked(rnp, rdp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	if (wake)
		rcu_gp_thread_wake();
}

static void rcu_report_qs_rdp(struct rcu_cpu_data *rdp)
{
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	if (rdp->qs_owed.normal || rdp->gp_seq != rnp->gp_seq || rdp->gpwrap) {
		rdp->qs_owed.normal = true;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	rdp->gp_waits_here = false;
	unsigned long mask = rdp->group_bit;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	bool needacc = rcu_accelerate(rnp, rdp);
	WARN_ON_ONCE(needacc);
	WRITE_ONCE(rdp->needs_heavy_qs, false);
	WRITE_ONCE(rdp->urgent_qs, false);
	rcu_report_node_qs(mask, rnp, rnp->gp_seq, flags);
}

static void rcu_check_quiescent_state(struct rcu_cpu_data *rdp)
{
	rcu_catch_up_cpu(rdp);
	if (!rdp->gp_waits_here || READ_ONCE(rdp->qs_owed.normal))
		return;
	rcu_report_qs_rdp(rdp);
}

static bool rcu_tick_wants_core(struct rcu_cpu_data *rdp)
{
	struct rcu_node *rnp = rdp->leaf;
	bool gp = rcu_gp_in_progress();
	if (rdp->gp_waits_here && !READ_ONCE(rdp->qs_owed.normal) && gp)
		return true;
	if (rcu_segcblist_has_done(&rdp->cblist))
		return true;
	if (!gp && !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL))
		return true;
	return READ_ONCE(rnp->gp_seq) != rdp->gp_seq || READ_ONCE(rdp->gpwrap);
}

void rcu_tick(bool user)
{
	if (!READ_ONCE(rcu_state.prepared_cpus))
		return;
	struct rcu_cpu_data *rdp = this_rcu_data();
	struct task_struct *t = current;
	rdp->gp_ticks++;

	if (__atomic_load_n(&rdp->urgent_qs, __ATOMIC_ACQUIRE)) {
		if (!user && !task_is_idle(t))
			rcu_set_need_resched_current();
		WRITE_ONCE(rdp->urgent_qs, false);
	}

	// The interrupted context: user mode or the idle loop itself (not a softirq or another
	// interrupt running on the idle task) outside any read section is a quiescent state; so is
	// a task outside its sections with preemption and bottom halves on.
	bool idle_loop = task_is_idle(t) && !t->rcu_read_depth && !(preempt_count() & SOFTIRQ_MASK) &&
			 hardirq_count() <= HARDIRQ_OFFSET;
	bool quiet_ctx = user || idle_loop;
	bool atomic_ctx = t->rcu_read_depth > 0 || (preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK));
	if (quiet_ctx) {
		rcu_note_cpu_qs(rdp);
	} else if (atomic_ctx) {
		if (rcu_preempt_need_deferred_qs(t))
			rcu_set_need_resched_current();
	} else if (rcu_preempt_need_deferred_qs(t)) {
		rcu_preempt_deferred_qs(t);
	} else {
		rcu_note_cpu_qs(rdp);
	}
	if (t->rcu_read_depth > 0 && rdp->gp_waits_here && READ_ONCE(rdp->qs_owed.normal) &&
	    time_after(jiffies, READ_ONCE(rcu_state.gp_start) + 1000))
		__atomic_fetch_or(&t->rcu_unlock_work, RCU_UNLOCK_NEED_QS, __ATOMIC_RELAXED);

	if (rcu_tick_wants_core(rdp))
		rcu_core_request();
}

void rcu_note_context_switch(bool preempt)
{
	if (!READ_ONCE(rcu_state.prepared_cpus))
		return;
	struct task_struct *t = current;
	struct rcu_cpu_data *rdp = this_rcu_data();
	WARN_ONCE(!preempt && t->rcu_read_depth > 0,
		  "Voluntary context switch within RCU read-side critical section!");
	if (t->rcu_read_depth > 0 && !(t->rcu_unlock_work & RCU_UNLOCK_BLOCKED)) {
		struct rcu_node *rnp = rdp->leaf;
		raw_spin_lock(&rnp->lock);
		unsigned int state = (rnp->gp_tasks ? 8u : 0u) | (rnp->exp_tasks ? 4u : 0u) |
				     ((rnp->qsmask & rdp->group_bit) ? 2u : 0u) |
				     ((rnp->exp_mask & rdp->group_bit) ? 1u : 0u);
		__atomic_fetch_or(&t->rcu_unlock_work, RCU_UNLOCK_BLOCKED, __ATOMIC_RELAXED);
		t->rcu_blocked_on = rnp;
		rcu_blkd_queue(rnp, t, state);
		raw_spin_unlock(&rnp->lock);
		if ((state & 1) && rdp->qs_owed.expedited)
			rcu_report_exp_cpu(rdp);
	} else if (rcu_preempt_need_deferred_qs(t)) {
		rcu_preempt_deferred_qs(t);
	}
	rcu_note_cpu_qs(rdp);
	if (READ_ONCE(rdp->qs_owed.expedited) && t->rcu_read_depth <= 0)
		rcu_report_exp_cpu(rdp);
}

void rcu_momentary_eqs(void)
{
	struct rcu_cpu_data *rdp = this_rcu_data();
	WRITE_ONCE(rdp->needs_heavy_qs, false);
	unsigned long old = __atomic_fetch_add(&ct_state_word[smp_processor_id()], 8, __ATOMIC_SEQ_CST);
	WARN_ON_ONCE(!(old & CT_RCU_WATCHING));
	rcu_report_deferred_qs();
}

void rcu_force_quiescent_state(void)
{
	struct rcu_node *rnp = this_rcu_data()->leaf;
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS)
		return;
	if (!raw_spin_trylock(&rnp->fqs_lock))
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	raw_spin_unlock(&rnp->fqs_lock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_gp_thread_wake();
}

void rcu_urge_task_cpu(struct task_struct *t)
{
	if (READ_ONCE(t->running_flag))
		__atomic_store_n(&rcu_data[READ_ONCE(t->cpu)].urgent_qs, true, __ATOMIC_RELEASE);
}

bool rcu_cpu_is_online(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	return READ_ONCE(rdp->leaf->qsmaskinitnext) & rdp->group_bit;
}

bool rcu_cpu_ever_online(unsigned int cpu)
{
	return __atomic_load_n(&rcu_data[cpu].ever_online, __ATOMIC_ACQUIRE);
}

bool rcu_cpu_has_callbacks(void)
{
	return !rcu_segcblist_empty(&this_rcu_data()->cblist);
}

// Callback invocation ------------------------------------------------------------------------

// A callback word below 4096 is the offset of the record inside an object to free.
static void rcu_kvfree_invoke(struct rcu_head *rhp, uintptr_t offset)
{
	void *obj = (char *)rhp - offset;
	if (!kmem_cache_free_owned(obj))
		kvfree(obj);
}

static void rcu_invoke_one(struct rcu_head *rhp)
{
	rcu_callback_t f = rhp->func;
	if (!f) {
		// The record is not usable: report it and skip it.
		pr_err("rcu: callback %p queued without a function, skipped\n", rhp);
		return;
	}
	WRITE_ONCE(rhp->func, (rcu_callback_t)nullptr);
	if (rcu_is_kvfree_offset(f)) {
		rcu_kvfree_invoke(rhp, (uintptr_t)f);
		return;
	}
	f(rhp);
}

static void rcu_do_batch(struct rcu_cpu_data *rdp)
{
	unsigned long flags;
	local_irq_save(flags);
	if (!rcu_segcblist_has_done(&rdp->cblist)) {
		local_irq_restore(flags);
		return;
	}
	long pending = rcu_segcblist_seglen(&rdp->cblist, RCU_DONE_TAIL);
	int div = rcu_divisor < 0 ? 7 : (rcu_divisor > 30 ? 30 : rcu_divisor);
	long bl = pending >> div;
	if (bl < READ_ONCE(rdp->blimit))
		bl = READ_ONCE(rdp->blimit);
	bool in_thread = !in_serving_softirq();
	u64 tlimit = 0;
	if (bl > 100 && (!in_thread || rdp->rcuc_status == RCUC_RUNNING)) {
		long ns = rcu_resched_ns < 1000000 ? 1000000 : (rcu_resched_ns > 1000000000 ? 1000000000 : rcu_resched_ns);
		tlimit = local_clock() + (u64)ns;
	}
	struct rcu_cb_chain chain;
	rcu_cb_chain_init(&chain);
	rcu_segcblist_take_done(&rdp->cblist, &chain);
	local_irq_restore(flags);

	long count = 0;
	struct rcu_head *rhp;
	while ((rhp = rcu_cb_chain_pop(&chain))) {
		rcu_invoke_one(rhp);
		count++;
		if (!in_thread) {
			if (count >= bl && (need_resched() || !task_is_idle(current)))
				break;
			if (tlimit && !(count & 31) && local_clock() >= tlimit)
				break;
		} else {
			local_bh_enable();
			cond_resched();
			local_bh_disable();
			if (tlimit && rdp->rcuc_status == RCUC_RUNNING && !(count & 31) && local_clock() >= tlimit) {
				WRITE_ONCE(rdp->rcuc_has_work, 1);
				break;
			}
		}
	}

	local_irq_save(flags);
	rdp->invoked_total += (unsigned long)count;
	// The chain holds only what was not invoked: each pop lowered its tally.
	rcu_segcblist_put_back_done(&rdp->cblist, &chain);
	rcu_segcblist_adjust_len(&rdp->cblist, -count);

	long len = rcu_segcblist_len(&rdp->cblist);
	if (rdp->blimit >= RCU_BLIMIT_HIGH && len <= rcu_qlowmark)
		WRITE_ONCE(rdp->blimit, rcu_blimit);
	if (len == 0 && rdp->len_at_last_kick != 0) {
		rdp->len_at_last_kick = 0;
		rdp->fqs_count_snap = READ_ONCE(rcu_state.fqs_count);
	} else if (len < rdp->len_at_last_kick - rcu_qhimark) {
		rdp->len_at_last_kick = len;
	}
	WARN_ON_ONCE(rcu_segcblist_empty(&rdp->cblist) != (len == 0));
	bool more = rcu_segcblist_has_done(&rdp->cblist);
	local_irq_restore(flags);
	if (more)
		rcu_core_request();
}

void rcu_core_work(void)
{
	struct rcu_cpu_data *rdp = this_rcu_data();
	if (!rcu_cpu_is_online(smp_processor_id()))
		return;
	struct task_struct *t = current;
	if (!(preempt_count() & PREEMPT_MASK)) {
		rdp->deferred_qs_work_state = 0;
		rcu_report_deferred_qs();
	}
	else if (rcu_preempt_need_deferred_qs(t))
		rcu_set_need_resched_current();

	rcu_check_quiescent_state(rdp);

	if (!rcu_gp_in_progress() && !rcu_segcblist_restempty(&rdp->cblist, RCU_NEXT_READY_TAIL)) {
		unsigned long flags;
		local_irq_save(flags);
		rcu_accelerate_unlocked(rdp->leaf, rdp);
		local_irq_restore(flags);
	}
	if (rcu_segcblist_has_done(&rdp->cblist) && READ_ONCE(rcu_kthreads_enabled))
		rcu_do_batch(rdp);
}

static void rcu_core_softirq(void)
{
	rcu_core_work();
}

void rcu_core_request(void)
{
	unsigned int cpu = smp_processor_id();
	if (!rcu_cpu_is_online(cpu))
		return;
	if (rcu_use_softirq) {
		softirq_raise_irqsave(RCU_SOFTIRQ);
		return;
	}
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	unsigned long flags;
	local_irq_save(flags);
	WRITE_ONCE(rdp->rcuc_has_work, 1);
	struct task_struct *t = READ_ONCE(rdp->rcuc_task);
	if (t && t != current && (READ_ONCE(rdp->rcuc_status) != RCUC_YIELDING || task_is_idle(current)))
		wake_up_process(t);
	local_irq_restore(flags);
}

void rcu_softirq_open(void)
{
	softirq_open(RCU_SOFTIRQ, rcu_core_softirq);
}

// "rcuc/%u": callback invocation when the softirq is not used.
static int rcu_cpu_kthread(void *arg)
{
	struct rcu_cpu_data *rdp = (struct rcu_cpu_data *)arg;
	rdp->rcuc_last_run = jiffies;
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (!READ_ONCE(rdp->rcuc_has_work)) {
			WRITE_ONCE(rdp->rcuc_status, RCUC_WAITING);
			schedule();
			continue;
		}
		__set_current_state(STATE_RUNNING);
		int spincnt;
		for (spincnt = 0; spincnt < 10; spincnt++) {
			rdp->rcuc_last_run = jiffies;
			local_bh_disable();
			WRITE_ONCE(rdp->rcuc_status, RCUC_RUNNING);
			local_irq_disable();
			u8 work = rdp->rcuc_has_work;
			rdp->rcuc_has_work = 0;
			local_irq_enable();
			if (work)
				rcu_core_work();
			local_bh_enable();
			if (!READ_ONCE(rdp->rcuc_has_work)) {
				WRITE_ONCE(rdp->rcuc_status, RCUC_WAITING);
				break;
			}
		}
		if (spincnt == 10) {
			WRITE_ONCE(rdp->rcuc_status, RCUC_YIELDING);
			schedule_timeout_idle(2);
			WRITE_ONCE(rdp->rcuc_status, RCUC_WAITING);
			rdp->rcuc_last_run = jiffies;
		}
	}
	return 0;
}

void rcu_spawn_core_kthreads(void)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		rcu_data[cpu].rcuc_has_work = 0;
	if (rcu_use_softirq)
		return;
	// One CPU runs in this kernel so far; the others get theirs when they come up.
	unsigned int cpu = smp_processor_id();
	char name[16] = "rcuc/0";
	name[5] = (char)('0' + cpu);
	struct task_struct *t = task_spawn_ref(rcu_cpu_kthread, &rcu_data[cpu], name, 0, true);
	if (IS_ERR(t)) {
		WARN_ONCE(1, "%s: Could not start rcuc kthread, OOM is now expected behavior\n",
			  "rcu_spawn_core_kthreads");
		return;
	}
	WRITE_ONCE(rcu_data[cpu].rcuc_task, t);
}

// Queueing -----------------------------------------------------------------------------------

static void rcu_check_overload(struct rcu_cpu_data *rdp)
{
	if (rcu_qovld_calc <= 0)
		return;
	bool over = rcu_segcblist_len(&rdp->cblist) >= rcu_qovld_calc;
	struct rcu_node *rnp = rdp->leaf;
	if (over == !!(READ_ONCE(rnp->cb_overload_mask) & rdp->group_bit))
		return;
	raw_spin_lock(&rnp->lock);
	if (over)
		WRITE_ONCE(rnp->cb_overload_mask, rnp->cb_overload_mask | rdp->group_bit);
	else
		WRITE_ONCE(rnp->cb_overload_mask, rnp->cb_overload_mask & ~rdp->group_bit);
	raw_spin_unlock(&rnp->lock);
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	WARN_ON_ONCE((uintptr_t)head & 0x3);
	head->func = func;
	head->next = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	struct rcu_cpu_data *rdp = this_rcu_data();
	if (unlikely(!rcu_segcblist_is_enabled(&rdp->cblist))) {
		WARN_ON_ONCE(rcu_scheduler_active != 0);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->cblist))
			rcu_segcblist_setup(&rdp->cblist);
	}
	rcu_check_overload(rdp);
	rcu_segcblist_add_new(&rdp->cblist, head);
	if (!rcu_is_watching())
		rcu_core_request();

	long len = rcu_segcblist_len(&rdp->cblist);
	if (!irqs_disabled_flags(flags) && rcu_cpu_is_online(smp_processor_id()) &&
	    len > rdp->len_at_last_kick + rcu_qhimark && READ_ONCE(rcu_state.prepared_cpus)) {
		rcu_catch_up_cpu(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_unlocked(rdp->leaf, rdp);
		} else {
			WRITE_ONCE(rdp->blimit, RCU_BLIMIT_HIGH);
			if (READ_ONCE(rcu_state.fqs_count) == rdp->fqs_count_snap &&
			    rcu_segcblist_first_pending(&rdp->cblist) != head)
				rcu_force_quiescent_state();
			rdp->fqs_count_snap = READ_ONCE(rcu_state.fqs_count);
			rdp->len_at_last_kick = len;
		}
	}
	local_irq_restore(flags);
}

void call_rcu_now(rcu_head *head, rcu_callback_t func)
{
	call_rcu(head, func);
}

// The deferred-freeing code replaces this form with its batched one.
__attribute__((weak)) void kvfree_call_rcu(rcu_head *head, void *ptr)
{
	call_rcu(head, (rcu_callback_t)((uintptr_t)head - (uintptr_t)ptr));
}

long rcu_get_blimit(void)
{
	return READ_ONCE(this_rcu_data()->blimit);
}

long rcu_get_cb_count(void)
{
	return rcu_segcblist_len(&this_rcu_data()->cblist);
}

// Barrier ------------------------------------------------------------------------------------

static void rcu_barrier_callback(struct rcu_head *rhp)
{
	rhp->next = rhp;   // marks it invoked
	if (__atomic_sub_fetch(&rcu_state.barrier_pending, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&rcu_state.barrier_done);
}

// Under barrier_spin, on the CPU or for an offline one.
static void rcu_barrier_entrain(struct rcu_cpu_data *rdp)
{
	unsigned long gseq = READ_ONCE(rcu_state.barrier_seq);
	unsigned long lseq = READ_ONCE(rdp->barrier_seen);
	if (rcu_seq_state(lseq) || !rcu_seq_state(gseq) || rcu_seq_ctr(gseq) != rcu_seq_ctr(lseq))
		return;
	rdp->barrier_cb.func = rcu_barrier_callback;
	if (rcu_segcblist_add_behind_pending(&rdp->cblist, &rdp->barrier_cb))
		__atomic_add_fetch(&rcu_state.barrier_pending, 1, __ATOMIC_SEQ_CST);
	__atomic_store_n(&rdp->barrier_seen, gseq, __ATOMIC_RELEASE);
}

static void rcu_barrier_handler(void *arg)
{
	struct rcu_cpu_data *rdp = (struct rcu_cpu_data *)arg;
	WARN_ON_ONCE(rdp != this_rcu_data());
	raw_spin_lock(&rcu_state.barrier_spin);
	rcu_barrier_entrain(rdp);
	raw_spin_unlock(&rcu_state.barrier_spin);
}

void rcu_barrier(void)
{
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_seq);
	mutex_lock(&rcu_state.barrier_serial);
	if (rcu_seq_done(&rcu_state.barrier_seq, s)) {
		smp_mb();
		mutex_unlock(&rcu_state.barrier_serial);
		return;
	}
	unsigned long flags;
	raw_spin_lock_irqsave(&rcu_state.barrier_spin, flags);
	rcu_seq_start(&rcu_state.barrier_seq);
	unsigned long gseq = rcu_state.barrier_seq;
	init_completion(&rcu_state.barrier_done);
	__atomic_store_n(&rcu_state.barrier_pending, 2, __ATOMIC_SEQ_CST);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct rcu_cpu_data *rdp = &rcu_data[cpu];
	retry:
		if (__atomic_load_n(&rdp->barrier_seen, __ATOMIC_ACQUIRE) == gseq)
			continue;
		raw_spin_lock_irqsave(&rcu_state.barrier_spin, flags);
		if (!rcu_segcblist_len(&rdp->cblist)) {
			WRITE_ONCE(rdp->barrier_seen, gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
			continue;
		}
		if (!rcu_cpu_is_online(cpu)) {
			rcu_barrier_entrain(rdp);
			WARN_ON_ONCE(READ_ONCE(rdp->barrier_seen) != gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
			continue;
		}
		raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
		if (smp_call_function_single((int)cpu, rcu_barrier_handler, rdp, true)) {
			schedule_timeout_uninterruptible(1);
			goto retry;
		}
		WARN_ON_ONCE(READ_ONCE(rdp->barrier_seen) != gseq);
	}
	if (__atomic_sub_fetch(&rcu_state.barrier_pending, 2, __ATOMIC_SEQ_CST) == 0)
		complete(&rcu_state.barrier_done);
	wait_for_completion(&rcu_state.barrier_done);

	rcu_seq_end(&rcu_state.barrier_seq);
	gseq = READ_ONCE(rcu_state.barrier_seq);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		WRITE_ONCE(rcu_data[cpu].barrier_seen, gseq);
	mutex_unlock(&rcu_state.barrier_serial);
}

// Hot-plug -----------------------------------------------------------------------------------

int rcu_cpu_prepare(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rdp->len_at_last_kick = 0;
	rdp->fqs_count_snap = rcu_state.fqs_count;
	rdp->blimit = rcu_blimit;
	if (!rcu_segcblist_is_enabled(&rdp->cblist))
		rcu_segcblist_setup(&rdp->cblist);
	rdp->gp_seq = rnp->gp_seq;
	rdp->gp_seq_needed = rnp->gp_seq;
	rdp->qs_owed.normal = true;
	rdp->gp_waits_here = false;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	rcu_state.prepared_cpus++;
	return 0;
}

int rcu_cpu_starting(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	if (rdp->started)
		return 0;
	rdp->started = true;
	struct rcu_node *rnp = rdp->leaf;
	unsigned long mask = rdp->group_bit;
	unsigned long flags;
	raw_spin_lock_irqsave(&rcu_state.onoff_lock, flags);
	raw_spin_lock(&rnp->lock);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	bool newcpu = !(rnp->exp_mask_init_next & mask);
	WRITE_ONCE(rnp->exp_mask_init_next, rnp->exp_mask_init_next | mask);
	if (newcpu)
		__atomic_store_n(&rcu_state.ncpus, rcu_state.ncpus + 1, __ATOMIC_RELEASE);
	rdp->online_gp_seq = rcu_state.gp_seq;
	rdp->online_gp_state = rcu_state.gp_state;
	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		raw_spin_unlock(&rcu_state.onoff_lock);
		rcu_report_node_qs(mask, rnp, rnp->gp_seq, flags);
	} else {
		raw_spin_unlock(&rnp->lock);
		raw_spin_unlock_irqrestore(&rcu_state.onoff_lock, flags);
	}
	__atomic_store_n(&rdp->ever_online, true, __ATOMIC_RELEASE);
	smp_mb();
	return 0;
}

int rcu_cpu_online(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->irq_ready_mask |= rdp->group_bit;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

int rcu_cpu_offline(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	struct rcu_node *rnp = rdp->leaf;
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rnp->irq_ready_mask &= ~rdp->group_bit;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return 0;
}

// On the dying CPU: only a trace point, telling whether the leaf still waits for it.
int rcu_cpu_dying(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

int rcu_cpu_dead(unsigned int cpu)
{
	(void)cpu;
	rcu_state.prepared_cpus--;
	return 0;
}

void rcu_cpu_report_dead(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	struct rcu_node *rnp = rdp->leaf;
	unsigned long mask = rdp->group_bit;
	WARN_ON_ONCE(rdp->qs_owed.expedited);
	rcu_report_deferred_qs();
	unsigned long flags;
	raw_spin_lock_irqsave(&rcu_state.onoff_lock, flags);
	raw_spin_lock(&rnp->lock);
	rdp->offline_gp_seq = rcu_state.gp_seq;
	rdp->offline_gp_state = rcu_state.gp_state;
	if (rnp->qsmask & mask) {
		rdp->needs_heavy_qs = false;
		rdp->urgent_qs = false;
		rcu_report_node_qs(mask, rnp, rnp->gp_seq, 0);
		raw_spin_lock(&rnp->lock);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock(&rnp->lock);
	raw_spin_unlock_irqrestore(&rcu_state.onoff_lock, flags);
	rdp->started = false;
}

void rcu_cpu_migrate_callbacks(unsigned int cpu)
{
	struct rcu_cpu_data *rdp = &rcu_data[cpu];
	struct rcu_cpu_data *my_rdp;
	unsigned long flags;
	raw_spin_lock_irqsave(&rcu_state.barrier_spin, flags);
	if (rcu_segcblist_empty(&rdp->cblist)) {
		raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
		return;
	}
	WARN_ON_ONCE(rcu_cpu_is_online(cpu));
	rcu_barrier_entrain(rdp);
	my_rdp = this_rcu_data();
	struct rcu_node *rnp = my_rdp->leaf;
	raw_spin_lock(&rnp->lock);
	bool wake = rcu_advance(rnp, rdp);
	wake = rcu_advance(rnp, my_rdp) || wake;
	rcu_segcblist_adopt(&my_rdp->cblist, &rdp->cblist);
	wake = rcu_advance(rnp, my_rdp) || wake;
	rcu_segcblist_retire(&rdp->cblist);
	raw_spin_unlock(&rnp->lock);
	rcu_check_overload(my_rdp);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
	if (wake)
		rcu_gp_thread_wake();
	WARN_ONCE(rcu_segcblist_len(&rdp->cblist) != 0 || !rcu_segcblist_empty(&rdp->cblist),
		  "rcu_cleanup_dead_cpu: Callbacks on offline CPU %d: qlen=%lu, 1stCB=%p\n",
		  cpu, (unsigned long)rcu_segcblist_len(&rdp->cblist), rcu_segcblist_first(&rdp->cblist));
}

// Queries ------------------------------------------------------------------------------------

unsigned long rcu_get_gp_seq(void)
{
	return READ_ONCE(rcu_state.gp_seq);
}

unsigned long rcu_get_gpwrap_count(int cpu)
{
	return READ_ONCE(rcu_data[cpu].gpwrap_count);
}

struct task_struct *rcu_get_gp_kthread(void)
{
	return READ_ONCE(rcu_state.gp_thread);
}
