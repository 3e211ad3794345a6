// The scheduler's private view: the per-CPU run queue, the scheduling-class operation table,
// the queue and wake flags passed between the core and the classes, and the run-queue
// primitives every class uses. Lock order: pi_lock, then run-queue locks in ascending CPU.
#pragma once

#include <zantor/cpumask.h>
#include <zantor/hrtimer.h>
#include <zantor/list.h>
#include <zantor/percpu.h>
#include <zantor/sched.h>
#include <zantor/sched/clock.h>
#include <zantor/sched/prio.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

#include "fair_types.h"

struct run_queue;
struct affinity_request;

// Queue flags (enqueue: bit 0 is a wake-up; dequeue: a sleep).
constexpr int QUEUE_WAKEUP = 0x01;
constexpr int QUEUE_SAVE_RESTORE = 0x02;
constexpr int QUEUE_MOVE = 0x04;
constexpr int QUEUE_NOCLOCK = 0x08;
constexpr int QUEUE_SPECIAL = 0x10;
constexpr int QUEUE_HEAD = 0x10;
constexpr int QUEUE_REPLENISH = 0x20;
constexpr int QUEUE_DL_MIGRATING = 0x100;  // the deadline entity moves with its task
constexpr int QUEUE_MIGRATED = 0x40;
constexpr int QUEUE_INITIAL = 0x80;
constexpr int QUEUE_DELAYED = 0x200;
constexpr int QUEUE_RQ_SELECTED = 0x400;
constexpr int QUEUE_NO_DELAY = 0x800;      // dequeue: never deferred, like QUEUE_SPECIAL

// Wake flags.
constexpr int WAKE_EXEC = 0x02;
constexpr int WAKE_FORK = 0x04;
constexpr int WAKE_TTWU = 0x08;
constexpr int WAKE_SYNC = 0x10;
constexpr int WAKE_MIGRATED = 0x20;
constexpr int WAKE_CURRENT_CPU = 0x40;
constexpr int WAKE_RQ_SELECTED = 0x80;

// clock_flags.
constexpr unsigned int CLOCK_REQ_SKIP = 0x1;
constexpr unsigned int CLOCK_ACT_SKIP = 0x2;
constexpr unsigned int CLOCK_UPDATED = 0x4;

// Schedule modes.
constexpr int SCHED_MODE_IDLE = -1;
constexpr int SCHED_MODE_NORMAL = 0;
constexpr int SCHED_MODE_PREEMPT = 1;

// The root domain of this stage: every CPU in one span.
struct root_domain {
	struct cpumask span;
	struct cpumask online;
	int overload;
};

struct balance_callback {
	struct balance_callback *next;
	void (*func)(struct run_queue *rq);
};

struct run_queue {
	raw_spinlock_t lock;          // protects the record and the class queues in it
	unsigned int nr_running;
	unsigned int wake_pending;
	u64 nr_switches;
	struct cfs_rq cfs;            // the root fair queue
	int nr_uninterruptible;
	struct task_struct *curr;
	void *serving_entity;
	struct task_struct *idle_task;
	struct task_struct *stop_task;
	unsigned long next_balance;
	struct mm_struct *lazy_mm_drop;
	unsigned int clock_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	int iowait_count;
	u64 resched_latency_stamp;     // clock when the tick first saw need-resched; 0: none
	unsigned int resched_latency_ticks;
	u8 idle_balance;              // the CPU was idle at the last tick
	unsigned int nohz_flags;      // tickless-idle flags (atomic)
	unsigned int nohz_idle_balance;  // kick flags of the pending idle balance
	u64 prev_steal_time;          // steal already accounted on this CPU
	struct hrtimer_entry hrtick_timer;
	ktime_t hrtick_time;          // absolute expiry of the high-resolution tick
	struct root_domain *rd;
	unsigned int cpu_capacity;
	struct balance_callback *balance_callbacks;
	unsigned int push_cpu;
	unsigned int cpu;
	int online;
	u64 idle_since;
	u64 avg_idle;
	u64 max_idle_balance_cost;
	unsigned long calc_load_update;
	long calc_load_active;
	unsigned int pinned_count;
	struct task_struct *hotplug_waiter;
	int push_busy;
	struct cpumask scratch_mask;
	struct list_head fair_tasks;  // queued fair tasks, most recently made current first
	unsigned int misfit_load;
	struct fair_server fair_server;
};

