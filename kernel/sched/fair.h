// The fair class's internal interface: feature bits, virtual-time arithmetic and the ordered
// tree (fair_math.cpp), the class operations (fair.cpp), and the stand-ins of load tracking,
// CPU choice, balancing and the fair server (fair_stubs.cpp). Every function runs with the lock
// of the run queue that owns the queue held and interrupts off.
#pragma once

#include "sched.h"

// Feature bits of sysctl_sched_features.
constexpr unsigned int SCHED_FEAT_PLACE_LAG = 1u << 0;
constexpr unsigned int SCHED_FEAT_PLACE_DEADLINE_INITIAL = 1u << 1;
constexpr unsigned int SCHED_FEAT_PLACE_REL_DEADLINE = 1u << 2;
constexpr unsigned int SCHED_FEAT_RUN_TO_PARITY = 1u << 3;
constexpr unsigned int SCHED_FEAT_PREEMPT_SHORT = 1u << 4;
constexpr unsigned int SCHED_FEAT_NEXT_BUDDY = 1u << 5;
constexpr unsigned int SCHED_FEAT_PICK_BUDDY = 1u << 6;
constexpr unsigned int SCHED_FEAT_CACHE_HOT_BUDDY = 1u << 7;
constexpr unsigned int SCHED_FEAT_DELAY_DEQUEUE = 1u << 8;
constexpr unsigned int SCHED_FEAT_DELAY_ZERO = 1u << 9;
constexpr unsigned int SCHED_FEAT_WAKEUP_PREEMPTION = 1u << 10;
constexpr unsigned int SCHED_FEAT_UTIL_EST = 1u << 24;

static inline bool sched_feat(unsigned int bit)
{
	return READ_ONCE(sysctl_sched_features) & bit;
}

// Virtual times are compared by signed difference, so that they may wrap.
static inline s64 vtime_diff(u64 a, u64 b)
{
	return (s64)(a - b);
}

static inline bool vtime_before(u64 a, u64 b)
{
	return vtime_diff(a, b) < 0;
}

// Base-slice settings: the base slice itself is sysctl_sched_base_slice (the core's).
extern unsigned int normalized_base_slice;
extern unsigned int sysctl_sched_tunable_scaling;
constexpr unsigned int SCHED_TUNABLESCALING_NONE = 0;
constexpr unsigned int SCHED_TUNABLESCALING_LOG = 1;
constexpr unsigned int SCHED_TUNABLESCALING_LINEAR = 2;

// fair_math.cpp: weights, virtual time, eligibility, the tree and the pick of one level.
u64 fair_scale_delta(u64 delta, struct fair_entity *se);
// The delta in se's virtual time; weight 1024 passes it through unchanged.
static inline u64 fair_scale_for(u64 delta, struct fair_entity *se)
{
	if (se->load.weight == 1024)
		return delta;
	return fair_scale_delta(delta, se);
}
u64 fair_avg_vruntime(struct cfs_rq *cfs);
bool fair_vruntime_eligible(struct cfs_rq *cfs, u64 vruntime);
bool fair_entity_eligible(struct cfs_rq *cfs, struct fair_entity *se);
void fair_tree_insert(struct cfs_rq *cfs, struct fair_entity *se);
void fair_tree_remove(struct cfs_rq *cfs, struct fair_entity *se);
// Recomputes the subtree values from se's node up, after se's slice changed in place.
void fair_tree_propagate(struct fair_entity *se);
struct fair_entity *fair_tree_root_entity(struct cfs_rq *cfs);
struct fair_entity *fair_tree_first_entity(struct cfs_rq *cfs);
struct fair_entity *fair_tree_last_entity(struct cfs_rq *cfs);
struct fair_entity *fair_pick_entity(struct cfs_rq *cfs, bool protect);
bool fair_update_deadline(struct cfs_rq *cfs, struct fair_entity *se);
void fair_set_protect_slice(struct cfs_rq *cfs, struct fair_entity *se);
// The smallest slice of the queued current entity and the tree; FAIR_NO_SLICE when both are absent.
constexpr u64 FAIR_NO_SLICE = ~0ULL;
u64 fair_queue_min_slice(struct cfs_rq *cfs);
s64 fair_entity_lag(struct cfs_rq *cfs, struct fair_entity *se, u64 avg);
void fair_entity_save_lag(struct cfs_rq *cfs, struct fair_entity *se);
void fair_place_entity(struct cfs_rq *cfs, struct fair_entity *se, int flags);
unsigned int fair_slice_factor(unsigned int mode, unsigned int online_cpus);
void fair_update_slice_scale(void);
void fair_update_normalized_slice(void);
unsigned int fair_rr_interval(struct run_queue *rq, struct task_struct *p);

static inline bool fair_entity_is_task(const struct fair_entity *se)
{
	return !se->own_queue;
}

static inline struct task_struct *fair_task_of(struct fair_entity *se)
{
	return container_of(se, struct task_struct, se);
}

