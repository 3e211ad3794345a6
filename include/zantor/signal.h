// Signals: the records a thread group shares (signal record, handler table), queued entries and
// the signal information record, the user formats of the signal calls, and the operations on
// queues, blocked sets and the pending flag that generation, delivery and the calls build on.
// Lock order: task_tree_lock (read or write) before a handler table's sighand_lock; sighand_lock
// is taken with interrupts off (timers send signals from interrupt context).
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/refcount.h>
#include <zantor/rwsem.h>
#include <zantor/sched.h>
#include <zantor/seqlock.h>
#include <zantor/signal_types.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>
#include <zantor/wait.h>

struct task_struct;
struct pid;
struct ucount_record;
struct kmem_cache;

// ---------------------------------------------------------------------------------------------
// Signal classes: masks over signals 1-32 (bit n-1 for signal n); real-time signals belong to
// none of them and terminate by default.
constexpr u32 SIGMASK_KERNEL_ONLY = 0x00040100;  // SIGKILL, SIGSTOP
constexpr u32 SIGMASK_STOP = 0x003c0000;         // SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU
constexpr u32 SIGMASK_IGNORE = 0x08430000;       // SIGCHLD, SIGCONT, SIGURG, 28
constexpr u32 SIGMASK_COREDUMP = 0x418004fc;
constexpr u32 SIGMASK_SYNCHRONOUS = 0x400004d8;  // raised by the faulting instruction
constexpr int SIGNAL_MAX = 64;

static inline bool sig_in_class(int sig, u32 mask)
{
	return sig >= 1 && sig <= 32 && ((mask >> (sig - 1)) & 1);
}
static inline bool sig_kernel_only(int sig) { return sig_in_class(sig, SIGMASK_KERNEL_ONLY); }
static inline bool sig_kernel_stop(int sig) { return sig_in_class(sig, SIGMASK_STOP); }
static inline bool sig_kernel_ignore(int sig) { return sig_in_class(sig, SIGMASK_IGNORE); }
static inline bool sig_kernel_coredump(int sig) { return sig_in_class(sig, SIGMASK_COREDUMP); }
static inline bool sig_synchronous(int sig) { return sig_in_class(sig, SIGMASK_SYNCHRONOUS); }
constexpr int SIGNAL_RT_FIRST = 32;  // SIGRTMIN
static inline bool sig_legacy(int sig) { return sig < SIGNAL_RT_FIRST; }
static inline bool sig_valid(int sig) { return sig >= 1 && sig <= SIGNAL_MAX; }

// ---------------------------------------------------------------------------------------------
// Signal sets beyond the single-bit helpers of <zantor/signal_types.h>.
static inline bool sigset_is_empty(const kernel_sigset_t *s) { return !(s->sig[0] | s->sig[1]); }
static inline bool sigset_equal(const kernel_sigset_t *a, const kernel_sigset_t *b)
{
	return a->sig[0] == b->sig[0] && a->sig[1] == b->sig[1];
}
static inline void sigset_or(kernel_sigset_t *r, const kernel_sigset_t *a, const kernel_sigset_t *b)
{
	r->sig[0] = a->sig[0] | b->sig[0];
	r->sig[1] = a->sig[1] | b->sig[1];
}
static inline void sigset_and(kernel_sigset_t *r, const kernel_sigset_t *a, const kernel_sigset_t *b)
{
	r->sig[0] = a->sig[0] & b->sig[0];
	r->sig[1] = a->sig[1] & b->sig[1];
}
static inline void sigset_andnot(kernel_sigset_t *r, const kernel_sigset_t *a,
				 const kernel_sigset_t *b)
{
	r->sig[0] = a->sig[0] & ~b->sig[0];
	r->sig[1] = a->sig[1] & ~b->sig[1];
}
static inline void sigset_not(kernel_sigset_t *r, const kernel_sigset_t *a)
{
	r->sig[0] = ~a->sig[0];
	r->sig[1] = ~a->sig[1];
}
static inline void sigset_fill(kernel_sigset_t *s)
{
	s->sig[0] = ~0UL;
	s->sig[1] = ~0UL;
}
static inline void sigset_init_word0(kernel_sigset_t *s, unsigned long word0)
{
	s->sig[0] = word0;
	s->sig[1] = 0;
}
// Signals of a 32-bit mask over 1-32 (the class masks) added to or removed from a set.
static inline void sigset_add_mask(kernel_sigset_t *s, u32 mask) { s->sig[0] |= mask; }
static inline void sigset_del_mask(kernel_sigset_t *s, u32 mask) { s->sig[0] &= ~(unsigned long)mask; }
static inline bool sigset_has_mask(const kernel_sigset_t *s, u32 mask) { return s->sig[0] & mask; }
// Set a AND NOT b non-empty.
static inline bool sigset_any_not_in(const kernel_sigset_t *a, const kernel_sigset_t *b)
{
	return (a->sig[0] & ~b->sig[0]) | (a->sig[1] & ~b->sig[1]);
}