// A scheduling class: 28 slots in this order; an empty slot is null.
struct sched_class_ops {
	void (*enqueue)(struct run_queue *rq, struct task_struct *p, int flags);
	bool (*dequeue)(struct run_queue *rq, struct task_struct *p, int flags);
	void (*yield)(struct run_queue *rq);
	bool (*yield_to)(struct run_queue *rq, struct task_struct *p);
	void (*wakeup_preempt)(struct run_queue *rq, struct task_struct *p, int wake_flags);
	int (*balance)(struct run_queue *rq, void *cookie);
	struct task_struct *(*pick_task)(struct run_queue *rq);
	struct task_struct *(*pick_next)(struct run_queue *rq, struct task_struct *prev);
	void (*put_prev)(struct run_queue *rq, struct task_struct *prev, struct task_struct *next);
	void (*set_next)(struct run_queue *rq, struct task_struct *p, bool first);
	int (*select_rq)(struct task_struct *p, int cpu, int wake_flags);
	void (*migrate)(struct task_struct *p, int new_cpu);
	void (*woken)(struct run_queue *rq, struct task_struct *p);
	void (*set_cpus_allowed)(struct task_struct *p, struct affinity_request *req);
	void (*rq_online)(struct run_queue *rq);
	void (*rq_offline)(struct run_queue *rq);
	struct run_queue *(*find_lock_rq)(struct task_struct *p, struct run_queue *rq);
	void (*tick)(struct run_queue *rq, struct task_struct *p, int queued);
	void (*fork)(struct task_struct *p);
	void (*dead)(struct task_struct *p);
	void (*switching_to)(struct run_queue *rq, struct task_struct *p);
	void (*switched_from)(struct run_queue *rq, struct task_struct *p);
	void (*switched_to)(struct run_queue *rq, struct task_struct *p);
	void (*reweight)(struct run_queue *rq, struct task_struct *p, const void *weight);
	void (*prio_changed)(struct run_queue *rq, struct task_struct *p, int old_prio);
	unsigned int (*rr_interval)(struct run_queue *rq, struct task_struct *p);
	void (*update_curr)(struct run_queue *rq);
	void (*change_group)(struct task_struct *p);
};
static_assert(sizeof(struct sched_class_ops) == 28 * sizeof(void *));

// The five tables lie contiguously in this order; a lower address is a more urgent class.
extern "C" const struct sched_class_ops stop_sched_class, dl_sched_class, rt_sched_class,
	fair_sched_class, idle_sched_class;
extern "C" const struct sched_class_ops __sched_class_highest[], __sched_class_lowest[];

#define for_each_class(c) \
	for (const struct sched_class_ops *c = &stop_sched_class; c <= &idle_sched_class; c++)

static inline bool sched_class_above(const struct sched_class_ops *a, const struct sched_class_ops *b)
{
	return a < b;
}

// Affinity request (this stage uses only the mask and flags).
struct affinity_request {
	const struct cpumask *new_mask;
	struct cpumask *user_mask;
	unsigned int flags;
};
constexpr unsigned int AFFINITY_CHECK = 0x1;
constexpr unsigned int AFFINITY_MIGRATE_DISABLE = 0x2;
constexpr unsigned int AFFINITY_MIGRATE_ENABLE = 0x4;
constexpr unsigned int AFFINITY_USER = 0x8;

DECLARE_PER_CPU(struct run_queue, runqueues);
#define cpu_rq(cpu)   per_cpu_ptr(&runqueues, (cpu))
#define this_rq()     this_cpu_ptr(&runqueues)
#define task_rq(p)    cpu_rq((p)->cpu)

