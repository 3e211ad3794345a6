// The fair class's operations: charging run time to the current entity, enqueue with lag-keeping
// placement, dequeue with its deferral while the entity is not eligible, the hierarchical pick,
// making and unmaking the current entity, wake-up preemption, yield, the tick, reweighting, and
// the slots of the class table. The level walks follow the entity hierarchy; until group
// scheduling exists every entity sits at level 0 on its run queue's root queue.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>

#include "fair.h"

static void fair_warn_clock(struct run_queue *rq)
{
	WARN_ONCE(rq->clock_flags < CLOCK_ACT_SKIP, "kernel/sched/sched: run-queue clock not updated");
}

s64 fair_update_curr_time(struct run_queue *rq, struct fair_entity *se)
{
	fair_warn_clock(rq);
	u64 now = rq->clock_task;
	s64 delta = vtime_diff(now, se->exec_start);

	if (delta <= 0)
		return delta;
	se->exec_start = now;
	if (!fair_entity_is_task(se)) {
		se->sum_exec_runtime += (u64)delta;
		return delta;
	}
	// A task entity charges the running task (the thread-group timer, the accounting
	// controller and control-group statistics join with their subsystems).
	struct task_struct *curr = rq->curr;
	curr->se.sum_exec_runtime += (u64)delta;
	curr->se.exec_start = now;
	return delta;
}

// Clears the next-buddy hint of se's queue when it is se, and so on up while the ancestors'
// hints name the ancestors themselves.
static void fair_clear_buddy(struct fair_entity *se)
{
	for_each_fair_entity(se) {
		struct cfs_rq *cfs = fair_entity_queue(se);
		if (cfs->next != se)
			break;
		cfs->next = nullptr;
	}
}

void fair_update_curr(struct cfs_rq *cfs)
{
	struct fair_entity *curr = cfs->curr;

	if (!curr)
		return;
	struct run_queue *rq = fair_queue_rq(cfs);
	s64 delta = fair_update_curr_time(rq, curr);
	if (delta <= 0)
		return;
	curr->vruntime += fair_scale_for((u64)delta, curr);
	bool resched = fair_update_deadline(cfs, curr);
	if (fair_entity_is_task(curr) && fair_server_is_active(&rq->fair_server))
		fair_server_update(&rq->fair_server, delta);
	if (cfs->nr_queued != 1 && (resched || !vtime_before(curr->vruntime, curr->protected_vruntime))) {
		resched_current_lazy(rq);
		fair_clear_buddy(curr);
	}
}

void fair_class_update_curr(struct run_queue *rq)
{
	fair_update_curr(fair_entity_queue(&rq->curr->se));
}

void fair_set_next_buddy(struct fair_entity *se)
{
	for_each_fair_entity(se) {
		if (WARN_ON_ONCE(!se->queued))
			return;
		fair_entity_queue(se)->next = se;
	}
}

static void fair_add_runnable_up(struct fair_entity *se, int delta)
{
	for_each_fair_entity(se)
		fair_entity_queue(se)->h_nr_runnable += (unsigned int)delta;
}

static bool fair_entity_is_idle(struct fair_entity *se)
{
	if (fair_entity_is_task(se))
		return task_has_idle_policy(fair_task_of(se));
	return se->own_queue->idle;
}

// The only-idle-policy state: runnable tasks, all of them idle-policy.
static bool fair_rq_only_idle(struct run_queue *rq)
{
	return rq->nr_running && rq->nr_running == rq->cfs.h_nr_idle;
}