// ---------------------------------------------------------------------------------------------
// Signal information. si_code values; a code <= 0 marks a record a user sent. A host test
// program has the C library's names of the user-interface codes (same values) instead.
#ifndef ZANTOR_HOST_TEST
constexpr int SI_USER = 0;
constexpr int SI_QUEUE = -1;
constexpr int SI_TIMER = -2;
constexpr int SI_MESGQ = -3;
constexpr int SI_ASYNCIO = -4;
constexpr int CLD_EXITED = 1, CLD_KILLED = 2, CLD_DUMPED = 3, CLD_TRAPPED = 4, CLD_STOPPED = 5;
constexpr int CLD_CONTINUED = 6;
constexpr int SEGV_MAPERR = 1, SEGV_ACCERR = 2, SEGV_BNDERR = 3, SEGV_PKUERR = 4;
constexpr int BUS_MCEERR_AR = 4, BUS_MCEERR_AO = 5;
constexpr int TRAP_HWBKPT = 4, TRAP_PERF = 6;
constexpr int SYS_SECCOMP = 1;
#endif
constexpr int SI_FROM_SIGIO = -5;
constexpr int SI_FROM_TKILL = -6;
constexpr int SI_FROM_DETHREAD = -7;
constexpr int SI_FROM_ASYNCNL = -60;
constexpr int SI_FROM_KERNEL = 0x80;
constexpr u32 SIGINFO_AUDIT_ARCH_I386 = 0x40000003;

enum siginfo_layout {
	LAYOUT_KILL = 0,
	LAYOUT_TIMER = 1,
	LAYOUT_POLL = 2,
	LAYOUT_FAULT = 3,
	LAYOUT_FAULT_TRAPNO = 4,
	LAYOUT_FAULT_MCEERR = 5,
	LAYOUT_FAULT_BNDERR = 6,
	LAYOUT_FAULT_PKUERR = 7,
	LAYOUT_FAULT_PERF = 8,
	LAYOUT_CHLD = 9,
	LAYOUT_RT = 10,
	LAYOUT_SYS = 11,
};

// The first 32 bytes of the user record: what the kernel stores, queues and copies.
struct siginfo_core {
	int si_signo;
	int si_errno;
	int si_code;
	union {
		u32 raw[5];
		struct { int pid; u32 uid; } kill;                         // LAYOUT_KILL
		struct { int tid; int overrun; u32 value; } timer;         // LAYOUT_TIMER
		struct { long band; int fd; } poll;                        // LAYOUT_POLL
		struct { int pid; u32 uid; u32 value; } rt;                // LAYOUT_RT
		struct { int pid; u32 uid; int status; long utime; long stime; } chld;  // LAYOUT_CHLD
		struct {
			u32 addr;
			union {
				int trapno;                                        // LAYOUT_FAULT_TRAPNO
				u16 addr_lsb;                                      // LAYOUT_FAULT_MCEERR
				struct { u32 pad; u32 lower; u32 upper; } bnd;     // LAYOUT_FAULT_BNDERR
				struct { u32 pad; u32 pkey; } pku;                 // LAYOUT_FAULT_PKUERR
				struct { u32 data; u32 type; u32 flags; } perf;    // LAYOUT_FAULT_PERF
				int errno_value;
			};
		} fault;
		struct { u32 call_addr; int syscall; u32 arch; } sys;      // LAYOUT_SYS
	};
};
static_assert(sizeof(struct siginfo_core) == 32);
static_assert(offsetof(struct siginfo_core, kill.uid) == 16);
static_assert(offsetof(struct siginfo_core, timer.value) == 20);
static_assert(offsetof(struct siginfo_core, chld.stime) == 28);
static_assert(offsetof(struct siginfo_core, fault.trapno) == 16);
static_assert(offsetof(struct siginfo_core, fault.bnd.lower) == 20);
static_assert(offsetof(struct siginfo_core, fault.bnd.upper) == 24);
static_assert(offsetof(struct siginfo_core, fault.pku.pkey) == 20);
static_assert(offsetof(struct siginfo_core, fault.perf.flags) == 24);
static_assert(offsetof(struct siginfo_core, sys.arch) == 20);

