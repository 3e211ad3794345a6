// Tasks: the task record with its scheduling, lifetime and x86 thread state, the current task,
// and the scheduler's interface (schedule, wake-up, task creation, preemption models).
// Lock order: a task's pi_lock before any run-queue lock; two run-queue locks in ascending CPU.
#pragma once

#include <zantor/cred.h>
#include <zantor/list.h>
#include <zantor/llist.h>
#include <zantor/nanosleep_restart.h>
#include <zantor/rbtree.h>
#include <zantor/rcupdate.h>
#include <zantor/refcount.h>
#include <zantor/sched/task_flags.h>
#include <zantor/sched/task_state.h>
#include <zantor/signal_types.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

constexpr unsigned int TASK_COMM_LEN = 16;

struct sched_class_ops;
struct cpumask;

// A task's own CPU mask: laid out as a struct cpumask (one word), kept apart here so that this
// header need not pull in the CPU-mask helpers. task_allowed_mask() gives the cpumask view.
struct task_cpu_bits {
	unsigned long bits[1];
};
struct task_group;
struct mm_struct;
struct pid;
struct task_work_item;
struct signal_record;
struct sighand_table;
struct nsproxy;
struct fs_struct;
struct files_struct;
struct completion;
struct kernel_thread_record;
struct sigqueue_entry;

struct cfs_rq;

// Weight of a fair entity and its cached inverse (0: not yet computed, otherwise 0xFFFFFFFF /
// weight). Whoever changes the weight clears the inverse unless it supplies the matching one.
struct fair_weight {
	unsigned long weight;
	u32 inverse;
};

// The load-tracking signal of a fair entity or queue.
struct fair_load_signal {
	u64 last_update_time;   // 0 for an entity: attached to no queue
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_part;
	unsigned long load_avg;
	unsigned long runnable_avg;
	unsigned long util_avg;
	u32 util_est;
};

// Fair scheduling entity of a task (or of a task group on one CPU). Every field below `load`
// is kept under the lock of the run queue the entity is queued on.
struct fair_entity {
	struct fair_weight load;
	struct rb_tree_node tree_node;    // in the queue's tree, ordered by deadline
	u64 deadline;                     // virtual time; the tree key
	u64 subtree_min_vruntime;         // smallest vruntime of this node's subtree
	u64 subtree_min_slice;
	u64 subtree_max_slice;
	struct list_head task_list_node;  // a task's place on its run queue's fair task list
	u8 queued;
	u8 delayed;                       // dequeue deferred until the entity is eligible
	u8 relative_deadline;             // deadline holds a value relative to the queue's average
	u8 slice_is_custom;
	u64 exec_start;                   // run-queue clock_task at the start of the accounting period
	u64 sum_exec_runtime;
	u64 sum_exec_at_pick;
	u64 vruntime;
	s64 lag;
	u64 protected_vruntime;
	u64 slice;                        // ns of service requested per deadline period
	u64 nr_migrations;
	int level;
	struct fair_entity *parent;
	struct cfs_rq *queue;
	struct cfs_rq *own_queue;         // null for a task's entity
	u32 runnable_count;
	struct fair_load_signal avg __aligned(64);
};

// Time spent runnable but waiting for a CPU.
struct sched_delay_info {
	unsigned long run_count;
	u64 run_delay;
	u64 max_run_delay;
	u64 min_run_delay;
	u64 last_arrival;
	u64 last_queued;   // 0 while the task is not waiting
};

// A node of a CPU's lock-free list of remote wake-ups; the type word tells wake-ups (0x30) from
// function calls on the same queue.
struct wake_list_entry {
	struct ll_node node;
	u32 type;
};
constexpr u32 WAKE_ENTRY_TYPE_TTWU = 0x30;

// Link of a task on a wake queue: null when not queued, 1 at the tail.
struct wake_queue_node {
	struct wake_queue_node *next;
};

// What a switched-out task leaves on its kernel stack, lowest address first.
struct switched_out_frame {
	unsigned long flags;
	unsigned long si, di, bx, bp;
	unsigned long ret_addr;
};
static_assert(sizeof(struct switched_out_frame) == 24);

// Per-thread x86 processor state kept in the task record.
struct x86_thread_state {
	u64 tls_descs[3];
	unsigned long stack_top;   // just above the task's saved user register frame
	unsigned long saved_sp;    // the switched_out_frame while the task is switched out
	unsigned long sysenter_selector;
	unsigned long saved_gs;
	void *ptrace_breakpoints[4];
	unsigned long debug_status;
	unsigned long ptrace_debug_control;
	unsigned long fault_address;
	unsigned long fault_trap;
	unsigned long fault_error_code;
	void *io_bitmap_ref;
	unsigned long emulated_iopl;
	unsigned int iopl_warned : 1;
	unsigned long pkey_rights;
};