static void fair_enqueue_entity(struct cfs_rq *cfs, struct fair_entity *se, int flags)
{
	bool is_curr = cfs->curr == se;

	// The current entity is placed before its time is charged, so that the charge moves it
	// from its placed position; any other entity after, against the charged average.
	if (is_curr)
		fair_place_entity(cfs, se, flags);
	fair_update_curr(cfs);
	fair_update_load(cfs, se, FAIR_LOAD_GROUP | FAIR_LOAD_ATTACH);
	if (!fair_entity_is_task(se))
		se->runnable_count = se->own_queue->h_nr_runnable;
	fair_update_group_shares(cfs);
	if (!is_curr)
		fair_place_entity(cfs, se, flags);

	cfs->load.weight += se->load.weight;
	cfs->load.inverse = 0;
	if (fair_entity_is_task(se))
		list_add(&se->task_list_node, &fair_queue_rq(cfs)->fair_tasks);
	cfs->nr_queued++;
	if (flags & QUEUE_MIGRATED)
		se->exec_start = 0;
	if (!is_curr)
		fair_tree_insert(cfs, se);
	se->queued = 1;
}

void fair_requeue_delayed_entity(struct fair_entity *se)
{
	struct cfs_rq *cfs = fair_entity_queue(se);

	WARN_ON_ONCE(!se->delayed);
	WARN_ON_ONCE(!se->queued);
	if (sched_feat(SCHED_FEAT_DELAY_ZERO)) {
		fair_entity_save_lag(cfs, se);
		if (se->lag > 0) {
			bool is_curr = cfs->curr == se;
			cfs->nr_queued--;
			if (!is_curr)
				fair_tree_remove(cfs, se);
			se->lag = 0;
			fair_place_entity(cfs, se, 0);
			if (!is_curr)
				fair_tree_insert(cfs, se);
			cfs->nr_queued++;
		}
	}
	fair_update_load(cfs, se, 0);
	se->delayed = 0;
	if (fair_entity_is_task(se))
		fair_add_runnable_up(se, 1);
}

// An ancestor that stays queued while a child came or went: its load, group shares and the
// smallest slice below it (carried up the walk) are brought up to date.
static void fair_ancestor_refresh(struct cfs_rq *cfs, struct fair_entity *se, u64 *slice, bool *carried)
{
	fair_update_load(cfs, se, FAIR_LOAD_GROUP);
	if (!fair_entity_is_task(se))
		se->runnable_count = se->own_queue->h_nr_runnable;
	fair_update_group_shares(cfs);
	if (*carried) {
		se->slice = *slice;
		se->slice_is_custom = 1;
		if (cfs->curr != se)
			fair_tree_propagate(se);
	}
	*slice = fair_queue_min_slice(cfs);
	*carried = true;
}

void fair_enqueue_task(struct run_queue *rq, struct task_struct *p, int flags)
{
	struct fair_entity *se = &p->se;

	if ((!se->delayed || (flags & QUEUE_DELAYED)) && sched_feat(SCHED_FEAT_UTIL_EST))
		rq->cfs.avg.util_est += fair_task_util_est(p);
	if (flags & QUEUE_DELAYED) {
		fair_requeue_delayed_entity(se);
		return;
	}

	unsigned int h_nr_runnable = !(flags & QUEUE_WAKEUP) && se->delayed ? 0 : 1;
	unsigned int h_nr_idle = task_has_idle_policy(p);
	unsigned int root_queued_before = rq->cfs.h_nr_queued;
	u64 slice = 0;
	bool carried = false;

	for_each_fair_entity(se) {
		if (se->queued) {
			if (se->delayed)
				fair_requeue_delayed_entity(se);
			break;
		}
		struct cfs_rq *cfs = fair_entity_queue(se);
		if (carried) {
			se->slice = slice;
			se->slice_is_custom = 1;
		}
		fair_enqueue_entity(cfs, se, flags);
		slice = fair_queue_min_slice(cfs);
		carried = true;
		cfs->h_nr_queued++;
		cfs->h_nr_runnable += h_nr_runnable;
		cfs->h_nr_idle += h_nr_idle;
		if (cfs->idle)
			h_nr_idle = 1;
		flags = QUEUE_WAKEUP;
	}
	// Ancestors that were already queued: refresh their load, slice and counters.
	for_each_fair_entity(se) {
		struct cfs_rq *cfs = fair_entity_queue(se);
		fair_ancestor_refresh(cfs, se, &slice, &carried);
		cfs->h_nr_queued++;
		cfs->h_nr_runnable += h_nr_runnable;
		cfs->h_nr_idle += h_nr_idle;
		if (cfs->idle)
			h_nr_idle = 1;
	}

	if (!root_queued_before && rq->cfs.h_nr_queued) {
		if (!rq->nr_running)
			fair_server_account_idle(&rq->fair_server, rq->clock_task);
		fair_server_start(&rq->fair_server);
	}
	rq->nr_running++;
	if (rq->nr_running == 2 && rq->rd && !READ_ONCE(rq->rd->overload))
		WRITE_ONCE(rq->rd->overload, 1);
	fair_hrtick_update(rq);
}

