// The fair class's per-CPU records embedded in the run queue: the fair queue (cfs_rq) with its
// ordered tree and virtual-time sums, and the fair server. Everything here is kept under the
// lock of the run queue that holds it.
#pragma once

#include <zantor/rbtree.h>
#include <zantor/sched.h>
#include <zantor/types.h>

struct run_queue;
struct task_group;

struct cfs_rq {
	struct fair_weight load;          // queued entities, the current one included
	unsigned int nr_queued;           // entities queued here, current and delayed included
	unsigned int h_nr_queued;         // tasks queued anywhere below
	unsigned int h_nr_runnable;       // of those, the ones not delayed
	unsigned int h_nr_idle;           // of those, idle-policy tasks or tasks of idle groups
	s64 weighted_key_sum;             // sum over the tree of (vruntime - zero_vruntime) x weight
	u64 weight_sum;                   // sum of the weights in the tree
	u64 zero_vruntime;                // zero point of the keys; moved only to the average
	struct rb_tree_root_cached fair_tree;
	struct fair_entity *curr;         // never in the tree nor in the two sums
	struct fair_entity *next;         // next-buddy hint
	struct fair_load_signal avg;
	u64 last_update_time_copy;
	u32 tg_load_avg_contrib;
	struct run_queue *owning_run_queue;
	struct task_group *owning_group;
	int idle;
};

// Where a new queue's keys start: -2^20.
constexpr u64 FAIR_ZERO_VRUNTIME_INIT = 0xFFFFFFFFFFF00000ULL;

// The fair server: the deadline entity that guarantees fair tasks a share when higher classes
// hog the CPU. Until the deadline class exists it is an object whose operations do nothing and
// which is never active.
struct fair_server {
	int active;
};

// An empty queue of run queue rq (start-up, and group queues later).
void fair_queue_init(struct cfs_rq *cfs, struct run_queue *rq);
// Completes a sleeping task's deferred dequeue, if one is pending (before its class changes);
// takes its pi_lock and run-queue lock.
void fair_delayed_dequeue_finish(struct task_struct *p);
