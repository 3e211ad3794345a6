// Tree RCU's internal state: the global record, the node tree (one node, root and leaf, for the
// at most 8 CPUs of this kernel) and the per-CPU records, shared by the tree_*.cpp files.
//
// Lock order: rcu_state.onoff_lock, then a leaf's lock; barrier_serial (sleeping) before
// barrier_spin; exp_serial (sleeping) before node locks. Node locks are raw and always taken
// with interrupts off.
#pragma once

#include <zantor/completion.h>
#include <zantor/cpumask.h>
#include <zantor/list.h>
#include <zantor/llist.h>
#include <zantor/mutex.h>
#include <zantor/rcu_segcblist.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/spinlock.h>
#include <zantor/wait.h>
#include <zantor/workqueue.h>

#include "rcu_seq.h"

constexpr unsigned int RCU_NUM_NODES = 1;

// gp_flags.
constexpr u16 RCU_GP_FLAG_INIT = 0x1;
constexpr u16 RCU_GP_FLAG_FQS = 0x2;
constexpr u16 RCU_GP_FLAG_OVLD = 0x4;

// gp_state.
enum rcu_gp_state_value : u16 {
	RCU_GP_IDLE = 0,
	RCU_GP_WAIT_GPS = 1,
	RCU_GP_DONE_GPS = 2,
	RCU_GP_ONOFF = 3,
	RCU_GP_INIT = 4,
	RCU_GP_WAIT_FQS = 5,
	RCU_GP_DOING_FQS = 6,
	RCU_GP_CLEANUP = 7,
	RCU_GP_CLEANED = 8,
};

// The unlock-work bytes of a task.
constexpr u32 RCU_UNLOCK_BLOCKED = 0x000001;
constexpr u32 RCU_UNLOCK_NEED_QS = 0x000100;
constexpr u32 RCU_UNLOCK_EXP_PENDING = 0x010000;

// rcuc thread status.
constexpr int RCUC_RUNNING = 1, RCUC_WAITING = 2, RCUC_PARKED = 3, RCUC_YIELDING = 4;

struct rcu_node {
	raw_spinlock_t lock;
	raw_spinlock_t fqs_lock;
	unsigned long gp_seq;          // under lock
	unsigned long gp_seq_needed;   // under lock
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long exp_mask;
	unsigned long exp_mask_init;
	unsigned long exp_mask_init_next;
	unsigned long cb_overload_mask;
	unsigned long irq_ready_mask;
	unsigned long group_bit;
	int grplo, grphi;
	u8 group_index;
	u8 level;
	bool waiting_for_readers;
	struct rcu_node *parent;
	struct list_head blkd_tasks;   // under lock
	struct list_head *gp_tasks;
	struct list_head *exp_tasks;
	struct list_head *boost_tasks;
	unsigned long n_boosts;
	unsigned long exp_seq_requested;   // under exp_spin
	raw_spinlock_t exp_spin;
	struct wait_list_head exp_wq[4];
	raw_spinlock_t exp_poll_spin;
	unsigned long exp_poll_cookie;     // under exp_poll_spin; 1 = none
	struct work_item exp_poll_work;    // on rcu_gp_wq
};

struct rcu_qs_owed {
	u8 normal;
	u8 expedited;
};

struct rcu_cpu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	struct rcu_qs_owed qs_owed;
	bool gp_waits_here;
	bool ever_online;
	bool gpwrap;
	bool started;
	unsigned long gpwrap_count;
	struct rcu_node *leaf;
	unsigned long group_bit;
	unsigned long gp_ticks;
	struct rcu_segcblist cblist;
	long blimit;
	long len_at_last_kick;
	unsigned long fqs_count_snap;
	struct task_struct *rcuc_task;
	int rcuc_status;
	u8 rcuc_has_work;
	unsigned long rcuc_last_run;
	struct rcu_head barrier_cb;
	unsigned long barrier_seen;
	unsigned long invoked_total;
	unsigned long watch_snapshot;
	unsigned long exp_watch_snapshot;
	bool needs_heavy_qs;
	bool urgent_qs;
	u8 deferred_qs_work_state;
	unsigned long last_resched_jiffies;
	unsigned long online_gp_seq, offline_gp_seq;
	u16 online_gp_state, offline_gp_state;
	int cpu;
};

struct sync_rcu_waiter {
	struct rcu_head head;   // its next word links the waiter on sync_waiters
	struct completion_event done;
};

struct rcu_state {
	struct rcu_node node[RCU_NUM_NODES];
	unsigned int ncpus;
	unsigned int prepared_cpus;
	unsigned long gp_seq;
	unsigned long gp_max;
	struct task_struct *gp_thread;
	struct wait_list_head gp_wq;
	u16 gp_flags;
	u16 gp_state;
	unsigned long gp_wake_time, gp_wake_seq;
	unsigned long gp_seq_polled, polled_snap, polled_exp_snap;
	bool cb_overload, cb_overload_next;
	unsigned long next_fqs_jiffies, kick_threads_jiffies;
	unsigned long fqs_count;
	unsigned long gp_start, gp_end_jiffies, gp_activity, gp_req_activity;
	unsigned long stall_jiffies, resched_jiffies;
	const char *name;
	char name_letter;
	raw_spinlock_t onoff_lock;

	// Barriers (tree.cpp).
	struct mutex barrier_serial;
	raw_spinlock_t barrier_spin;
	unsigned long barrier_seq;
	int barrier_pending;   // atomic
	struct completion_event barrier_done;