// Dequeues one entity; false when the dequeue is deferred (the entity stays queued, delayed).
static bool fair_dequeue_entity(struct cfs_rq *cfs, struct fair_entity *se, int flags)
{
	bool sleep = flags & QUEUE_WAKEUP;

	fair_update_curr(cfs);
	fair_clear_buddy(se);

	if (flags & QUEUE_DELAYED) {
		WARN_ON_ONCE(!se->delayed);
	} else {
		bool delay = sleep && !(flags & (QUEUE_SPECIAL | QUEUE_NO_DELAY));
		WARN_ON_ONCE(delay && se->delayed);
		// A sleeper that has received more than its share stays queued until it has paid
		// the lag back: leaving now would forgive it.
		if (sched_feat(SCHED_FEAT_DELAY_DEQUEUE) && delay && !fair_entity_eligible(cfs, se)) {
			fair_update_load(cfs, se, 0);
			se->delayed = 1;
			if (fair_entity_is_task(se))
				fair_add_runnable_up(se, -1);
			return false;
		}
	}

	int action = FAIR_LOAD_GROUP;
	if (fair_entity_is_task(se) && READ_ONCE(fair_task_of(se)->queue_state) == 2)
		action |= FAIR_LOAD_DETACH;
	fair_update_load(cfs, se, action);
	if (!fair_entity_is_task(se))
		se->runnable_count = se->own_queue->h_nr_runnable;

	fair_entity_save_lag(cfs, se);
	if (sched_feat(SCHED_FEAT_PLACE_REL_DEADLINE) && !sleep) {
		se->deadline -= se->vruntime;
		se->relative_deadline = 1;
	}
	if (se != cfs->curr)
		fair_tree_remove(cfs, se);
	se->queued = 0;
	cfs->load.weight -= se->load.weight;
	cfs->load.inverse = 0;
	if (fair_entity_is_task(se))
		list_del_init(&se->task_list_node);
	cfs->nr_queued--;
	fair_update_group_shares(cfs);

	if (flags & QUEUE_DELAYED) {
		se->delayed = 0;
		if (fair_entity_is_task(se))
			fair_add_runnable_up(se, 1);
		if (sched_feat(SCHED_FEAT_DELAY_ZERO) && se->lag > 0)
			se->lag = 0;
	}
	return true;
}