constexpr size_t SIGINFO_SIZE = 128;
constexpr size_t SIGINFO_CORE_SIZE = 32;

// The 128-byte user record; bytes 32-127 are zero when the kernel writes it.
struct kernel_siginfo {
	struct siginfo_core core;
	u8 tail[SIGINFO_SIZE - SIGINFO_CORE_SIZE];
};
static_assert(sizeof(struct kernel_siginfo) == 128);
#ifndef ZANTOR_HOST_TEST
typedef struct kernel_siginfo siginfo_t;
#endif

// Stand-ins where a record pointer is expected: a user's kill without a record, and a signal
// the kernel generated. Every reader tests for them first.
#define SIGINFO_NONE   ((struct siginfo_core *)0)
#define SIGINFO_KERNEL ((struct siginfo_core *)1)
static inline bool siginfo_is_special(const struct siginfo_core *info)
{
	return (uintptr_t)info <= 1;
}

enum siginfo_layout siginfo_layout_of(int sig, int code);
bool siginfo_layout_known(int sig, int code);
// 32 bytes copied, the next 96 cleared: 0 or -EFAULT.
[[nodiscard]] int siginfo_to_user(user_ptr<struct kernel_siginfo> to, const struct siginfo_core *info);
// 0, -EFAULT, or -E2BIG for a non-zero tail of a pair without a known layout. The _as form
// replaces si_signo with sig (the queueinfo calls' argument) before the layout is judged.
[[nodiscard]] int siginfo_from_user(struct siginfo_core *info, user_ptr<const struct kernel_siginfo> from);
[[nodiscard]] int siginfo_from_user_as(struct siginfo_core *info,
				       user_ptr<const struct kernel_siginfo> from, int sig);

// ---------------------------------------------------------------------------------------------
// Queued entries (cache "sigqueue").
constexpr u32 QUEUE_TIMER_OWNED = 0x1;  // embedded in a POSIX timer: never freed here

struct sigqueue_entry {
	struct list_head link;
	u32 flags;
	struct siginfo_core info;
	struct ucount_record *charged_counts;
};

// ---------------------------------------------------------------------------------------------
// User formats of the signal calls (i386).
constexpr unsigned long HANDLER_DEFAULT = 0;         // SIG_DFL
constexpr unsigned long HANDLER_IGNORE = 1;          // SIG_IGN
constexpr unsigned long HANDLER_KTHREAD = 2;         // a kernel thread that accepts the signal
constexpr unsigned long HANDLER_KTHREAD_KERNEL = 3;  // ... only kernel-generated ones

// sa_flags bits (the C library of a host test program has its own macros for most).
constexpr u32 SAF_NOCLDSTOP = 0x00000001;
constexpr u32 SAF_NOCLDWAIT = 0x00000002;
constexpr u32 SAF_SIGINFO = 0x00000004;
constexpr u32 SA_PROBE_UNSUPPORTED = 0x00000400;
constexpr u32 SA_TAGBITS = 0x00000800;
constexpr u32 SA_LOCKED_DEFAULT = 0x00800000;  // internal: the slot refuses changes and reads
constexpr u32 SA_HAS_RESTORER = 0x04000000;
constexpr u32 SAF_ONSTACK = 0x08000000;
constexpr u32 SAF_RESTART = 0x10000000;
constexpr u32 SAF_NODEFER = 0x40000000;
constexpr u32 SAF_RESETHAND = 0x80000000;
constexpr u32 SA_ACCEPTED_MASK = 0xdc000807;
static_assert((SAF_NOCLDSTOP | SAF_NOCLDWAIT | SAF_SIGINFO | SA_TAGBITS | SA_HAS_RESTORER |
	       SAF_ONSTACK | SAF_RESTART | SAF_NODEFER | SAF_RESETHAND) == SA_ACCEPTED_MASK);