// Run-queue primitives.
void run_queue_lock(struct run_queue *rq);
void run_queue_unlock(struct run_queue *rq);
unsigned long run_queue_lock_irqsave(struct run_queue *rq);
void run_queue_unlock_irqrestore(struct run_queue *rq, unsigned long flags);
struct run_queue *task_run_queue_lock(struct task_struct *p);
struct run_queue *task_run_queue_lock_pi(struct task_struct *p, unsigned long *flags);
void run_queue_clock_update(struct run_queue *rq);
void task_enqueue(struct run_queue *rq, struct task_struct *p, int flags);
bool task_dequeue(struct run_queue *rq, struct task_struct *p, int flags);
void task_activate(struct run_queue *rq, struct task_struct *p, int flags);
void wakeup_preempt_check(struct run_queue *rq, struct task_struct *p, int wake_flags);
void resched_current(struct run_queue *rq);
void resched_current_lazy(struct run_queue *rq);
void task_weight_set(struct task_struct *p, bool update);
void task_cpu_set(struct task_struct *p, int cpu);
int select_fallback_rq(int cpu, struct task_struct *p);
void allowed_cpus_set_common(struct task_struct *p, struct affinity_request *req);
void sched_task_init_fields(struct task_struct *p);
[[nodiscard]] int sched_task_fork_prepare(unsigned long clone_flags, struct task_struct *p);
int sched_task_fork_attach(struct task_struct *p);
void task_first_wake(struct task_struct *p);
void idle_task_init(struct task_struct *idle, int cpu);
void switch_finish(struct task_struct *prev);
void wait_interval_close(struct run_queue *rq, struct task_struct *p);
u64 run_queue_clock(struct run_queue *rq);

static inline bool task_on_queue(const struct task_struct *p)
{
	return READ_ONCE(p->queue_state) == 1;
}

static inline bool task_is_cpu_current(struct task_struct *p)
{
	return cpu_rq(p->cpu)->curr == p;
}

static inline bool task_has_idle_policy(const struct task_struct *p)
{
	return p->policy == SCHED_IDLE;
}


// The migration cost that seeds avg_idle.
constexpr u64 SCHED_MIGRATION_COST = 500000;
extern unsigned int sysctl_sched_base_slice;
extern unsigned int sysctl_sched_features;
constexpr unsigned int SCHED_FEAT_HRTICK = 1u << 11;
constexpr unsigned int SCHED_FEAT_HRTICK_DL = 1u << 12;
constexpr unsigned int SCHED_FEAT_TTWU_QUEUE = 1u << 14;
constexpr unsigned int SCHED_FEAT_WARN_DOUBLE_CLOCK = 1u << 16;
constexpr unsigned int SCHED_FEAT_LATENCY_WARN = 1u << 25;

// Tickless-idle flags: the kick bits, and the low four bits an idle-balance kick consumes.
constexpr unsigned int NOHZ_KICK_MASK = 0xB;
constexpr unsigned int NOHZ_FLAGS_LOW = 0xF;

// The scheduler tick's neighbours: the high-resolution tick (HRTICK, HRTICK_DL) and the
// tickless-idle balance kick.
void hrtick_arm(struct run_queue *rq, u64 delay_ns);
void hrtick_arm_remote(struct run_queue *rq);
enum hrtimer_restart hrtick_expired(struct hrtimer_entry *timer);
void hrtick_rq_init(struct run_queue *rq);
void idle_balance_kick_handler(struct run_queue *rq);
extern int resched_latency_warn_ms;
extern int resched_latency_warn_once;

// The schedule core drops an armed high-resolution tick before it switches.
static inline void hrtick_cancel(struct run_queue *rq)
{
	if ((sysctl_sched_features & (SCHED_FEAT_HRTICK | SCHED_FEAT_HRTICK_DL)) &&
	    hrtimer_active(&rq->hrtick_timer))
		(void)hrtimer_cancel(&rq->hrtick_timer);
}

static_assert(sizeof(struct task_cpu_bits) == sizeof(struct cpumask));