// -1 when the task's own dequeue was deferred, 1 otherwise. With QUEUE_DELAYED this finishes
// a deferred sleep: the task is marked not queued last, and must not be touched after that.
int fair_dequeue_entities(struct run_queue *rq, struct fair_entity *se, int flags)
{
	bool was_only_idle = fair_rq_only_idle(rq);
	bool task_sleep = flags & QUEUE_WAKEUP;
	bool task_delayed = flags & QUEUE_DELAYED;
	struct task_struct *p = nullptr;
	unsigned int h_nr_queued = 0, h_nr_idle = 0, h_nr_runnable = 0;
	u64 slice = 0;
	bool carried = false;

	if (fair_entity_is_task(se)) {
		p = fair_task_of(se);
		h_nr_queued = 1;
		h_nr_idle = task_has_idle_policy(p);
		h_nr_runnable = task_sleep || task_delayed || !se->delayed ? 1 : 0;
	}

	for_each_fair_entity(se) {
		struct cfs_rq *cfs = fair_entity_queue(se);
		if (!fair_dequeue_entity(cfs, se, flags)) {
			if (p && &p->se == se)
				return -1;
			slice = fair_queue_min_slice(cfs);
			carried = true;
			se = se->parent;
			break;
		}
		cfs->h_nr_runnable -= h_nr_runnable;
		cfs->h_nr_queued -= h_nr_queued;
		cfs->h_nr_idle -= h_nr_idle;
		if (cfs->idle)
			h_nr_idle = h_nr_queued;
		if (cfs->load.weight) {
			slice = fair_queue_min_slice(cfs);
			carried = true;
			se = se->parent;
			if (task_sleep && se)
				fair_set_next_buddy(se);
			break;
		}
		flags = (flags | QUEUE_WAKEUP) & ~(QUEUE_DELAYED | QUEUE_SPECIAL);
	}
	for_each_fair_entity(se) {
		struct cfs_rq *cfs = fair_entity_queue(se);
		fair_ancestor_refresh(cfs, se, &slice, &carried);
		cfs->h_nr_runnable -= h_nr_runnable;
		cfs->h_nr_queued -= h_nr_queued;
		cfs->h_nr_idle -= h_nr_idle;
		if (cfs->idle)
			h_nr_idle = h_nr_queued;
	}

	rq->nr_running -= h_nr_queued;
	if (!was_only_idle && fair_rq_only_idle(rq))
		rq->next_balance = jiffies;

	if (p && task_delayed) {
		WARN_ON_ONCE(!task_sleep);
		WARN_ON_ONCE(READ_ONCE(p->queue_state) != 1);
		fair_hrtick_update(rq);
		if (p->contributes_to_load)
			rq->nr_uninterruptible++;
		if (p->in_iowait)
			__atomic_fetch_add(&rq->iowait_count, 1, __ATOMIC_RELAXED);
		__atomic_store_n(&p->queue_state, 0, __ATOMIC_RELEASE);
	}
	return 1;
}

bool fair_dequeue_task(struct run_queue *rq, struct task_struct *p, int flags)
{
	if (!p->se.delayed && sched_feat(SCHED_FEAT_UTIL_EST)) {
		unsigned int est = fair_task_util_est(p);
		u32 *sum = &rq->cfs.avg.util_est;
		*sum = *sum > est ? *sum - est : 0;
	}
	fair_util_est_update(&rq->cfs, p, flags & QUEUE_WAKEUP);
	if (fair_dequeue_entities(rq, &p->se, flags) < 0)
		return false;
	fair_hrtick_update(rq);
	return true;
}

void fair_set_next_entity(struct cfs_rq *cfs, struct fair_entity *se, bool first)
{
	struct run_queue *rq = fair_queue_rq(cfs);

	fair_clear_buddy(se);
	if (se->queued) {
		fair_tree_remove(cfs, se);
		fair_update_load(cfs, se, FAIR_LOAD_GROUP);
		if (first)
			fair_set_protect_slice(cfs, se);
	}
	fair_warn_clock(rq);
	se->exec_start = rq->clock_task;
	WARN_ON_ONCE(cfs->curr);
	cfs->curr = se;
	se->sum_exec_at_pick = se->sum_exec_runtime;
}

void fair_put_prev_entity(struct cfs_rq *cfs, struct fair_entity *se)
{
	if (se->queued) {
		fair_update_curr(cfs);
		fair_tree_insert(cfs, se);
		fair_update_load(cfs, se, 0);
	}
	WARN_ON_ONCE(cfs->curr != se);
	cfs->curr = nullptr;
}