#ifndef ZANTOR_HOST_TEST
constexpr unsigned long SIG_DFL = HANDLER_DEFAULT;
constexpr unsigned long SIG_IGN = HANDLER_IGNORE;
constexpr unsigned long SIG_ERR = ~0UL;
constexpr u32 SA_NOCLDSTOP = SAF_NOCLDSTOP, SA_NOCLDWAIT = SAF_NOCLDWAIT, SA_SIGINFO = SAF_SIGINFO;
constexpr u32 SA_ONSTACK = SAF_ONSTACK, SA_RESTART = SAF_RESTART, SA_NODEFER = SAF_NODEFER;
constexpr u32 SA_RESETHAND = SAF_RESETHAND, SA_RESTORER = SA_HAS_RESTORER;
constexpr int SIGRTMAX = 64;
#endif

// rt_sigaction's user record `sigaction`, also the form of a handler-table slot.
struct sigaction_record {
	unsigned long handler;
	u32 flags;
	unsigned long restorer;
	kernel_sigset_t mask;
};
static_assert(sizeof(struct sigaction_record) == 20 && offsetof(struct sigaction_record, mask) == 12);

// sigaction's (the legacy call's) record.
struct old_sigaction {
	unsigned long handler;
	old_sigset_t mask;
	u32 flags;
	unsigned long restorer;
};
static_assert(sizeof(struct old_sigaction) == 16 && offsetof(struct old_sigaction, flags) == 8);

constexpr int SS_ONSTACK_FLAG = 1;
constexpr int SS_DISABLE_FLAG = 2;
constexpr u32 SS_DISARM_ON_USE = 0x80000000;
constexpr size_t MINSIGSTKSZ_BYTES = 2048;

struct kernel_stack_t {
	unsigned long ss_sp;
	int ss_flags;
	unsigned long ss_size;
};
static_assert(sizeof(struct kernel_stack_t) == 12 && offsetof(struct kernel_stack_t, ss_size) == 8);
#ifndef ZANTOR_HOST_TEST
typedef struct kernel_stack_t stack_t;
constexpr int SS_ONSTACK = SS_ONSTACK_FLAG;
constexpr int SS_DISABLE = SS_DISABLE_FLAG;
constexpr size_t MINSIGSTKSZ = MINSIGSTKSZ_BYTES;
constexpr int SIG_BLOCK = 0, SIG_UNBLOCK = 1, SIG_SETMASK = 2;
#endif
constexpr int SIG_BLOCK_HOW = 0, SIG_UNBLOCK_HOW = 1, SIG_SETMASK_HOW = 2;

// ---------------------------------------------------------------------------------------------
// The handler table (cache "sighand_cache", kept a table across a grace period after a free):
// shared by the threads of a process and by tasks created with shared handlers.
struct sighand_table {
	spinlock_t sighand_lock;  // all signal state of the tasks sharing the table; irqs off
	refcount_t refs;
	struct wait_list_head signalfd_wqh;
	struct sigaction_record action[SIGNAL_MAX];  // slot n-1 for signal n; under sighand_lock
};

// ---------------------------------------------------------------------------------------------
// Resource limits: soft then hard, LIMIT_UNLIMITED for none; the table lives in the signal
// record so that every thread of the group shares it.
constexpr u32 LIMIT_UNLIMITED = 0xffffffffu;
constexpr int RESOURCE_LIMIT_COUNT = 16;
constexpr int RLIMIT_SIGPENDING_INDEX = 11;
struct resource_limit {
	u32 soft;
	u32 hard;
};
static_assert(sizeof(struct resource_limit) == 8);

// group_flags.
constexpr u32 SR_STOP_STOPPED = 0x01;
constexpr u32 SR_STOP_CONTINUED = 0x02;
constexpr u32 SR_GROUP_EXIT = 0x04;
constexpr u32 SR_NOTIFY_STOPPED = 0x10;
constexpr u32 SR_NOTIFY_CONTINUED = 0x20;
constexpr u32 SR_UNKILLABLE = 0x40;

// job_state.
constexpr u32 JS_STOP_SIGNAL = 0x0000ffff;
constexpr u32 JS_STOP_DEQUEUED = 1u << 16;
constexpr u32 JS_STOP_PENDING = 1u << 17;
constexpr u32 JS_STOP_CONSUME = 1u << 18;
constexpr u32 JS_TRAP_STOP = 1u << 19;
constexpr u32 JS_TRAP_NOTIFY = 1u << 20;
constexpr u32 JS_TRAPPING = 1u << 21;
constexpr u32 JS_LISTENING = 1u << 22;
constexpr u32 JS_TRAP_FREEZE = 1u << 23;
constexpr u32 JS_PTRACE_FROZEN = 1u << 24;
constexpr u32 JS_STOPPED = 1u << 26;
constexpr u32 JS_TRACED = 1u << 27;
constexpr u32 JS_REQUEST_MASK = JS_STOP_PENDING | JS_TRAP_STOP | JS_TRAP_NOTIFY;
static_assert(JS_REQUEST_MASK == 0x1a0000);

