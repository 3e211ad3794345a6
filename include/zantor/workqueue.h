// Workqueues: work items embedded in their users' objects, queued on a workqueue and run later
// in process context by the worker threads of a worker pool. One 32-bit data word holds an
// item's whole state; its layout is fixed below.
//
// Lock order: CPU hot-plug read lock, pool mutex, workqueue mutex, attach mutex, pool lock,
// node lock.
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/rcupdate.h>
#include <zantor/timer.h>
#include <zantor/types.h>

struct work_item;
typedef void (*work_func_t)(struct work_item *work);

// Three fields in this order; data changes only atomically or under the owning pool's lock.
struct work_item {
	unsigned long data;
	struct list_head entry;
	work_func_t func;
};
static_assert(sizeof(struct work_item) == 16);
static_assert(__builtin_offsetof(struct work_item, func) == 12);

// Flags of the data word (every state).
constexpr unsigned long WORK_BIT_PENDING = 1UL << 0;
constexpr unsigned long WORK_BIT_INACTIVE = 1UL << 1;
constexpr unsigned long WORK_BIT_PWQ = 1UL << 2;
constexpr unsigned long WORK_BIT_LINKED = 1UL << 3;
constexpr unsigned long WORK_FLAG_MASK = 0xf;
// With WORK_BIT_PWQ: colour in bits 4-7, the 256-aligned pool_workqueue in bits 8-31.
constexpr unsigned int WORK_COLOUR_SHIFT = 4;
constexpr unsigned int WORK_NR_COLOURS = 16;
constexpr unsigned int WORK_NO_COLOUR = WORK_NR_COLOURS;
constexpr unsigned int WORK_PWQ_SHIFT = 8;
constexpr unsigned long WORK_PWQ_ALIGN = 1UL << WORK_PWQ_SHIFT;
constexpr unsigned long WORK_PWQ_MASK = ~(WORK_PWQ_ALIGN - 1);
// Off queue: bit 4 the bottom-half mark, bits 5-20 the disable count, bits 21-31 the pool id.
constexpr unsigned long WORK_OFFQ_SOFTIRQ = 1UL << 4;
constexpr unsigned int WORK_OFFQ_DISABLE_SHIFT = 5;
constexpr unsigned int WORK_OFFQ_DISABLE_BITS = 16;
constexpr unsigned long WORK_OFFQ_DISABLE_MAX = (1UL << WORK_OFFQ_DISABLE_BITS) - 1;
constexpr unsigned int WORK_OFFQ_POOL_SHIFT = 21;
constexpr unsigned int WORK_OFFQ_POOL_BITS = 11;
constexpr int WORK_POOL_NONE = (1 << WORK_OFFQ_POOL_BITS) - 1;
constexpr unsigned long WORK_DATA_INIT = (unsigned long)WORK_POOL_NONE << WORK_OFFQ_POOL_SHIFT;
constexpr unsigned long WORK_DATA_BARRIER_INIT = WORK_DATA_INIT | WORK_BIT_PENDING;
static_assert(WORK_DATA_INIT == 0xffe00000UL);
static_assert(WORK_DATA_BARRIER_INIT == 0xffe00001UL);
static_assert(WORK_OFFQ_DISABLE_SHIFT + WORK_OFFQ_DISABLE_BITS == WORK_OFFQ_POOL_SHIFT);