// The user and system times last reported for a task (or a thread group); the lock serialises
// reporters so that neither value goes backwards.
struct reported_times {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

struct task_struct {
	// Leading thread information: the entry code reads these at fixed offsets.
	unsigned long thread_flags;   // atomic bit operations
	u32 entry_work;
	unsigned int cpu;             // CPU whose run queue the task belongs to

	int pid;
	int tgid;
	char comm[TASK_COMM_LEN];
	const struct cred *objective_cred;   // how others see the task (RCU)
	unsigned long stack_canary;
	u32 task_flags;

	// Run state (the ordering rules are the wake-up code's).
	unsigned int state;
	unsigned int held_state;
	int running_flag;             // 1 from pick until the switch away completed
	struct wake_list_entry wake_entry;
	int recent_cpu;
	int wake_cpu_hint;
	int queue_state;              // 0 not queued, 1 queued, 2 moving between run queues
	int prio;
	int nice_prio;
	int policy_prio;
	unsigned int rt_param;
	struct fair_entity se;
	void *serving_entity;
	const struct sched_class_ops *class_ops;
	struct task_group *task_group_ptr;
	int policy;
	unsigned int allowed_count;
	const struct cpumask *allowed_ptr;
	struct cpumask *user_allowed_mask;
	struct task_cpu_bits allowed_mask;
	void *migrate_pending;
	u16 migrate_disable_depth;
	u16 migrate_flags;
	struct sched_delay_info delay_info;
	unsigned int reset_on_fork : 1;
	unsigned int contributes_to_load : 1;
	unsigned int migrated_event : 1;
	unsigned int remote_wakeup : 1;
	unsigned int in_iowait : 1;
	unsigned long nr_voluntary_switches;
	unsigned long nr_involuntary_switches;
	raw_spinlock_t pi_lock;
	struct wake_queue_node wake_node;

	// Lifetime and stack.
	refcount_t ref_count;
	refcount_t rcu_ref_count;
	struct rcu_head rcu_link;
	void *kernel_stack;           // base of the 8 KiB stack; its lowest word holds STACK_END_MAGIC
	refcount_t stack_ref_count;
	struct rcu_head stack_rcu_link;

	int exit_state;
	// PID records (kernel/pid.cpp): the thread's own, its links on the records' task lists by
	// type, and the group's records of types 1-3 (until a signal record holds them).
	struct pid *own_pid;
	struct hlist_node pid_type_links[4];
	struct pid *group_pids[4];
	// Task work (kernel/task_work.cpp): the newest item, null, or the exited mark.
	struct task_work_item *pending_works;
	struct mm_struct *mm;
	struct mm_struct *loaded_mm;
	void *tid_store_address;      // user address; the first switch-in stores the TID there
	unsigned long timer_slack;
	unsigned long default_timer_slack;

	struct x86_thread_state thread;

	// CPU time by kind (ns), charged by the tick of the CPU that runs the task.
	u64 user_time;
	u64 system_time;
	u64 guest_time;                // also counted in user_time
	struct reported_times reported;

	// Signal state the sleeping primitives read (thread flags above say whether to look).
	struct pending_signals private_pending;   // thread-directed signals
	kernel_sigset_t blocked_set;

	struct mutex *blocked_on_mutex;  // the mutex the task sleeps on (that mutex's waiters_lock)

	// RCU read side (kernel/rcu/tree_plugin.cpp): section nesting, the unlock-work flags (one
	// byte each: blocked, needs_qs, exp_pending), and the leaf whose blocked list holds the
	// task (the link is valid only while rcu_blocked_on is set; under that leaf's lock).
	int rcu_read_depth;
	u32 rcu_unlock_work;
	struct list_head rcu_blocked_link;
	struct rcu_node *rcu_blocked_on;