// One fork in progress: the process-wide signals sent while it runs.
struct fork_signal_collector {
	kernel_sigset_t signals;
	struct list_head link;
};

// Counters of a thread group's dead threads and waited-for children (the c_ ones).
struct group_usage {
	u64 utime, stime, gtime;
	u64 cutime, cstime, cgtime;
	unsigned long nvcsw, nivcsw, cnvcsw, cnivcsw;
	unsigned long min_flt, maj_flt, cmin_flt, cmaj_flt;
	unsigned long inblock, oublock, cinblock, coublock;
	unsigned long maxrss, cmaxrss;
	u64 io_accounting[7];
	u64 sum_sched_runtime;
};

// One per thread group (cache "signal_cache"). Fields under sighand_lock unless noted.
struct signal_record {
	refcount_t record_refs;
	int thread_count;              // threads in thread_list (task_tree_lock)
	int live_threads;              // atomic: threads not yet past exit
	int quick_thread_count;        // atomic: threads counted at creation
	struct list_head thread_list;  // the group's tasks by group_link (task_tree_lock; RCU)
	struct wait_list_head wait_chldexit;  // parents sleeping in wait
	struct task_struct *next_target;      // where the search for a shared signal's taker starts
	struct pending_signals shared_pending;  // process-directed signals
	struct list_head forks_in_progress;   // fork_signal_collector records
	int group_exit_status;
	int exec_notify_count;
	struct task_struct *exec_task;  // non-null while an exec takes the group over
	int group_stop_count;
	u32 group_flags;                // SR_*
	void *core_dump_state;          // non-null while a core dump is written
	struct list_head ignored_timers;  // periodic POSIX timers whose signal is ignored
	u8 is_child_subreaper : 1;
	u8 has_child_subreaper : 1;
	u8 session_leader : 1;
	u8 prctl_flags;                 // prctl's per-process bits 0-2
	struct pid *group_pids[4];      // indexes PIDTYPE_TGID..SID used (task_tree_lock)
	struct pid *leader_pid;
	void *ctty;                     // controlling terminal
	void *posix_timers;
	void *real_timer;
	void *cputimer;
	struct resource_limit limits[RESOURCE_LIMIT_COUNT];  // leader's task_self_lock for writers
	// Statistics: writers hold stats_lock and bump stats_seq; readers retry on a change.
	spinlock_t stats_lock;
	seqcount_t stats_seq;
	struct group_usage usage;
	int oom_score_adj;
	int oom_score_adj_min;
	void *oom_mm;
	struct mutex cred_guard_mutex;      // exec and tracing attach
	struct rw_sleep_lock exec_update_lock;
	void *cgroup_threadgroup_rwsem;
	// nsinfo: the group's last reported user and system times (thread_group_times_adjusted);
	// the lock inside serialises reporters.
	struct reported_times group_reported;
};

// Records of a new group (kernel/signal_records.cpp), for process creation: a zeroed record with
// its leader as the only thread and the parent group's limits (parent null: the first task's
// limits stay to be filled); a handler table copied from src (src's lock held); the shared
// queue emptied when the record goes.
void signal_record_init(struct signal_record *sig, struct task_struct *leader,
			const struct signal_record *parent);
void sighand_table_copy(struct sighand_table *dst, const struct sighand_table *src);
void signal_record_queues_release(struct signal_record *sig);

// ---------------------------------------------------------------------------------------------
// Start-up: the "sigqueue" cache, the boot options and the settings tables.
void signals_init(void);
extern int print_fatal_signals;  // "print-fatal-signals": gates drop and fatal messages
extern int exception_trace;      // "exception-trace": the x86 fault code's unhandled-fault log

// Settings rows for the sysctl code to register: "print-fatal-signals" under "kernel" and
// "exception-trace" under "debug", each an integer of mode 0644.
struct signal_sysctl_row {
	const char *dir;
	const char *procname;
	int *data;
	u16 mode;
};
constexpr unsigned int SIGNAL_SYSCTL_ROWS = 2;
extern const struct signal_sysctl_row signal_sysctl_table[SIGNAL_SYSCTL_ROWS];

