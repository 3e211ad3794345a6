// Task creation: the clone flags of the user interface, the clone3 argument record, the in-kernel
// creation request, the creation core and its front end, the task-tree lock and the task counts.
// Lock order: task_tree_lock (writers with interrupts off), then the caller's handler-table lock.
#pragma once

#include <zantor/compiler.h>
#include <zantor/spinlock_types.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

struct task_struct;
struct pid;

// Creation flags (user ABI values). The legacy calls carry the exit signal in the low byte.
constexpr u64 EXIT_SIGNAL_MASK = 0x000000ffull;
constexpr u64 CLONE_NEW_TIME_NS = 0x00000080ull;
constexpr u64 CLONE_SHARE_VM = 0x00000100ull;
constexpr u64 CLONE_SHARE_FS = 0x00000200ull;
constexpr u64 CLONE_SHARE_FILES = 0x00000400ull;
constexpr u64 CLONE_SHARE_SIGHAND = 0x00000800ull;
constexpr u64 CLONE_WANT_PIDFD = 0x00001000ull;
constexpr u64 CLONE_TRACE_CHILD = 0x00002000ull;
constexpr u64 CLONE_VFORK_WAIT = 0x00004000ull;
constexpr u64 CLONE_SAME_PARENT = 0x00008000ull;
constexpr u64 CLONE_SAME_GROUP = 0x00010000ull;
constexpr u64 CLONE_NEW_MOUNT_NS = 0x00020000ull;
constexpr u64 CLONE_SHARE_SEMUNDO = 0x00040000ull;
constexpr u64 CLONE_SET_TLS = 0x00080000ull;
constexpr u64 CLONE_STORE_PARENT_TID = 0x00100000ull;
constexpr u64 CLONE_CLEAR_CHILD_TID = 0x00200000ull;
constexpr u64 CLONE_LEGACY_DETACHED = 0x00400000ull;
constexpr u64 CLONE_NO_TRACE = 0x00800000ull;
constexpr u64 CLONE_STORE_CHILD_TID = 0x01000000ull;
constexpr u64 CLONE_NEW_CGROUP_NS = 0x02000000ull;
constexpr u64 CLONE_NEW_UTS_NS = 0x04000000ull;
constexpr u64 CLONE_NEW_IPC_NS = 0x08000000ull;
constexpr u64 CLONE_NEW_USER_NS = 0x10000000ull;
constexpr u64 CLONE_NEW_PID_NS = 0x20000000ull;
constexpr u64 CLONE_NEW_NET_NS = 0x40000000ull;
constexpr u64 CLONE_SHARE_IO = 0x80000000ull;
// clone3 only.
constexpr u64 CLONE_RESET_HANDLERS = 1ull << 32;
constexpr u64 CLONE_START_IN_CGROUP = 1ull << 33;

// Requested thread numbers: one per PID namespace level at most.
constexpr unsigned int CLONE_TID_ARRAY_MAX = 32;

// The clone3 argument record (little-endian 64-bit fields; addresses use the low 32 bits here).
struct clone_args {
	u64 flags;
	u64 pidfd_addr;
	u64 child_tid_addr;
	u64 parent_tid_addr;
	u64 exit_signal_nr;
	u64 stack_base;
	u64 stack_size;
	u64 tls;
	u64 tid_array_addr;
	u64 tid_array_len;
	u64 cgroup_fd;
};
constexpr size_t CLONE_ARGS_SIZE_VER0 = 64;
constexpr size_t CLONE_ARGS_SIZE_VER1 = 80;
constexpr size_t CLONE_ARGS_SIZE_VER2 = 88;
constexpr size_t CLONE_ARGS_SIZE_LIMIT = 4096;
static_assert(sizeof(struct clone_args) == CLONE_ARGS_SIZE_VER2);
static_assert(__builtin_offsetof(struct clone_args, tls) == 56);
static_assert(__builtin_offsetof(struct clone_args, tid_array_addr) == CLONE_ARGS_SIZE_VER0);
static_assert(__builtin_offsetof(struct clone_args, cgroup_fd) == CLONE_ARGS_SIZE_VER1);