	// Relations (the task-list lock guards them; readers may use RCU).
	struct task_struct *natural_parent;   // creator, or the adopter after reparenting
	struct task_struct *notify_parent;    // receives wait notifications (the tracer if traced)
	struct list_head children;            // child leaders, by their sibling_link
	struct list_head sibling_link;
	struct task_struct *leader;           // thread-group leader (itself for a leader)
	struct list_head group_link;          // on the signal record's thread_list
	struct list_head all_tasks_link;      // a leader on the global task list
	struct list_head tracees;
	struct list_head tracee_link_node;
	u32 ptrace_flags;
	const struct cred *tracer_cred;
	u32 ptrace_event_msg;
	u32 personality;
	u64 parent_exec_seq;
	u64 self_exec_seq;
	// Exit and wait.
	int exit_status;
	int exit_notify_signal;               // -1 for a thread that is not a leader
	int parent_death_signal;
	u32 job_state;                        // JS_* bits of job control
	unsigned int exited_dumpable : 1;
	struct completion *vfork_completion;
	void *tid_clear_address;              // user address zeroed when the address space goes
	// Credentials and signals.
	const struct cred *subjective_cred;   // what the task acts with (RCU)
	struct signal_record *signal_rec;
	struct sighand_table *sighand;
	kernel_sigset_t saved_blocked_set;
	kernel_sigset_t wait_blocked_set;
	unsigned long altstack_sp;
	unsigned long altstack_size;
	unsigned int altstack_flags;
	unsigned long atomic_flags;           // bit 0: no new privileges (inherited)
	struct sigqueue_entry *sigqueue_cache;
	// Files and namespaces.
	struct fs_struct *fs;
	struct files_struct *files;
	struct nsproxy *nsproxy;
	// Futexes (state kept for the exit path until futexes land).
	void *robust_list_user;
	unsigned int futex_state;
	// Accounting.
	u64 start_time;
	u64 start_boottime;
	unsigned long min_faults;
	unsigned long maj_faults;
	u64 io_accounting[7];
	// Kernel threads.
	struct kernel_thread_record *kthread_record;
	// Guards mm, fs, files, comm, vfork_completion and the like against other tasks.
	spinlock_t task_self_lock;

	// Signals (kernel/signal*.cpp): ask the way back to user mode to restore saved_blocked_set
	// (set by the waits that install a temporary mask; under the task's sighand_lock or by the
	// task itself).
	unsigned int restore_saved_blocked;