// ---------------------------------------------------------------------------------------------
// Records and queues (kernel/signal.cpp). Unless noted, the caller holds the task's
// sighand_lock.
struct sighand_table *task_sighand_lock(struct task_struct *task, unsigned long *flags);
void task_sighand_unlock(struct sighand_table *sighand, unsigned long flags);
void signal_wake_task(struct task_struct *task, unsigned int extra_state);
void signal_wake_up(struct task_struct *task, bool fatal);
void recalc_sigpending(void);
bool recalc_sigpending_task(struct task_struct *task);  // sets only; true when set
struct ucount_record *sigqueue_charge_user(struct task_struct *task, int sig, bool override);
struct sigqueue_entry *sigqueue_alloc(struct task_struct *task, int sig, bool override);
void sigqueue_release(struct sigqueue_entry *entry);
int pending_next_signal(const struct pending_signals *pending, const kernel_sigset_t *mask);
void queue_take_info(int sig, struct pending_signals *pending, struct siginfo_core *info,
		     struct sigqueue_entry **timer_entry);
constexpr int DEQUEUE_TYPE_PID = 0;
constexpr int DEQUEUE_TYPE_TGID = 1;
int dequeue_signal(const kernel_sigset_t *mask, struct siginfo_core *info, int *type);
void queue_flush_mask(struct task_struct *task, const kernel_sigset_t *mask,
		      struct pending_signals *pending);
void queue_flush_all(struct pending_signals *pending);
void queue_drop_timer_entries(struct pending_signals *pending);
void flush_signals(struct task_struct *task);  // takes the lock
void signals_ignore_all(struct task_struct *task);
void handlers_reset_for_exec(struct task_struct *task, bool force);
void kernel_sigaction(int sig, unsigned long handler);  // takes the lock
void timer_signals_flush(void);                         // takes the lock
void task_blocked_set_locked(struct task_struct *task, const kernel_sigset_t *newset);
void signal_set_blocked_mask(const kernel_sigset_t *newset);
void signal_set_blocked(const kernel_sigset_t *set);
[[nodiscard]] int sigprocmask(int how, const kernel_sigset_t *set, kernel_sigset_t *oldset);
void signal_pending_visible(kernel_sigset_t *set);
void sigpending_recalc_fork(void);
void shared_pending_retarget(struct task_struct *task, const kernel_sigset_t *which);

// Helpers over a handler slot (the lock held).
static inline struct sigaction_record *sighand_slot(struct sighand_table *sighand, int sig)
{
	return &sighand->action[sig - 1];
}

// The pure choice of the next signal: x = set AND NOT mask, word 0 first with the synchronous
// signals ahead, then word 1.
static inline int sigset_next_signal(const kernel_sigset_t *set, const kernel_sigset_t *mask)
{
	unsigned long x = set->sig[0] & ~mask->sig[0];

	if (x) {
		if (x & SIGMASK_SYNCHRONOUS)
			x &= SIGMASK_SYNCHRONOUS;
		return __builtin_ctzl(x) + 1;
	}
	x = set->sig[1] & ~mask->sig[1];
	if (x)
		return __builtin_ctzl(x) + 33;
	return 0;
}

// ---------------------------------------------------------------------------------------------
// Generation and sending (kernel/signal_send.cpp).
// Target types: the PID types, and 4 for kill(-1)'s "all processes".
constexpr int SIGTYPE_THREAD = 0;
constexpr int SIGTYPE_GROUP = 1;
constexpr int SIGTYPE_PGRP = 2;
constexpr int SIGTYPE_SESSION = 3;
constexpr int SIGTYPE_ALL = 4;

enum signal_gen_result {
	GEN_DELIVERED = 0,
	GEN_IGNORED = 1,
	GEN_ALREADY_PENDING = 2,
	GEN_OVERFLOW_FAIL = 3,
	GEN_LOSE_INFO = 4,
};

enum signal_force_mode {
	FORCE_USE_CURRENT = 0,
	FORCE_DEFAULT = 1,
	FORCE_EXIT = 2,
};

bool signal_admit_check(int sig, struct task_struct *task, bool force);
[[nodiscard]] int signal_queue_core(int sig, struct siginfo_core *info, struct task_struct *task,
				    int type, bool force);