// Words of the queued form: pwq is the pool_workqueue's address.
static constexpr unsigned long work_data_queued(uintptr_t pwq, unsigned int colour, unsigned long flags)
{
	return (pwq & WORK_PWQ_MASK) | ((unsigned long)colour << WORK_COLOUR_SHIFT) | flags;
}
static constexpr unsigned int work_data_colour(unsigned long data)
{
	return (data >> WORK_COLOUR_SHIFT) & (WORK_NR_COLOURS - 1);
}
static constexpr unsigned long work_data_offq(int pool_id, bool softirq, unsigned long disable,
					      unsigned long flags)
{
	return ((unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT) |
	       (disable << WORK_OFFQ_DISABLE_SHIFT) | (softirq ? WORK_OFFQ_SOFTIRQ : 0) | flags;
}
static constexpr int work_data_pool_id(unsigned long data)
{
	return (int)(data >> WORK_OFFQ_POOL_SHIFT);
}
static constexpr unsigned long work_data_disable(unsigned long data)
{
	return (data >> WORK_OFFQ_DISABLE_SHIFT) & WORK_OFFQ_DISABLE_MAX;
}
static_assert(work_data_offq(WORK_POOL_NONE, false, 0, 0) == WORK_DATA_INIT);

// The any-CPU value: one past the largest CPU number.
constexpr int WORK_CPU_UNBOUND = 8;

#define __WORK_INITIALIZER(n, f) { WORK_DATA_INIT, LIST_HEAD_INIT((n).entry), (f) }
#define DECLARE_WORK(n, f) struct work_item n = __WORK_INITIALIZER(n, f)

static inline void INIT_WORK(struct work_item *work, work_func_t func)
{
	work->data = WORK_DATA_INIT;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

static inline bool work_pending(const struct work_item *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_BIT_PENDING;
}

struct workqueue_record;

// A work item behind a timer: the timer's function must be delayed_work_timer_fn.
struct delayed_work_item {
	struct work_item work;
	struct timer_entry timer;
	struct workqueue_record *wq;  // written when the timer is armed
	int cpu;
};

// A work item queued after an RCU grace period.
struct rcu_work_item {
	struct work_item work;
	struct rcu_head rcu;
	struct workqueue_record *wq;
};

// execute_in_process_context's record.
struct execute_work {
	struct work_item work;
};

void delayed_work_timer_fn(struct timer_entry *timer);

static inline void INIT_DELAYED_WORK(struct delayed_work_item *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_init_key(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE, "dwork", nullptr);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
static inline void INIT_DEFERRABLE_WORK(struct delayed_work_item *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_init_key(&dwork->timer, delayed_work_timer_fn, TIMER_IRQSAFE | TIMER_DEFERRABLE,
		       "dwork", nullptr);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}
static inline void INIT_RCU_WORK(struct rcu_work_item *rwork, work_func_t func)
{
	INIT_WORK(&rwork->work, func);
	rwork->wq = nullptr;
}
static inline struct delayed_work_item *to_delayed_work(struct work_item *work)
{
	return container_of(work, struct delayed_work_item, work);
}
static inline struct rcu_work_item *to_rcu_work(struct work_item *work)
{
	return container_of(work, struct rcu_work_item, work);
}
static inline bool delayed_work_pending(const struct delayed_work_item *dwork)
{
	return work_pending(&dwork->work);
}

// Workqueue flags (fixed values).
constexpr unsigned int WQ_BOTTOM_HALF = 0x1;
constexpr unsigned int WQ_ANY_CPU = 0x2;
constexpr unsigned int WQ_FREEZE = 0x4;
constexpr unsigned int WQ_MEM_RECLAIM = 0x8;
constexpr unsigned int WQ_HIGH_PRIORITY = 0x10;
constexpr unsigned int WQ_CPU_HOG = 0x20;
constexpr unsigned int WQ_SYSFS_VISIBLE = 0x40;
constexpr unsigned int WQ_POWER_SAVING = 0x80;
constexpr unsigned int WQ_CPU_BOUND = 0x100;
constexpr unsigned int WQ_STATE_DESTROYING = 0x8000;
constexpr unsigned int WQ_STATE_DRAINING = 0x10000;
constexpr unsigned int WQ_STRICT_ORDER = 0x20000;
constexpr unsigned int WQ_OLD_STYLE = 0x40000;

constexpr int WQ_MAX_ACTIVE = 2048;
constexpr int WQ_DFL_ACTIVE = 1024;
constexpr int WQ_DFL_MIN_ACTIVE = 8;
constexpr unsigned int WQ_NAME_LEN = 32;

// Creation and destruction.
[[nodiscard]] __printf(1, 4) struct workqueue_record *alloc_workqueue_noprof(const char *fmt,
					unsigned int flags, int max_active, ...);
#define alloc_workqueue(fmt, flags, max_active, ...) \
	alloc_workqueue_noprof(fmt, flags, max_active, ##__VA_ARGS__)
#define alloc_ordered_workqueue(fmt, flags, ...) \
	alloc_workqueue_noprof(fmt, WQ_ANY_CPU | WQ_STRICT_ORDER | (flags), 1, ##__VA_ARGS__)
void destroy_workqueue(struct workqueue_record *wq);

// Queueing: true when this call queued the item.
bool queue_work_on(int cpu, struct workqueue_record *wq, struct work_item *work);
bool queue_work_node(int node, struct workqueue_record *wq, struct work_item *work);
bool queue_delayed_work_on(int cpu, struct workqueue_record *wq, struct delayed_work_item *dwork,
			   unsigned long delay);
bool mod_delayed_work_on(int cpu, struct workqueue_record *wq, struct delayed_work_item *dwork,
			 unsigned long delay);
bool queue_rcu_work(struct workqueue_record *wq, struct rcu_work_item *rwork);
int execute_in_process_context(work_func_t fn, struct execute_work *ew);
long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, void *key);
#define work_on_cpu(cpu, fn, arg) work_on_cpu_key(cpu, fn, arg, nullptr)

static inline bool queue_work(struct workqueue_record *wq, struct work_item *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_record *wq, struct delayed_work_item *dwork,
				      unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_record *wq, struct delayed_work_item *dwork,
				    unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

// Flushing, cancelling, disabling.
bool flush_work(struct work_item *work);
bool flush_delayed_work(struct delayed_work_item *dwork);
bool flush_rcu_work(struct rcu_work_item *rwork);
void __flush_workqueue(struct workqueue_record *wq);
#define flush_workqueue(wq) __flush_workqueue(wq)
void __warn_flushing_systemwide_wq(void);
void drain_workqueue(struct workqueue_record *wq);
bool cancel_work(struct work_item *work);
bool cancel_work_sync(struct work_item *work);
bool cancel_delayed_work(struct delayed_work_item *dwork);
bool cancel_delayed_work_sync(struct delayed_work_item *dwork);
bool disable_work(struct work_item *work);
bool disable_work_sync(struct work_item *work);
bool enable_work(struct work_item *work);
bool disable_delayed_work(struct delayed_work_item *dwork);
bool disable_delayed_work_sync(struct delayed_work_item *dwork);
bool enable_delayed_work(struct delayed_work_item *dwork);
[[nodiscard]] int workqueue_run_on_all_cpus(work_func_t func);

// Queries and limits.
bool workqueue_congested(int cpu, struct workqueue_record *wq);
unsigned int work_busy(struct work_item *work);
constexpr unsigned int WORK_BUSY_PENDING = 1;
constexpr unsigned int WORK_BUSY_RUNNING = 2;
struct work_item *current_work(void);
void workqueue_set_max_active(struct workqueue_record *wq, int max_active);
void wq_set_min_active(struct workqueue_record *wq, int min_active);
bool current_is_workqueue_rescuer(void);

// Freezer entries (no freezer calls them yet).
void wq_freeze_begin(void);
bool wq_freeze_busy(void);
void wq_thaw(void);

// System workqueues.
extern struct workqueue_record *system_wq;
extern struct workqueue_record *system_percpu_wq;
extern struct workqueue_record *system_highpri_wq;
extern struct workqueue_record *system_long_wq;
extern struct workqueue_record *system_unbound_wq;
extern struct workqueue_record *system_dfl_wq;
extern struct workqueue_record *system_freezable_wq;
extern struct workqueue_record *system_power_efficient_wq;
extern struct workqueue_record *system_freezable_power_efficient_wq;
extern struct workqueue_record *system_bh_wq;
extern struct workqueue_record *system_bh_highpri_wq;

static inline bool schedule_work(struct work_item *work)
{
	return queue_work(system_wq, work);
}
static inline bool schedule_work_on(int cpu, struct work_item *work)
{
	return queue_work_on(cpu, system_wq, work);
}
static inline bool schedule_delayed_work(struct delayed_work_item *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
static inline bool schedule_delayed_work_on(int cpu, struct delayed_work_item *dwork,
					    unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}

// True once workers can run items (queue operations that wait check this).
bool workqueue_online(void);

// Scheduler hooks for tasks with TF_WQ_WORKER.
struct task_struct;
void kworker_sched_sleeping(struct task_struct *task);
void kworker_sched_running(struct task_struct *task);
void kworker_sched_tick(struct task_struct *task);
work_func_t kworker_last_function(struct task_struct *task);
void kworker_task_name(char *buf, size_t size, struct task_struct *task);
void set_worker_desc(const char *fmt, ...);

// CPU hot-plug callbacks ("workqueue:prepare", "workqueue:online").
int kworker_cpu_prepare(unsigned int cpu);
int kworker_cpu_online(unsigned int cpu);
int kworker_cpu_offline(unsigned int cpu);

// Rules shared by the workqueue code and its tests.
int wq_clamp_max_active(int max_active, const char *name);
int wq_node_share(int node_cpus, int online_cpus, int max_active, int min_active);
// Affinity scopes by name: "cpu" 1, "smt" 2, "cache" 3, "numa" 4, "system" 5 (0 is the default
// scope, which no name selects); -EINVAL for anything else.
int wq_affn_scope_parse(const char *val);
const char *wq_affn_scope_name(int scope);
bool kworker_too_many_idle(int nr_idle, int nr_workers, bool managing);
unsigned long work_offq_disable_inc(unsigned long data);
unsigned long work_offq_disable_dec(unsigned long data);
// Whether a flusher gets a colour: false when every colour is in use (overflow list).
static constexpr bool wq_flush_colour_free(int work_colour, int flush_colour)
{
	return ((work_colour + 1) & (int)(WORK_NR_COLOURS - 1)) != flush_colour;
}
unsigned long wq_cpu_intensive_thresh(unsigned long loops_per_jiffy);
