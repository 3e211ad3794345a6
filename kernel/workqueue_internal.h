// Records shared by the workqueue files: attributes, worker pools, workers, pool workqueues and
// the workqueue record, and the calls between queueing, pools, flushing and creation.
// Lock order: pool mutex, workqueue mutex, attach mutex, pool lock, node lock.
#pragma once

#include <zantor/atomic.h>
#include <zantor/completion.h>
#include <zantor/cpumask.h>
#include <zantor/idr.h>
#include <zantor/irq_work.h>
#include <zantor/kthread.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>
#include <zantor/timer.h>
#include <zantor/workqueue.h>

// Messages printed the first time only.
#define wq_log_once(print, fmt, ...) ({                 \
	static bool __wq_logged;                        \
	if (!__wq_logged) {                             \
		__wq_logged = true;                     \
		print(fmt, ##__VA_ARGS__);              \
	}                                               \
})

// Affinity scopes; WQ_SCOPE_POOL marks a pool's attributes.
enum wq_affn_scope {
	WQ_SCOPE_DEFAULT = 0,
	WQ_SCOPE_CPU,
	WQ_SCOPE_SMT,
	WQ_SCOPE_CACHE,
	WQ_SCOPE_NUMA,
	WQ_SCOPE_SYSTEM,
	WQ_SCOPE_POOL,
	WQ_SCOPE_NR = WQ_SCOPE_POOL,
};

struct wq_attr_set {
	int nice;
	struct cpumask cpumask;
	struct cpumask pod_cpumask;
	bool strict;
	int affn_scope;
	bool ordered;
};

// Pool flags.
constexpr unsigned int POOL_SOFTIRQ = 0x1;
constexpr unsigned int POOL_MANAGING = 0x2;
constexpr unsigned int POOL_DETACHED = 0x4;
constexpr unsigned int POOL_SOFTIRQ_DRAINING = 0x8;

constexpr unsigned int KWORKER_DIE = 0x2;
constexpr unsigned int KWORKER_IDLE = 0x4;
constexpr unsigned int KWORKER_PREP = 0x8;
constexpr unsigned int KWORKER_CPU_HOG = 0x40;
constexpr unsigned int KWORKER_UNBOUND = 0x80;
constexpr unsigned int KWORKER_REBOUND = 0x100;
constexpr unsigned int KWORKER_NOT_RUNNING = KWORKER_PREP | KWORKER_CPU_HOG | KWORKER_UNBOUND |
					     KWORKER_REBOUND;

constexpr unsigned int BUSY_HASH_SIZE = 64;
constexpr unsigned long IDLE_WORKER_TIMEOUT = 300000;  // jiffies: 300 s
constexpr unsigned long CREATE_COOLDOWN = 1000;        // jiffies: 1 s
constexpr unsigned int WORKER_DESC_LEN = 32;

struct kworker;

struct kworker_pool {
	raw_spinlock_t lock;
	int cpu;                     // -1 for unbound pools
	int node;                    // -1: none
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;   // progress time stamp
	int nr_running;
	struct list_head worklist;
	int nr_workers;
	int nr_idle;
	struct list_head idle_list;  // most recently idle first
	struct timer_entry idle_timer;
	struct work_item idle_cull_work;
	struct timer_entry mayday_timer;
	struct hlist_head busy_hash[BUSY_HASH_SIZE];
	struct kworker *manager;
	struct list_head workers;    // under the attach mutex
	struct ida worker_ida;
	struct wq_attr_set attrs;
	struct hlist_node hash_node; // in the unbound pool table
	int refcnt;                  // pool workqueues using an unbound pool (pool mutex)
	struct irq_work bh_kick;     // bottom-half pools: raises the softirq on the pool's CPU
	struct rcu_head rcu;
};

struct kworker {
	union {
		struct list_head entry;    // idle: on the pool's idle list
		struct hlist_node hentry;  // busy: in the busy hash
	};
	struct work_item *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	u64 current_at;
	unsigned int current_colour;
	int sleeping;
	work_func_t last_func;
	struct list_head scheduled;
	struct task_struct *task;
	struct kworker_pool *pool;
	struct list_head node;         // on the pool's workers (attach mutex)
	unsigned long last_active;
	unsigned int flags;
	int id;
	char desc[WORKER_DESC_LEN];
	struct workqueue_record *rescue_wq;
};

constexpr unsigned int PWQ_STAT_STARTED = 0;
constexpr unsigned int PWQ_STAT_COMPLETED = 1;
constexpr unsigned int PWQ_STAT_CPU_TIME = 2;
constexpr unsigned int PWQ_STAT_CPU_INTENSIVE = 3;
constexpr unsigned int PWQ_STAT_CM_WAKEUP = 4;
constexpr unsigned int PWQ_STAT_REPATRIATED = 5;
constexpr unsigned int PWQ_STAT_MAYDAY = 6;
constexpr unsigned int PWQ_STAT_RESCUED = 7;
constexpr unsigned int PWQ_NR_STATS = 8;