[[nodiscard]] int signal_queue_locked(int sig, struct siginfo_core *info, struct task_struct *task,
				      int type);
void signal_choose_and_wake(int sig, struct task_struct *task, int type);
[[nodiscard]] int signal_deliver_to_task(int sig, struct siginfo_core *info, struct task_struct *task,
					 int type);
[[nodiscard]] int send_sig_info(int sig, struct siginfo_core *info, struct task_struct *task);
[[nodiscard]] int send_sig(int sig, struct task_struct *task, int kernel);
[[nodiscard]] int signal_kill_permitted(int sig, struct siginfo_core *info, struct task_struct *task);
[[nodiscard]] int signal_send_guarded(int sig, struct siginfo_core *info, struct task_struct *task,
				      int type);
[[nodiscard]] int signal_send_to_pid(int sig, struct siginfo_core *info, struct pid *pid);
[[nodiscard]] int kill_pid(struct pid *pid, int sig, int kernel);
[[nodiscard]] int signal_send_to_group_pid(int sig, struct siginfo_core *info, struct pid *pgrp);
[[nodiscard]] int kill_pgrp(struct pid *pid, int sig, int kernel);
[[nodiscard]] int signal_send_to_thread(int tgid, int tid, int sig, struct siginfo_core *info);
[[nodiscard]] int signal_force_on_task(struct siginfo_core *info, struct task_struct *task,
				       enum signal_force_mode mode);
// kill_pid_info and group_send_sig_info under their common names.
[[nodiscard]] int kill_pid_info(int sig, struct siginfo_core *info, struct pid *pid);
[[nodiscard]] int group_send_sig_info(int sig, struct siginfo_core *info, struct task_struct *task,
				      int type);

// The forced family: on the current task unless a target is named.
[[nodiscard]] int signal_force_info(struct siginfo_core *info);
void force_sig(int sig);
void signal_force_fatal(int sig);
void signal_force_exit(int sig);
void signal_force_segv(int failed_sig);
[[nodiscard]] int signal_force_fault(int sig, int code, uintptr_t addr);
[[nodiscard]] int force_sig_fault(int sig, int code, uintptr_t addr);
[[nodiscard]] int signal_force_fault_on(int sig, int code, uintptr_t addr, struct task_struct *task);
[[nodiscard]] int signal_force_fault_trapno(int sig, int code, uintptr_t addr, int trapno);
[[nodiscard]] int signal_force_mceerr(int code, uintptr_t addr, u16 lsb);
[[nodiscard]] int signal_force_bnderr(uintptr_t addr, uintptr_t lower, uintptr_t upper);
[[nodiscard]] int signal_force_pkuerr(uintptr_t addr, u32 pkey);
[[nodiscard]] int signal_force_ptrace_errno(int errno_value, uintptr_t addr);
[[nodiscard]] int signal_force_seccomp(int syscall, int reason, uintptr_t call_addr, bool coredump);
[[nodiscard]] int send_fault_signal(int sig, int code, uintptr_t addr, struct task_struct *task);
[[nodiscard]] int send_sig_mceerr(int code, uintptr_t addr, u16 lsb, struct task_struct *task);
[[nodiscard]] int send_fault_trapno_signal(int sig, int code, uintptr_t addr, int trapno,
					   struct task_struct *task);

// ---------------------------------------------------------------------------------------------
// Frame helpers for the x86 signal code and the waits of the calls (kernel/signal_syscalls.cpp).
[[nodiscard]] int altstack_update(const struct kernel_stack_t *ss, struct kernel_stack_t *oss,
				  unsigned long sp, size_t min_size);
[[nodiscard]] int altstack_save(user_ptr<struct kernel_stack_t> uss, unsigned long sp);
[[nodiscard]] int altstack_restore(user_ptr<const struct kernel_stack_t> uss);
bool altstack_in_use(const struct task_struct *task, unsigned long sp);
[[nodiscard]] int signal_mask_from_user_save(user_ptr<const kernel_sigset_t> uset, size_t size);
[[nodiscard]] int signal_action_change(int sig, const struct sigaction_record *act,
				       struct sigaction_record *oact);
// The restart function that only reports the interruption.
struct nanosleep_restart;
long restart_return_eintr(struct nanosleep_restart *restart);
// Architecture hook: whether an alternate stack of this size holds the largest signal frame.
bool altstack_size_ok(size_t size);
// The memory-map naming hook; i386 names no special mapping.
const char *arch_mapping_name(void *area);