	// Interrupted sleeps (kernel/time/sleep*.cpp): this task's own restart record, so that
	// another task's sleep cannot overwrite where this one copies its time left.
	struct nanosleep_restart nanosleep_restart_rec;
};

// Lowest word of every task stack.
constexpr unsigned long STACK_END_MAGIC = 0x57AC6E9D;
constexpr unsigned long TASK_STACK_SIZE = 8192;

struct task_struct *get_current(void);
#define current get_current()

static inline int task_pid_nr(const struct task_struct *task)
{
	return task->pid;
}

static inline struct cpumask *task_allowed_mask(struct task_struct *task)
{
	return (struct cpumask *)&task->allowed_mask;
}

static inline bool task_is_idle(const struct task_struct *task)
{
	return task->task_flags & TF_IDLE;
}

// The boot task: PID 0, "swapper"; it becomes the boot CPU's idle task.
extern struct task_struct init_task;

// Sleeps at most timeout jiffies in the state the caller set; returns the jiffies left.
constexpr long MAX_SCHEDULE_TIMEOUT = 0x7FFFFFFF;
constexpr long TIMEOUT_FOREVER = MAX_SCHEDULE_TIMEOUT;
long schedule_timeout(long timeout);
// The same after a plain store of the state: 0x001, 0x102, 0x002 and 0x402.
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
// schedule_timeout counted as I/O wait.
long io_schedule_timeout(long timeout);

// Setting the current task's state: a full barrier orders the store before the caller's test
// of its wake-up condition.
void __trace_set_current_state(unsigned int state);
#define __set_current_state(s)  do { __trace_set_current_state(s); WRITE_ONCE(current->state, (s)); } while (0)
#define set_current_state(s)    do { __trace_set_current_state(s); __atomic_store_n(&current->state, (s), __ATOMIC_SEQ_CST); } while (0)

// Schedule and preemption.
void schedule(void);
void schedule_from_preempt_off(void);
void schedule_idle_entry(void);
void preempt_schedule_from_irq(void);
int __cond_resched(void);
[[noreturn]] void task_dead_schedule(void);
void io_schedule(void);
int io_wait_begin(void);
void io_wait_end(int token);
// The check of sleeping primitives: a rescheduling point in the voluntary model only.
int might_resched(void);

// Preemption models (the numbers, names and parsing are in <zantor/sched/prio.h>).
extern int preempt_model_current;
void preempt_model_set(int model);
bool preempt_model_none(void);
bool preempt_model_voluntary(void);
bool preempt_model_full(void);
bool preempt_model_lazy(void);
const char *preempt_model_string(void);

// Wake-up.
bool wake_up_process(struct task_struct *task);
bool task_wake_in_state(struct task_struct *task, unsigned int state);
bool task_wake_core(struct task_struct *task, unsigned int state, int wake_flags);

struct wake_queue_head {
	struct wake_queue_node *first;
	struct wake_queue_node **lastp;
};
#define WAKE_QUEUE_TAIL ((struct wake_queue_node *)1)
static inline void wake_queue_init(struct wake_queue_head *head)
{
	head->first = WAKE_QUEUE_TAIL;
	head->lastp = &head->first;
}
bool wake_queue_add(struct wake_queue_head *head, struct task_struct *task);
void wake_queue_add_consume(struct wake_queue_head *head, struct task_struct *task);
void wake_queue_run(struct wake_queue_head *head);

// Task references: the last put frees the record after a grace period.
static inline struct task_struct *task_ref_get(struct task_struct *task)
{
	refcount_inc(&task->ref_count);
	return task;
}
void task_ref_put(struct task_struct *task);
void task_rcu_user_unref(struct task_struct *task);
void task_stack_unref(struct task_struct *task);

// Task creation (the minimal core of this stage: no PID, credentials or signals yet).
[[nodiscard]] int kthread_spawn(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
[[nodiscard]] int user_thread_spawn(int (*fn)(void *), void *arg, unsigned long flags);
// The same, returning the new task with a reference held for the caller (or an error pointer).
[[nodiscard]] struct task_struct *task_spawn_ref(int (*fn)(void *), void *arg, const char *name,
						 unsigned long flags, bool kthread);

// Scheduler set-up and queries.
void scheduler_start_up(void);
void scheduler_start_up_smp(void);
extern int scheduler_started;
int cpu_sched_starting(unsigned int cpu);
int cpu_sched_activate(unsigned int cpu);
void stop_task_set(unsigned int cpu, struct task_struct *task);
[[noreturn]] void idle_thread_entry(int hotplug_state);
void idle_force_poll_adjust(bool enable);
bool cpu_is_idle(int cpu);
bool cpu_idle_and_free(int cpu);
struct task_struct *cpu_idle_task(int cpu);
bool pc_in_idle_text(unsigned long addr);

// Migration disabling (counting; the narrowing happens at switch-out).
void migrate_disable(void);
void migrate_enable(void);
bool task_cpu_allowed(struct task_struct *task, int cpu);

// Diagnostics.
void schedule_atomic_report(struct task_struct *task);
void sched_show_task(struct task_struct *task);
void task_states_dump(unsigned int state_filter);
void cpu_task_dump(unsigned int cpu);
void rt_tasks_normalize(void);
unsigned long task_wait_channel(struct task_struct *task);
bool address_in_scheduler_text(unsigned long addr);

// The scheduler tick and the runtime reads (interrupts off for the tick).
void sched_periodic_tick(void);
// se.sum_exec_runtime including the running slice not yet charged.
u64 task_runtime_current(struct task_struct *task);
// The CPU a new timer that is not pinned should be queued on.
int timer_target_cpu(void);
// Makes an idle CPU re-evaluate its next timer event.
void wake_idle_cpu_for_timer(int cpu);
void resched_cpu_by_number(int cpu);
// A new task's CPU-time counters start at zero.
void cputime_task_init(struct task_struct *task);

// Reschedule requests.
static inline bool test_tsk_need_resched(const struct task_struct *task)
{
	return READ_ONCE(task->thread_flags) & THREAD_NEED_RESCHED;
}
// The current task's need-resched flag (out of line: the lock code declares it so too).
[[nodiscard]] bool need_resched(void);

// Signals as sleeps see them: one may need attention (pending or notify flag); SIGKILL is in
// the private queue; and whether a sleep in state must end for what is pending.
static inline bool signal_pending(const struct task_struct *task)
{
	return READ_ONCE(task->thread_flags) & (THREAD_SIGNAL_PENDING | THREAD_NOTIFY_SIGNAL);
}

static inline bool __fatal_signal_pending(const struct task_struct *task)
{
	return sigset_has(&task->private_pending.set, SIGKILL);
}

static inline bool fatal_signal_pending(const struct task_struct *task)
{
	return signal_pending(task) && __fatal_signal_pending(task);
}

static inline bool signal_pending_state(unsigned int state, const struct task_struct *task)
{
	if (!(state & (STATE_INTERRUPTIBLE | STATE_WAKEKILL)))
		return false;
	if (!signal_pending(task))
		return false;
	return (state & STATE_INTERRUPTIBLE) || __fatal_signal_pending(task);
}