	// Normal synchronous waiters: pushed lock-free, taken by the grace-period thread at
	// grace-period start and woken at its end (tree_gp.cpp).
	struct rcu_head *sync_waiters;     // atomic push
	struct rcu_head *sync_gp_waiters;  // the waiters the current grace period ends; thread only

	// Expedited grace periods (tree_exp.cpp).
	unsigned long exp_seq;
	struct mutex exp_serial;
	struct mutex exp_wake_serial;
	struct wait_list_head expedited_wq;
	unsigned int exp_ncpus_seen;
};

extern struct rcu_state rcu_state;
extern struct rcu_cpu_data rcu_data[NR_CPUS];
extern int rcu_kthreads_enabled;
// "rcu_gp": polled expedited grace periods run there (null until created).
extern struct workqueue_record *rcu_gp_wq;

static inline struct rcu_node *rcu_get_root(void)
{
	return &rcu_state.node[0];
}

static inline struct rcu_cpu_data *this_rcu_data(void)
{
	return &rcu_data[smp_processor_id()];
}

// Parameters (tree_init.cpp, tree.cpp).
extern long rcu_blimit, rcu_qhimark, rcu_qlowmark, rcu_qovld, rcu_qovld_calc;
extern int rcu_divisor;
extern long rcu_resched_ns;
extern bool rcu_use_softirq;
extern int rcu_normal_wake_from_gp;
extern unsigned long jiffies_till_first_fqs, jiffies_till_next_fqs, jiffies_to_sched_qs;
extern unsigned long jiffies_till_sched_qs;
extern int rcu_kthread_prio;

// Geometry (tree_geometry.cpp). Unset forcing waits are all ones.
constexpr unsigned long RCU_JIFFIES_UNSET = ~0ul;
constexpr int RCU_FANOUT_LEAF_DEFAULT = 16;
constexpr unsigned int RCU_HZ = 1000;
extern int rcu_fanout_leaf;
extern bool rcu_fanout_exact;
// Once per boot; a later call only checks that nr_cpu_ids did not change.
void rcu_geometry_setup(void);
// The computation itself, from nr_cpu_ids and the parameters.
void rcu_geometry_compute(void);
struct param_entry;
int rcu_param_set_first_fqs(const char *val, const struct param_entry *kp);
int rcu_param_set_next_fqs(const char *val, const struct param_entry *kp);

// Per-CPU context-tracking word (arch/x86/entry/context_tracking.cpp moves it): bits 0-1 the
// context, bit 2 (value 4) set while RCU watches the CPU, and above them a counter that moves at
// every change of watching, so a word that differs from an earlier snapshot (context masked)
// proves an extended quiescent state in between. Idle CPUs stop being watched; interrupts and
// NMIs taken from idle are watched for their duration.
constexpr unsigned long CT_RCU_WATCHING = 0x4;
extern unsigned long ct_state_word[NR_CPUS];

// tree.cpp
void rcu_core_request(void);
void rcu_core_work(void);
void rcu_note_cpu_qs(struct rcu_cpu_data *rdp);
void rcu_report_node_qs(unsigned long mask, struct rcu_node *rnp, unsigned long gps, unsigned long flags);
bool rcu_catch_up_cpu_locked(struct rcu_node *rnp, struct rcu_cpu_data *rdp);
void rcu_catch_up_cpu(struct rcu_cpu_data *rdp);
bool rcu_accelerate(struct rcu_node *rnp, struct rcu_cpu_data *rdp);
void rcu_accelerate_unlocked(struct rcu_node *rnp, struct rcu_cpu_data *rdp);
bool rcu_advance(struct rcu_node *rnp, struct rcu_cpu_data *rdp);
void rcu_gp_thread_wake(void);
void rcu_spawn_core_kthreads(void);
void rcu_softirq_open(void);

// tree_gp.cpp
bool rcu_start_gp_for(struct rcu_node *rnp, struct rcu_cpu_data *rdp, unsigned long gp_seq_req);
int rcu_gp_thread_loop(void *unused);
void rcu_polled_start(unsigned long *snap);
void rcu_polled_end(unsigned long *snap);
bool rcu_gp_in_progress(void);
void synchronize_rcu_normal(void);
// The forcing scan's test of one CPU: 1 when it is (first scan) or has passed through (later
// scans, against the first's snapshot) an extended quiescent state, -1 when it should be
// rescheduled, else 0. Its leaf's lock is held.
int rcu_fqs_test(struct rcu_cpu_data *rdp, bool first);

// tree_plugin.cpp
void rcu_report_deferred_qs(void);
void rcu_blkd_queue(struct rcu_node *rnp, struct task_struct *t, unsigned int state);
bool rcu_preempt_has_tasks(const struct rcu_node *rnp);
bool rcu_preempt_blocked_readers_cgp(const struct rcu_node *rnp);
bool rcu_preempt_need_deferred_qs(struct task_struct *t);
void rcu_preempt_deferred_qs(struct task_struct *t);
void rcu_preempt_deferred_qs_irqrestore(struct task_struct *t, unsigned long flags);
void rcu_preempt_check_blocked_on_cleanup(struct rcu_node *rnp);

// tree_exp.cpp
void rcu_report_exp_cpu(struct rcu_cpu_data *rdp);
void rcu_report_exp_node(struct rcu_node *rnp, bool wake, unsigned long flags);
void rcu_exp_spawn_kthreads(void);

// update.cpp
void rcupdate_announce_bootup_oddness(void);
