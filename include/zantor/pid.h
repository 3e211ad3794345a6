// PID records: one record names a thread, thread group, process group or session, with its
// number in every PID namespace from the initial one down to the one it was allocated in.
// Lock order: the task-list lock (attachment), then pid_alloc_lock (numbers and counts).
#pragma once

#include <zantor/compiler.h>
#include <zantor/idr.h>
#include <zantor/list.h>
#include <zantor/nsproxy.h>
#include <zantor/rcupdate.h>
#include <zantor/refcount.h>
#include <zantor/types.h>
#include <zantor/wait.h>
#include <zantor/workqueue.h>

struct task_struct;
struct kmem_cache;
struct ucount_record;

enum pid_type {
	PIDTYPE_PID = 0,
	PIDTYPE_TGID = 1,
	PIDTYPE_PGID = 2,
	PIDTYPE_SID = 3,
	PIDTYPE_MAX = 4,
};

// Lowest number handed out once the numbers have wrapped.
constexpr int PID_WRAP_FLOOR = 300;
constexpr int PID_MAX_CEILING = 32768;
// allocated_count's flag: the namespace accepts new tasks.
constexpr unsigned int PIDNS_ACCEPTING = 0x80000000u;

struct pid_namespace {
	struct idr id_allocator;        // under pid_alloc_lock
	unsigned int allocated_count;   // PIDs in use, plus PIDNS_ACCEPTING; under pid_alloc_lock
	struct task_struct *reaper;
	struct kmem_cache *pid_cache;
	unsigned int level;
	int pid_max;
	struct pid_namespace *parent;
	void *owner_user_ns;
	// Namespace life (kernel/pid_namespace.cpp): the creator's count charge, the signal
	// reported as init's exit after a reboot call inside, the common namespace part (its
	// reference count), the deferred release, the memfd exec policy.
	struct ucount_record *counts;
	int reboot_code;
	struct ns_header ns;
	struct work_item release_work;
	int memfd_noexec_scope;
};

struct pid_level_number {
	int nr;
	struct pid_namespace *ns;
};

struct pid {
	refcount_t refs;
	unsigned int level;
	void *fs_stashed;               // pidfs
	u64 fs_ino;                     // pidfs
	struct hlist_head tasks_by_type[PIDTYPE_MAX];  // under the task-list lock; RCU readers
	void *fs_attr;                  // pidfs
	struct wait_list_head wait_pidfd;
	struct rcu_head rcu;
	struct pid_level_number level_numbers[1];
};

extern struct pid_namespace init_pid_ns;
// The boot task's process group and session, number 0 of the initial namespace (kernel/pid.cpp).
extern struct pid init_struct_pid;
extern int pid_max_floor;

[[nodiscard]] struct pid *pid_alloc(struct pid_namespace *ns, const int *set_tid, size_t set_tid_size);
void pid_free(struct pid *pid);
void put_pid(struct pid *pid);
static inline struct pid *get_pid(struct pid *pid)
{
	if (pid)
		refcount_inc(&pid->refs);
	return pid;
}
void pids_free(struct pid **slots);
void pid_allocation_disable(struct pid_namespace *ns);

// Attachment; the caller holds the task-list lock for writing.
void pid_attach(struct task_struct *task, enum pid_type type);
void pid_detach(struct pid **slots, struct task_struct *task, enum pid_type type);
void pid_replace(struct pid **slots, struct task_struct *task, enum pid_type type, struct pid *pid);
void pid_transfer(struct task_struct *old_task, struct task_struct *new_task, enum pid_type type);
void tids_exchange(struct task_struct *left, struct task_struct *right);

// Lookups (under RCU unless a reference is returned).
struct task_struct *pid_task(struct pid *pid, enum pid_type type);
struct pid_namespace *task_active_pid_ns(struct task_struct *task);
struct pid *find_pid_ns(int nr, struct pid_namespace *ns);
struct pid *find_vpid(int nr);
struct pid *find_get_pid(int nr);
struct pid *find_ge_pid(int nr, struct pid_namespace *ns);
int pid_nr_ns(struct pid *pid, struct pid_namespace *ns);
int pid_vnr(struct pid *pid);
struct pid *get_task_pid(struct task_struct *task, enum pid_type type);
int __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns);
struct task_struct *get_pid_task(struct pid *pid, enum pid_type type);
struct task_struct *task_by_pid_in_ns(int nr, struct pid_namespace *ns);
struct task_struct *task_by_local_pid(int nr);
struct task_struct *task_get_by_local_pid(int nr);

static inline int pid_nr(const struct pid *pid)
{
	return pid ? pid->level_numbers[0].nr : 0;
}

// The end of a task until exit and reaping release it (kernel/fork.cpp): its PIDs detached and
// the task unlinked from the tree; at the task's end or, at the latest, at the last put of its
// record (a second call does nothing).
void task_pid_release(struct task_struct *task);

// Start-up: pid_max and its floor for the possible CPUs, the "pid" cache.
void pid_allocator_init(void);
// pid_max and pid_max_floor for a count of possible CPUs.
int pid_max_for_cpus(unsigned int possible);
int pid_max_floor_for_cpus(unsigned int possible);
