// Kernel threads: creation on request through kthreadd, park, unpark and stop hand-shakes, CPU
// binding and preferred affinity, and kernel-thread workers (one thread running queued work
// items in turn, with delayed items, flush and cancel).
//
// Lock order: kthread_affinity_lock (mutex), a task's pi_lock; a worker's lock is innermost.
#pragma once

#include <zantor/compiler.h>
#include <zantor/completion.h>
#include <zantor/list.h>
#include <zantor/spinlock.h>
#include <zantor/timer.h>
#include <zantor/types.h>

struct task_struct;
struct cpumask;
struct mm_struct;

// Bits of kernel_thread_record.kt_flags (atomic bit operations).
constexpr unsigned int KT_PER_CPU = 0;
constexpr unsigned int KT_SHOULD_STOP = 1;
constexpr unsigned int KT_SHOULD_PARK = 2;

// One per kernel thread made through kthreadd; freed with the task.
struct kernel_thread_record {
	unsigned long kt_flags;
	int bound_cpu;
	int node;                        // -1: none
	int started;                     // 1 once the thread left its creation sleep
	int result;                      // the exit code
	int (*thread_fn)(void *data);
	void *thread_data;
	struct completion_event parked;
	struct completion_event exited;
	void *blkcg_css;
	char *full_name;                 // may exceed the 15 characters of comm
	struct task_struct *task;
	struct list_head affinity_link;  // on kthread_affinity_list (under kthread_affinity_lock)
	struct cpumask *preferred_affinity;
};

// The record of a kernel thread made through kthreadd, or null.
struct kernel_thread_record *kthread_rec(struct task_struct *task);

// Creation: the new thread sleeps uninterruptibly until the caller wakes it
// (wake_up_process); an error pointer on failure.
[[nodiscard]] __printf(4, 5) struct task_struct *kthread_create_on_node(int (*fn)(void *data),
	void *data, int node, const char *namefmt, ...);
#define kthread_create(fn, data, namefmt, ...) \
	kthread_create_on_node(fn, data, -1, namefmt, ##__VA_ARGS__)
// The name format takes the CPU number as its argument.
[[nodiscard]] struct task_struct *kthread_create_on_cpu(int (*fn)(void *data), void *data,
							unsigned int cpu, const char *namefmt);
// Created and woken at once.
#define kthread_run(fn, data, namefmt, ...) ({                                        \
	struct task_struct *__k = kthread_create(fn, data, namefmt, ##__VA_ARGS__);   \
	if (!IS_ERR(__k))                                                              \
		wake_up_process(__k);                                                  \
	__k;                                                                           \
})

void kthread_bind(struct task_struct *task, unsigned int cpu);
void kthread_bind_mask(struct task_struct *task, const struct cpumask *mask);
[[nodiscard]] int kthread_affine_preferred(struct task_struct *task, const struct cpumask *mask);
void kthread_set_per_cpu(struct task_struct *task, int cpu);
bool kthread_is_per_cpu(struct task_struct *task);
// The nice value of a created, not yet started thread.
void kthread_set_nice(struct task_struct *task, int nice);

bool kthread_should_stop(void);
bool kthread_should_park(void);
bool kthread_stop_or_park_requested(void);
bool kthread_freezable_should_stop(bool *was_frozen);
void kthread_parkme(void);
[[nodiscard]] int kthread_park(struct task_struct *task);
void kthread_unpark(struct task_struct *task);
int kthread_stop(struct task_struct *task);
int kthread_stop_put(struct task_struct *task);
[[noreturn]] void kthread_exit(long result);
[[noreturn]] void kthread_complete_and_exit(struct completion_event *comp, long code);

void *kthread_data(struct task_struct *task);
void *kthread_probe_data(struct task_struct *task);
int (*kthread_func(struct task_struct *task))(void *);
void kthread_full_name_get(char *buf, size_t size, struct task_struct *task);

void kthread_use_mm(struct mm_struct *mm);
void kthread_unuse_mm(struct mm_struct *mm);
void kthread_associate_blkcg(void *css);
void *kthread_blkcg_get(void);

// The thread that creates kernel threads (PID 2); its body.
extern struct task_struct *thread_creator_task;
int kthreadd(void *unused);
// CPU hot-plug callback of "kthreads:online".
int kthreads_online_cpu(unsigned int cpu);

// Kernel-thread workers.
constexpr unsigned int KTW_FREEZABLE = 1;

struct kthread_work_item;
typedef void (*kthread_work_func_t)(struct kthread_work_item *work);

struct kthread_worker_record {
	unsigned int worker_flags;
	raw_spinlock_t lock;                // taken with interrupts off
	struct list_head work_list;         // under lock
	struct list_head delayed_work_list; // under lock
	struct task_struct *task;
	struct kthread_work_item *current_work;
};

struct kthread_work_item {
	struct list_head node;
	kthread_work_func_t func;
	struct kthread_worker_record *worker;
	int canceling;                      // cancellers in progress (under the worker's lock)
};

struct kthread_delayed_item {
	struct kthread_work_item work;
	struct timer_entry timer;
};

void kthread_delayed_work_timer_fn(struct timer_entry *timer);

static inline void kthread_init_work(struct kthread_work_item *work, kthread_work_func_t func)
{
	INIT_LIST_HEAD(&work->node);
	work->func = func;
	work->worker = nullptr;
	work->canceling = 0;
}
static inline void kthread_init_delayed_work(struct kthread_delayed_item *dwork,
					     kthread_work_func_t func)
{
	kthread_init_work(&dwork->work, func);
	timer_init_key(&dwork->timer, kthread_delayed_work_timer_fn, TIMER_IRQSAFE,
		       "kthread_delayed_work", nullptr);
}

void __kthread_init_worker(struct kthread_worker_record *worker, const char *name, void *key);
#define kthread_init_worker(worker) __kthread_init_worker((worker), #worker, nullptr)
[[nodiscard]] __printf(3, 4) struct kthread_worker_record *kthread_create_worker_on_node(
	unsigned int flags, int node, const char namefmt[], ...);
#define kthread_create_worker(flags, namefmt, ...) \
	kthread_create_worker_on_node(flags, -1, namefmt, ##__VA_ARGS__)
// The name format takes the CPU number as its argument.
[[nodiscard]] struct kthread_worker_record *kthread_create_worker_on_cpu(int cpu, unsigned int flags,
									 const char namefmt[]);
int kthread_worker_fn(void *worker_ptr);
bool kthread_queue_work(struct kthread_worker_record *worker, struct kthread_work_item *work);
bool kthread_queue_delayed_work(struct kthread_worker_record *worker,
				struct kthread_delayed_item *dwork, unsigned long delay);
bool kthread_mod_delayed_work(struct kthread_worker_record *worker,
			      struct kthread_delayed_item *dwork, unsigned long delay);
void kthread_flush_work(struct kthread_work_item *work);
void kthread_flush_worker(struct kthread_worker_record *worker);
bool kthread_cancel_work_sync(struct kthread_work_item *work);
bool kthread_cancel_delayed_work_sync(struct kthread_delayed_item *dwork);
void kthread_destroy_worker(struct kthread_worker_record *worker);