static inline struct run_queue *fair_queue_rq(struct cfs_rq *cfs)
{
	return cfs->owning_run_queue;
}

// The queue an entity is (or will be) queued on: its own record's, or its run queue's root.
static inline struct cfs_rq *fair_entity_queue(struct fair_entity *se)
{
	if (se->queue)
		return se->queue;
	return &task_rq(fair_task_of(se))->cfs;
}

// Walks an entity and its ancestors (only level 0 exists until group scheduling).
#define for_each_fair_entity(se) for (; (se); (se) = (se)->parent)

// fair.cpp: time charging and the class operations.
s64 fair_update_curr_time(struct run_queue *rq, struct fair_entity *se);
void fair_update_curr(struct cfs_rq *cfs);
void fair_class_update_curr(struct run_queue *rq);
void fair_set_next_buddy(struct fair_entity *se);
void fair_set_next_entity(struct cfs_rq *cfs, struct fair_entity *se, bool first);
void fair_put_prev_entity(struct cfs_rq *cfs, struct fair_entity *se);
int fair_dequeue_entities(struct run_queue *rq, struct fair_entity *se, int flags);
void fair_requeue_delayed_entity(struct fair_entity *se);
void fair_reweight_entity(struct cfs_rq *cfs, struct fair_entity *se, unsigned long weight);
struct task_struct *fair_pick_next_task(struct run_queue *rq, struct task_struct *prev, void *cookie);
// The marker fair_pick_next_task returns when balancing dropped the lock: pick again.
#define FAIR_RETRY_TASK ((struct task_struct *)~0UL)
void fair_hrtick_start(struct run_queue *rq, struct task_struct *p);
void fair_hrtick_update(struct run_queue *rq);
void fair_setparam(struct task_struct *p, int nice, u64 runtime);
bool single_task_running(void);

// The class slots.
void fair_enqueue_task(struct run_queue *rq, struct task_struct *p, int flags);
bool fair_dequeue_task(struct run_queue *rq, struct task_struct *p, int flags);
void fair_yield_task(struct run_queue *rq);
bool fair_yield_to_task(struct run_queue *rq, struct task_struct *p);
void fair_wakeup_preempt(struct run_queue *rq, struct task_struct *p, int wake_flags);
int fair_balance(struct run_queue *rq, void *cookie);
struct task_struct *fair_pick_task(struct run_queue *rq);
struct task_struct *fair_class_pick_next(struct run_queue *rq, struct task_struct *prev);
void fair_put_prev_task(struct run_queue *rq, struct task_struct *prev, struct task_struct *next);
void fair_set_next_task(struct run_queue *rq, struct task_struct *p, bool first);
void fair_migrate_task_rq(struct task_struct *p, int new_cpu);
void fair_set_cpus_allowed(struct task_struct *p, struct affinity_request *req);
void fair_rq_online(struct run_queue *rq);
void fair_rq_offline(struct run_queue *rq);
void fair_task_tick(struct run_queue *rq, struct task_struct *p, int queued);
void fair_task_fork(struct task_struct *p);
void fair_task_dead(struct task_struct *p);
void fair_switched_from(struct run_queue *rq, struct task_struct *p);
void fair_switched_to(struct run_queue *rq, struct task_struct *p);
void fair_reweight_task(struct run_queue *rq, struct task_struct *p, const void *weight);
void fair_prio_changed(struct run_queue *rq, struct task_struct *p, int old_prio);
void fair_task_change_group(struct task_struct *p);

// fair_stubs.cpp: later parts of the class, with their real signatures.
constexpr int FAIR_LOAD_GROUP = 1;
constexpr int FAIR_LOAD_SKIP_AGE = 2;
constexpr int FAIR_LOAD_ATTACH = 4;
constexpr int FAIR_LOAD_DETACH = 8;
void fair_update_load(struct cfs_rq *cfs, struct fair_entity *se, int flags);
void fair_attach_entity_load(struct cfs_rq *cfs, struct fair_entity *se);
void fair_detach_entity_load(struct cfs_rq *cfs, struct fair_entity *se);
void fair_remove_entity_load(struct fair_entity *se);
void fair_update_group_shares(struct cfs_rq *cfs);
unsigned int fair_task_util_est(struct task_struct *p);
void fair_util_est_update(struct cfs_rq *cfs, struct task_struct *p, bool sleep);
int fair_select_task_rq(struct task_struct *p, int prev_cpu, int wake_flags);
int fair_newidle_balance(struct run_queue *rq, void *cookie);
void fair_update_misfit_status(struct run_queue *rq, struct task_struct *p);
unsigned int fair_task_max_capacity(struct task_struct *p);
void fair_server_start(struct fair_server *server);
void fair_server_update(struct fair_server *server, s64 delta);
void fair_server_account_idle(struct fair_server *server, u64 delta);
bool fair_server_is_active(const struct fair_server *server);