static void fair_set_next_task_tail(struct run_queue *rq, struct task_struct *p, bool first)
{
	if (READ_ONCE(p->queue_state) == 1)
		list_move(&p->se.task_list_node, &rq->fair_tasks);
	if (!first)
		return;
	WARN_ON_ONCE(p->se.delayed);
	if (sched_feat(SCHED_FEAT_HRTICK) && cpu_active(rq->cpu))
		fair_hrtick_start(rq, p);
	fair_update_misfit_status(rq, p);
}

void fair_set_next_task(struct run_queue *rq, struct task_struct *p, bool first)
{
	struct fair_entity *se = &p->se;

	for_each_fair_entity(se)
		fair_set_next_entity(fair_entity_queue(se), se, first);
	fair_set_next_task_tail(rq, p, first);
}

void fair_put_prev_task(struct run_queue *, struct task_struct *prev, struct task_struct *)
{
	struct fair_entity *se = &prev->se;

	for_each_fair_entity(se)
		fair_put_prev_entity(fair_entity_queue(se), se);
}

struct task_struct *fair_pick_task(struct run_queue *rq)
{
	struct fair_entity *se;

again:
	struct cfs_rq *cfs = &rq->cfs;
	if (!cfs->nr_queued)
		return nullptr;
	do {
		if (cfs->curr && cfs->curr->queued)
			fair_update_curr(cfs);
		se = fair_pick_entity(cfs, true);
		// The entity of smallest vruntime is always eligible: a queue with entries yields one.
		if (WARN_ON_ONCE(!se))
			return nullptr;
		if (se->delayed) {
			fair_dequeue_entities(rq, se, QUEUE_WAKEUP | QUEUE_DELAYED);
			goto again;
		}
		cfs = se->own_queue;
	} while (cfs);
	return fair_task_of(se);
}

static void fair_server_hand_over(struct run_queue *rq, struct task_struct *prev, struct task_struct *p)
{
	prev->serving_entity = nullptr;
	p->serving_entity = rq->serving_entity;
	rq->serving_entity = nullptr;
}

struct task_struct *fair_pick_next_task(struct run_queue *rq, struct task_struct *prev, void *cookie)
{
	struct task_struct *p;

again:
	p = fair_pick_task(rq);
	if (!p) {
		if (!cookie)
			return nullptr;
		int pulled = fair_newidle_balance(rq, cookie);
		if (pulled < 0)
			return FAIR_RETRY_TASK;
		if (pulled > 0)
			goto again;
		return nullptr;
	}

	if (prev->class_ops != &fair_sched_class) {
		WARN_ON_ONCE(prev != rq->curr);
		fair_server_hand_over(rq, prev, p);
		if (p != prev) {
			if (prev->class_ops->put_prev)
				prev->class_ops->put_prev(rq, prev, p);
			fair_set_next_task(rq, p, true);
		}
		return p;
	}

	fair_server_hand_over(rq, prev, p);
	if (p == prev)
		return p;

	// Put the previous side back and set the next side level by level until both meet on
	// one queue.
	struct fair_entity *se = &p->se;
	struct fair_entity *pse = &prev->se;
	struct cfs_rq *cfs;
	while ((cfs = fair_entity_queue(se)) != fair_entity_queue(pse)) {
		int se_level = se->level;
		int pse_level = pse->level;
		if (se_level <= pse_level) {
			fair_put_prev_entity(fair_entity_queue(pse), pse);
			pse = pse->parent;
		}
		if (se_level >= pse_level) {
			fair_set_next_entity(fair_entity_queue(se), se, true);
			se = se->parent;
		}
	}
	fair_put_prev_entity(cfs, pse);
	fair_set_next_entity(cfs, se, true);
	fair_set_next_task_tail(rq, p, true);
	return p;
}

struct task_struct *fair_class_pick_next(struct run_queue *rq, struct task_struct *prev)
{
	return fair_pick_next_task(rq, prev, nullptr);
}

int fair_balance(struct run_queue *rq, void *cookie)
{
	if (rq->cfs.nr_queued)
		return 1;
	return fair_newidle_balance(rq, cookie) != 0;
}

