// Set-up of a new thread group's signal record and of a copied handler table, for process
// creation to call on records it allocated; and the emptying of a group's shared queue when the
// record goes.
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/string.h>

void signal_record_init(struct signal_record *sig, struct task_struct *leader,
			const struct signal_record *parent)
{
	memset(sig, 0, sizeof(*sig));
	refcount_set(&sig->record_refs, 1);
	sig->thread_count = 1;
	sig->live_threads = 1;
	sig->quick_thread_count = 1;
	INIT_LIST_HEAD(&sig->thread_list);
	list_add_tail(&leader->group_link, &sig->thread_list);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->next_target = leader;
	pending_signals_init(&sig->shared_pending);
	INIT_LIST_HEAD(&sig->forks_in_progress);
	INIT_LIST_HEAD(&sig->ignored_timers);
	if (parent) {
		memcpy(sig->limits, parent->limits, sizeof(sig->limits));
		sig->oom_score_adj = parent->oom_score_adj;
		sig->oom_score_adj_min = parent->oom_score_adj_min;
	}
	spin_lock_init(&sig->stats_lock);
	mutex_init(&sig->cred_guard_mutex);
	init_rwsem(&sig->exec_update_lock);
	raw_spin_lock_init(&sig->group_reported.lock);
}

// The caller holds src's sighand_lock; dst's lock and wait queue are set up by the cache's
// constructor once per object.
void sighand_table_copy(struct sighand_table *dst, const struct sighand_table *src)
{
	refcount_set(&dst->refs, 1);
	memcpy(dst->action, src->action, sizeof(dst->action));
}

void signal_record_queues_release(struct signal_record *sig)
{
	queue_flush_all(&sig->shared_pending);
}
