// Preemptible RCU readers: the nesting count, readers preempted inside their sections queued
// on their leaf's blocked list, and the quiescent states their unlock reports late.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

#include "blocked.h"
#include "tree.h"

void __rcu_read_lock(void)
{
	current->rcu_read_depth++;
	barrier();
}

static void rcu_unlock_special(struct task_struct *t);

void __rcu_read_unlock(void)
{
	struct task_struct *t = current;
	barrier();
	if (--t->rcu_read_depth == 0) {
		barrier();
		if (unlikely(READ_ONCE(t->rcu_unlock_work)))
			rcu_unlock_special(t);
	}
	WARN_ON_ONCE(t->rcu_read_depth < 0);
}

void rcu_task_init(struct task_struct *t)
{
	t->rcu_read_depth = 0;
	t->rcu_unlock_work = 0;
	INIT_LIST_HEAD(&t->rcu_blocked_link);
	t->rcu_blocked_on = nullptr;
}

bool rcu_preempt_has_tasks(const struct rcu_node *rnp)
{
	return !list_empty(&rnp->blkd_tasks);
}

bool rcu_preempt_blocked_readers_cgp(const struct rcu_node *rnp)
{
	return READ_ONCE(rnp->gp_tasks) != nullptr;
}

bool rcu_preempt_need_deferred_qs(struct task_struct *t)
{
	return (READ_ONCE(t->rcu_unlock_work) || READ_ONCE(this_rcu_data()->qs_owed.expedited)) &&
	       t->rcu_read_depth <= 0;
}

// Leaf lock held.
void rcu_blkd_queue(struct rcu_node *rnp, struct task_struct *t, unsigned int state)
{
	rcu_blkd_insert(&rnp->blkd_tasks, &rnp->gp_tasks, &rnp->exp_tasks, &t->rcu_blocked_link, state);
}

static struct task_struct *rcu_blkd_task(struct list_head *link)
{
	return container_of(link, struct task_struct, rcu_blocked_link);
}

// Interrupts disabled by the caller, who saved them in flags; restores them.
void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags)
{
	u32 work = __atomic_exchange_n(&t->rcu_unlock_work, 0u, __ATOMIC_RELAXED);
	struct rcu_cpu_data *rdp = this_rcu_data();
	if (!work && !rdp->qs_owed.expedited) {
		local_irq_restore(flags);
		return;
	}
	if (work & RCU_UNLOCK_NEED_QS)
		rcu_note_cpu_qs(rdp);
	if (rdp->qs_owed.expedited)
		rcu_report_exp_cpu(rdp);
	if (!(work & RCU_UNLOCK_BLOCKED)) {
		local_irq_restore(flags);
		return;
	}
	struct rcu_node *rnp = t->rcu_blocked_on;
	raw_spin_lock(&rnp->lock);
	bool empty_norm = !rcu_preempt_blocked_readers_cgp(rnp);
	bool empty_exp = !rnp->exp_tasks;
	rcu_blkd_remove(&rnp->blkd_tasks, &rnp->gp_tasks, &rnp->exp_tasks, &t->rcu_blocked_link);
	t->rcu_blocked_on = nullptr;
	bool empty_exp_now = !rnp->exp_tasks;
	if (!empty_norm && !rcu_preempt_blocked_readers_cgp(rnp)) {
		// The last reader blocking the normal grace period at this node.
		rcu_report_node_qs(0, rnp, rnp->gp_seq, flags);
		if (!empty_exp && empty_exp_now) {
			raw_spin_lock_irqsave(&rnp->lock, flags);
			rcu_report_exp_node(rnp, true, flags);
		}
		return;
	}
	if (!empty_exp && empty_exp_now) {
		rcu_report_exp_node(rnp, true, flags);
		return;
	}
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
}

void rcu_preempt_deferred_qs(struct task_struct *t)
{
	if (!rcu_preempt_need_deferred_qs(t))
		return;
	unsigned long flags;
	local_irq_save(flags);
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

void rcu_report_deferred_qs(void)
{
	rcu_preempt_deferred_qs(current);
}

static void rcu_unlock_special(struct task_struct *t)
{
	if (in_nmi())
		return;
	unsigned long flags;
	local_irq_save(flags);
	bool irqs_were_disabled = irqs_disabled_flags(flags);
	if ((preempt_count() & (PREEMPT_MASK | SOFTIRQ_MASK)) || irqs_were_disabled) {
		// The report must wait until interrupts, preemption and bottom halves are on again.
		struct rcu_cpu_data *rdp = this_rcu_data();
		struct rcu_node *rnp = rdp->leaf;
		bool exp = (t->rcu_blocked_on && READ_ONCE(t->rcu_blocked_on->exp_tasks)) ||
			   (READ_ONCE(rnp->exp_mask) & rdp->group_bit);
		if (rcu_use_softirq && (in_hardirq() || (exp && !irqs_were_disabled))) {
			if (rdp->deferred_qs_work_state != 1) {
				rdp->deferred_qs_work_state = 1;
				softirq_raise_irqs_off(RCU_SOFTIRQ);
			}
		} else {
			resched_cpu_by_number((int)smp_processor_id());
		}
		local_irq_restore(flags);
		return;
	}
	rcu_preempt_deferred_qs_irqrestore(t, flags);
}

void rcu_exit_task_cleanup(void)
{
	struct task_struct *t = current;
	if (t->rcu_blocked_on) {
		t->rcu_read_depth = 1;
		__atomic_fetch_or(&t->rcu_unlock_work, RCU_UNLOCK_BLOCKED, __ATOMIC_RELAXED);
	} else if (t->rcu_read_depth) {
		t->rcu_read_depth = 1;
	} else {
		return;
	}
	__rcu_read_unlock();
	rcu_report_deferred_qs();
}

// Diagnostics: the first task blocking the current grace period at the root, or null.
struct task_struct *rcu_first_gp_blocker(void)
{
	struct list_head *l = READ_ONCE(rcu_get_root()->gp_tasks);
	return l ? rcu_blkd_task(l) : nullptr;
}