// Walks the deeper entity up until both sit on one queue.
static void fair_find_matching_entities(struct fair_entity **se, struct fair_entity **pse)
{
	while ((*se)->level > (*pse)->level + 1)
		*se = (*se)->parent->parent;
	while ((*pse)->level > (*se)->level + 1)
		*pse = (*pse)->parent->parent;
	if ((*se)->level > (*pse)->level)
		*se = (*se)->parent;
	if ((*pse)->level > (*se)->level)
		*pse = (*pse)->parent;
	while (fair_entity_queue(*se) != fair_entity_queue(*pse)) {
		*se = (*se)->parent;
		*pse = (*pse)->parent;
	}
}

void fair_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct fair_entity *se = &curr->se;
	struct fair_entity *pse = &p->se;
	bool shorter = false;

	if (p == curr || test_tsk_need_resched(curr) || !sched_feat(SCHED_FEAT_WAKEUP_PREEMPTION))
		return;
	fair_find_matching_entities(&se, &pse);
	if (WARN_ON_ONCE(!pse))
		return;

	bool se_idle = fair_entity_is_idle(se);
	bool pse_idle = fair_entity_is_idle(pse);
	if (se_idle && !pse_idle) {
		shorter = true;
		goto preempt;
	}
	if (se_idle != pse_idle || p->policy != SCHED_NORMAL)
		return;

	{
		struct cfs_rq *cfs = fair_entity_queue(se);
		fair_update_curr(cfs);
		if (sched_feat(SCHED_FEAT_PREEMPT_SHORT) && pse->slice < se->slice) {
			shorter = true;
		} else {
			if ((wake_flags & WAKE_FORK) || pse->delayed)
				return;
			if (sched_feat(SCHED_FEAT_NEXT_BUDDY) &&
			    (!cfs->next || !vtime_before(cfs->next->deadline, pse->deadline))) {
				fair_set_next_buddy(pse);
				if (wake_flags & WAKE_SYNC) {
					WARN_ON_ONCE(!(wake_flags & WAKE_TTWU));
					fair_warn_clock(rq);
					s64 ran = vtime_diff(rq->clock_task, se->exec_start);
					u64 threshold = SCHED_MIGRATION_COST;
					if (wake_flags & WAKE_RQ_SELECTED)
						threshold >>= 2;
					if (!vtime_before(pse->deadline, se->deadline))
						return;
					if (ran > 0 && (u64)ran >= threshold)
						goto preempt;
					return;
				}
			}
		}

		// Would a pick now choose the woken entity? (Without protection for a shorter slice.)
		struct fair_entity *best = fair_pick_entity(cfs, !shorter);
		while (best && best->delayed) {
			fair_dequeue_entities(rq, best, QUEUE_WAKEUP | QUEUE_DELAYED);
			best = cfs->nr_queued ? fair_pick_entity(cfs, !shorter) : nullptr;
		}
		if (best == pse)
			goto preempt;
		if (sched_feat(SCHED_FEAT_RUN_TO_PARITY)) {
			u64 min_slice = fair_queue_min_slice(cfs);
			if (min_slice != FAIR_NO_SLICE) {
				u64 end = se->vruntime + fair_scale_for(min_slice, se);
				if (vtime_before(end, se->protected_vruntime))
					se->protected_vruntime = end;
			}
		}
		return;
	}

preempt:
	if (shorter && vtime_before(se->vruntime, se->protected_vruntime))
		se->protected_vruntime = se->vruntime;
	resched_current_lazy(rq);
}

void fair_yield_task(struct run_queue *rq)
{
	struct fair_entity *se = &rq->curr->se;

	if (rq->nr_running == 1)
		return;
	fair_clear_buddy(se);
	run_queue_clock_update(rq);
	struct cfs_rq *cfs = fair_entity_queue(se);
	fair_update_curr(cfs);
	rq->clock_flags |= CLOCK_REQ_SKIP;
	// An eligible task gives up the rest of its request: a new slice starts at its deadline.
	if (fair_entity_eligible(cfs, se)) {
		se->vruntime = se->deadline;
		fair_update_deadline(cfs, se);
	}
}