struct pool_workqueue {
	struct kworker_pool *pool;
	struct workqueue_record *wq;
	int work_colour;
	int flush_colour;            // -1: none
	int refcnt;                  // under the pool lock
	int nr_in_flight[WORK_NR_COLOURS];
	bool plugged;
	int nr_active;
	struct list_head inactive_works;
	struct list_head pending_node;
	struct list_head pwqs_node;  // under wq->mutex
	struct list_head mayday_node;
	struct work_item mayday_cursor;
	u64 stats[PWQ_NR_STATS];
	struct kthread_work_item release_work;
	struct rcu_head rcu;
} __aligned(WORK_PWQ_ALIGN);
static_assert(alignof(struct pool_workqueue) == 256);

struct wq_node_active_count {
	int max;
	atomic_t nr;
	raw_spinlock_t lock;
	struct list_head pending_pwqs;
};

struct wq_flush_waiter {
	struct list_head list;
	int flush_colour;
	struct completion_event done;
};

// One memory node, and the slot for pools without one.
constexpr int WQ_NR_NODES = 1;

struct workqueue_record {
	struct list_head pwqs;       // under mutex; RCU for readers
	struct list_head list;       // on the global list (pool mutex)
	struct mutex mutex;
	int work_colour;             // under mutex
	int flush_colour;            // under mutex
	atomic_t nr_pwqs_to_flush;
	struct wq_flush_waiter *first_flusher;
	struct list_head flusher_queue;
	struct list_head flusher_overflow;
	struct list_head maydays;
	struct kworker *rescuer;
	int nr_drainers;             // under mutex
	int max_active;
	int min_active;
	int saved_max_active;
	int saved_min_active;
	struct wq_attr_set *unbound_attrs;
	struct pool_workqueue *dfl_pwq;
	char name[WQ_NAME_LEN];
	unsigned int flags;
	struct pool_workqueue *cpu_pwq[NR_CPUS];  // RCU
	struct wq_node_active_count *node_nr_active[WQ_NR_NODES + 1];
	struct rcu_head rcu;
};

// Shared state (workqueue.cpp).
extern struct mutex wq_pool_mutex;
extern struct mutex wq_pool_attach_mutex;
extern struct list_head workqueues;
extern bool wq_online;
extern struct idr worker_pool_idr;
extern struct kmem_cache *pwq_cache;
extern struct cpumask wq_online_cpumask;
extern struct cpumask wq_unbound_cpumask;
extern unsigned long wq_cpu_intensive_thresh_us;
extern bool wq_power_efficient;
extern bool wq_debug_force_rr_cpu;
extern int wq_affn_dfl;
extern struct kthread_worker_record *pwq_release_worker;
extern struct kworker_pool cpu_worker_pools[NR_CPUS][2];
extern struct kworker_pool bh_worker_pools[NR_CPUS][2];

static inline bool wq_is_unbound(const struct workqueue_record *wq)
{
	return wq->flags & WQ_ANY_CPU;
}
static inline struct pool_workqueue *work_pwq(unsigned long data)
{
	return (data & WORK_BIT_PWQ) ? (struct pool_workqueue *)(data & WORK_PWQ_MASK) : nullptr;
}
static inline unsigned long work_data_read(struct work_item *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED);
}
static inline void work_data_write(struct work_item *work, unsigned long data)
{
	__atomic_store_n(&work->data, data, __ATOMIC_RELAXED);
}
static inline bool work_pending_test_and_set(struct work_item *work)
{
	return __atomic_fetch_or(&work->data, WORK_BIT_PENDING, __ATOMIC_SEQ_CST) & WORK_BIT_PENDING;
}

// Queueing and slots (workqueue.cpp).
void wq_enqueue_item(int req_cpu, struct workqueue_record *wq, struct work_item *work);
void pwq_item_done(struct pool_workqueue *pwq, unsigned long work_data);
bool pwq_activate_first_inactive(struct pool_workqueue *pwq, bool fill);
void pwq_get(struct pool_workqueue *pwq);
void pwq_put(struct pool_workqueue *pwq);
void wq_apply_limits(struct workqueue_record *wq);
void wq_update_node_max_active(struct workqueue_record *wq, int off_cpu);
struct kworker_pool *get_work_pool(struct work_item *work);
struct kworker *find_worker_executing_work(struct kworker_pool *pool, struct work_item *work);
void move_linked_works(struct work_item *work, struct list_head *head, struct work_item **nextp);
bool kworker_pool_kick(struct kworker_pool *pool);
struct kworker *current_wq_worker(void);
void pwq_release_workfn(struct kthread_work_item *work);

// Pools and workers (workqueue_pool.cpp).
[[nodiscard]] int kworker_pool_init(struct kworker_pool *pool);
struct kworker *kworker_create(struct kworker_pool *pool);
void kworker_pools_early_init(void);
void kworker_pools_full_init(void);
void kworker_pool_put_unbound(struct kworker_pool *pool);
struct kworker_pool *kworker_pool_get_unbound(const struct wq_attr_set *attrs);
void wq_attrs_copy(struct wq_attr_set *to, const struct wq_attr_set *from);

// Flushing (workqueue_flush.cpp).
bool wq_flush_arm_pwqs(struct workqueue_record *wq, int flush_colour, int work_colour);