// The in-kernel creation request; every caller zero-fills it before use.
struct clone_request {
	u64 flags;
	user_ptr<int> pidfd_addr;
	user_ptr<int> child_tid_addr;
	user_ptr<int> parent_tid_addr;
	const char *name;               // the child's comm, or null
	int exit_signal_nr;
	unsigned int is_kthread : 1;
	unsigned int is_io_thread : 1;
	unsigned int is_user_worker : 1;
	unsigned int no_files : 1;
	unsigned long stack_base;       // clone3: the initial stack pointer once validated
	unsigned long stack_size;
	unsigned long tls;
	int tid_array[CLONE_TID_ARRAY_MAX];
	size_t tid_array_len;
	int cgroup_fd;
	bool is_idle;
	int (*thread_fn)(void *arg);    // run in the kernel first by the child
	void *thread_fn_arg;
};

// Global counts. task_count and forks_total change under task_tree_lock (write).
extern queued_rw_lock task_tree_lock;
extern int task_count;
extern int threads_max;
extern unsigned long forks_total;
// Processes counted on each CPU (a leader adds on its creating CPU): only the sum means anything.
int process_count_sum(void);
// A leader's release lowers the count its creation raised.
void process_count_dec(void);

// threads_max for a machine of `pages` 4 KiB pages, bounded to 20 ... 0x3FFFFFFF.
int threads_max_for_pages(u64 pages);

// The "threads-max" control (mode 0644): a write takes an int limited to 1 ... 0x3FFFFFFF.
struct fork_sysctl_row {
	const char *procname;
	int *data;
	u16 mode;
	int min, max;
};
constexpr unsigned int FORK_SYSCTL_ROWS = 1;
extern const struct fork_sysctl_row fork_sysctl_table[FORK_SYSCTL_ROWS];
[[nodiscard]] int threads_max_write(int value);

// clone3's argument reading: size bounds, the copy (min(size, 88) bytes, a larger record's tail
// must be zero), the field checks, and the requested thread numbers; fills req.
[[nodiscard]] int clone3_args_read(struct clone_request *req, user_ptr<const void> uargs, size_t size);
// The flag and stack checks clone3 makes after reading; turns stack_base into the initial stack
// pointer on success.
[[nodiscard]] int clone3_args_valid(struct clone_request *req);
// The creation core's flag checks (each -EINVAL): caller_unkillable for a namespace's init,
// child_ns_differs when the caller's namespace for children differs from its active one.
[[nodiscard]] int clone_flags_check(u64 flags, bool caller_unkillable, bool child_ns_differs);

// The creation core: a new task not yet woken, or an error pointer. pid is null or the shared
// idle PID; trace the chosen trace event (0 none); node -1 for none.
[[nodiscard]] struct task_struct *copy_task(struct pid *pid, int trace, int node,
					    struct clone_request *req);
// Front end: the child's number in the caller's PID namespace, or -errno.
[[nodiscard]] long task_clone(struct clone_request *req);
// A kernel or user thread running fn(arg) that is not woken yet, for callers that configure it first.
[[nodiscard]] struct task_struct *kthread_task_create(int (*fn)(void *), void *arg, const char *name,
						     unsigned long flags);

// Test hook of the creation core: non-zero makes the core fail with -ENOMEM right after the
// step of that number, for creations by copy_task_hook_owner only (see kernel/fork.cpp).
extern int copy_task_fail_after_step;
extern struct task_struct *copy_task_hook_owner;
// Steps the hook can stop after.
constexpr int COPY_TASK_HOOK_STEPS = 11;
// Task records allocated and not yet freed.
extern int task_records_live;

// A task of another process walking the tree (used by prctl's child subreaper marking).
void process_tree_walk(struct task_struct *top, int (*visitor)(struct task_struct *child, void *data),
		       void *data);

// Unsharing (kernel/unshare.cpp): the calling task stops sharing what the clone flags name.
[[nodiscard]] int task_unshare(u64 flags);
// Exec's private descriptor table: 0, or the error of the copy.
[[nodiscard]] int files_unshare_for_exec(void);

// Handler tables and signal records of new tasks ("sighand_cache", "signal_cache"): the last
// put frees. Counts of those allocated here and not yet freed (start-up checks).
struct sighand_table;
struct signal_record;
void sighand_table_put(struct sighand_table *sighand);
void signal_record_put(struct signal_record *sig);
extern int sighand_tables_live;
extern int signal_records_live;