bool fair_yield_to_task(struct run_queue *rq, struct task_struct *p)
{
	if (!p->se.queued)
		return false;
	fair_set_next_buddy(&p->se);
	fair_yield_task(rq);
	return true;
}

void fair_task_tick(struct run_queue *rq, struct task_struct *curr, int queued)
{
	struct fair_entity *se = &curr->se;

	for_each_fair_entity(se) {
		struct cfs_rq *cfs = fair_entity_queue(se);
		fair_update_curr(cfs);
		fair_update_load(cfs, se, FAIR_LOAD_GROUP);
		fair_update_group_shares(cfs);
		if (queued)
			resched_current_lazy(rq);
	}
	fair_update_misfit_status(rq, curr);
}

void fair_migrate_task_rq(struct task_struct *p, int)
{
	if (READ_ONCE(p->queue_state) != 2)
		fair_remove_entity_load(&p->se);
	// The new queue attaches the signal afresh.
	p->se.avg.last_update_time = 0;
}

void fair_set_cpus_allowed(struct task_struct *p, struct affinity_request *req)
{
	allowed_cpus_set_common(p, req);
	(void)fair_task_max_capacity(p);
}

void fair_rq_online(struct run_queue *)
{
	fair_update_slice_scale();
}

void fair_rq_offline(struct run_queue *rq)
{
	fair_update_slice_scale();
	// Group contributions are withdrawn with updates skipped; only the root group exists.
	WARN_ON_ONCE(rq->clock_flags & CLOCK_ACT_SKIP);
	rq->clock_flags |= CLOCK_ACT_SKIP;
	rq->clock_flags &= ~CLOCK_ACT_SKIP;
}

void fair_task_fork(struct task_struct *p)
{
	(void)fair_task_max_capacity(p);
}

void fair_delayed_dequeue_finish(struct task_struct *p)
{
	if (!READ_ONCE(p->se.delayed))
		return;
	unsigned long flags;
	struct run_queue *rq = task_run_queue_lock_pi(p, &flags);
	if (p->se.delayed) {
		run_queue_clock_update(rq);
		fair_dequeue_entities(rq, &p->se, QUEUE_WAKEUP | QUEUE_DELAYED);
	}
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

void fair_task_dead(struct task_struct *p)
{
	fair_delayed_dequeue_finish(p);
	fair_remove_entity_load(&p->se);
}

void fair_switched_from(struct run_queue *, struct task_struct *p)
{
	fair_detach_entity_load(fair_entity_queue(&p->se), &p->se);
}

void fair_switched_to(struct run_queue *rq, struct task_struct *p)
{
	WARN_ON_ONCE(p->se.delayed);
	fair_attach_entity_load(fair_entity_queue(&p->se), &p->se);
	(void)fair_task_max_capacity(p);
	if (!task_on_queue(p))
		return;
	if (rq->curr == p)
		resched_current(rq);
	else
		wakeup_preempt_check(rq, p, 0);
}

void fair_prio_changed(struct run_queue *rq, struct task_struct *p, int old_prio)
{
	if (!task_on_queue(p) || rq->cfs.nr_queued == 1)
		return;
	if (rq->curr == p) {
		if (p->prio > old_prio)
			resched_current(rq);
	} else {
		wakeup_preempt_check(rq, p, 0);
	}
}

// old / new, for the lag and the relative virtual times of a reweighted entity.
static s64 fair_rescale(s64 value, unsigned long old_weight, unsigned long new_weight)
{
	return div_s64((s64)((u64)value * (u64)old_weight), (s32)new_weight);
}

void fair_reweight_entity(struct cfs_rq *cfs, struct fair_entity *se, unsigned long weight)
{
	bool is_curr = cfs->curr == se;
	bool relative_protect = false;
	u64 avg = 0;

	if (WARN_ON_ONCE(!weight))
		weight = 1;
	if (se->queued) {
		fair_update_curr(cfs);
		avg = fair_avg_vruntime(cfs);
		se->lag = fair_entity_lag(cfs, se, avg);
		se->deadline -= avg;
		se->relative_deadline = 1;
		if (is_curr && vtime_before(se->vruntime, se->protected_vruntime)) {
			se->protected_vruntime -= avg;
			relative_protect = true;
		}
		cfs->nr_queued--;
		if (!is_curr)
			fair_tree_remove(cfs, se);
		cfs->load.weight -= se->load.weight;
		cfs->load.inverse = 0;
	}
	fair_detach_entity_load(cfs, se);

	unsigned long old_weight = se->load.weight;
	se->lag = fair_rescale(se->lag, old_weight, weight);
	if (se->relative_deadline)
		se->deadline = (u64)fair_rescale((s64)se->deadline, old_weight, weight);
	if (relative_protect)
		se->protected_vruntime = (u64)fair_rescale((s64)se->protected_vruntime, old_weight, weight);
	se->load.weight = weight;
	se->load.inverse = 0;
	fair_attach_entity_load(cfs, se);

	if (se->queued) {
		if (relative_protect)
			se->protected_vruntime += avg;
		se->deadline += avg;
		se->relative_deadline = 0;
		se->vruntime = avg - (u64)se->lag;
		cfs->load.weight += weight;
		cfs->load.inverse = 0;
		if (!is_curr)
			fair_tree_insert(cfs, se);
		cfs->nr_queued++;
	}
}

void fair_reweight_task(struct run_queue *, struct task_struct *p, const void *weight)
{
	const struct nice_weight *w = (const struct nice_weight *)weight;

	fair_reweight_entity(fair_entity_queue(&p->se), &p->se, w->weight);
	p->se.load.inverse = w->inverse;
}

void fair_task_change_group(struct task_struct *p)
{
	if (READ_ONCE(p->state) == STATE_NEW)
		return;
	if (p->se.avg.last_update_time)
		fair_detach_entity_load(fair_entity_queue(&p->se), &p->se);
	p->se.avg.last_update_time = 0;
	// Only the root group exists: its queue on each CPU is the run queue's own.
	p->se.queue = nullptr;
	p->se.parent = nullptr;
	p->se.level = 0;
	fair_attach_entity_load(fair_entity_queue(&p->se), &p->se);
}

void fair_setparam(struct task_struct *p, int nice, u64 runtime)
{
	p->nice_prio = 120 + nice;
	if (runtime) {
		p->se.slice_is_custom = 1;
		p->se.slice = clamp_t(u64, runtime, 100000, 100000000);
	} else {
		p->se.slice_is_custom = 0;
		p->se.slice = sysctl_sched_base_slice;
	}
}

bool single_task_running(void)
{
	return this_rq()->nr_running == 1;
}

// The rest of the running task's slice, on the high-resolution tick (only with HRTICK on).
void fair_hrtick_start(struct run_queue *rq, struct task_struct *p)
{
	struct fair_entity *se = &p->se;

	if (rq->cfs.h_nr_queued <= 1)
		return;
	s64 left = (s64)(se->slice - (se->sum_exec_runtime - se->sum_exec_at_pick));
	if (left < 0) {
		if (rq->curr == p)
			resched_current(rq);
		return;
	}
	hrtick_arm(rq, (u64)left);
}

void fair_hrtick_update(struct run_queue *rq)
{
	struct task_struct *curr = rq->curr;

	if (!sched_feat(SCHED_FEAT_HRTICK) || !cpu_active(rq->cpu))
		return;
	if (!curr || curr->class_ops != &fair_sched_class)
		return;
	fair_hrtick_start(rq, curr);
}
