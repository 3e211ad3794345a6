// Resource limits and usage: limit indexes and their initial values, the user layouts of the
// limit, usage, times and system-information calls, and the one place limits change. The limit
// table itself lives in the signal record (<zantor/signal.h>), shared by a thread group.
// Lock order: task_tree_lock (read) before the thread-group leader's task_self_lock, which
// guards the table's writers; readers of one soft value take no lock (single 32-bit loads).
#pragma once

#include <zantor/signal.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

struct task_struct;

// Limit indexes.
constexpr int RLIMIT_CPU = 0;
constexpr int RLIMIT_FSIZE = 1;
constexpr int RLIMIT_DATA = 2;
constexpr int RLIMIT_STACK = 3;
constexpr int RLIMIT_CORE = 4;
constexpr int RLIMIT_RSS = 5;
constexpr int RLIMIT_NPROC = 6;
constexpr int RLIMIT_NOFILE = 7;
constexpr int RLIMIT_MEMLOCK = 8;
constexpr int RLIMIT_AS = 9;
constexpr int RLIMIT_LOCKS = 10;
constexpr int RLIMIT_SIGPENDING = 11;
constexpr int RLIMIT_MSGQUEUE = 12;
constexpr int RLIMIT_NICE = 13;
constexpr int RLIMIT_RTPRIO = 14;
constexpr int RLIMIT_RTTIME = 15;
static_assert(RLIMIT_SIGPENDING == RLIMIT_SIGPENDING_INDEX && RESOURCE_LIMIT_COUNT == 16);

// The old call's ceiling: larger values (unlimited among them) read as this.
constexpr u32 OLD_LIMIT_MAX = 0x7fffffff;
// The open-files hard ceiling (the file table's nr_open).
constexpr u32 NR_OPEN_DEFAULT = 1024 * 1024;

// The 64-bit user form of prlimit64: all ones means no limit.
struct resource_limit64 {
	u64 soft;
	u64 hard;
};
static_assert(sizeof(struct resource_limit64) == 16);
constexpr u64 LIMIT64_UNLIMITED = ~(u64)0;

// User layout of the usage record (getrusage, wait4): 18 32-bit fields.
struct usage_timeval {
	s32 tv_sec;
	s32 tv_usec;
};
struct rusage {
	struct usage_timeval ru_utime;
	struct usage_timeval ru_stime;
	s32 ru_maxrss;     // KiB
	s32 ru_ixrss;
	s32 ru_idrss;
	s32 ru_isrss;
	s32 ru_minflt;
	s32 ru_majflt;
	s32 ru_nswap;
	s32 ru_inblock;    // 512-byte blocks
	s32 ru_oublock;
	s32 ru_msgsnd;
	s32 ru_msgrcv;
	s32 ru_nsignals;
	s32 ru_nvcsw;
	s32 ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 72);
static_assert(__builtin_offsetof(struct rusage, ru_maxrss) == 16);
static_assert(__builtin_offsetof(struct rusage, ru_minflt) == 32);
static_assert(__builtin_offsetof(struct rusage, ru_inblock) == 44);
static_assert(__builtin_offsetof(struct rusage, ru_nvcsw) == 64);

// getrusage's who.
constexpr int RUSAGE_SELF = 0;
constexpr int RUSAGE_CHILDREN = -1;
constexpr int RUSAGE_BOTH = -2;
constexpr int RUSAGE_THREAD = 1;

// User layout of times: clock ticks at USER_TICKS_PER_SEC.
struct tms {
	s32 tms_utime;
	s32 tms_stime;
	s32 tms_cutime;
	s32 tms_cstime;
};
static_assert(sizeof(struct tms) == 16);

// User layout of sysinfo.
struct sysinfo {
	s32 uptime;
	u32 loads[3];
	u32 totalram;
	u32 freeram;
	u32 sharedram;
	u32 bufferram;
	u32 totalswap;
	u32 freeswap;
	u16 procs;
	u16 pad;
	u32 totalhigh;
	u32 freehigh;
	u32 mem_unit;
	char reserved[8];
};
static_assert(sizeof(struct sysinfo) == 64);
static_assert(__builtin_offsetof(struct sysinfo, procs) == 40);
static_assert(__builtin_offsetof(struct sysinfo, totalhigh) == 44);
static_assert(__builtin_offsetof(struct sysinfo, mem_unit) == 52);

// The first task's table; the process and pending-signal counts come from the thread ceiling.
void rlimit_initial_table(struct resource_limit *table, u32 thread_ceiling);
// Only those two: both values of each are half the thread ceiling (set at start-up).
void rlimit_thread_ceiling_set(struct resource_limit *table, u32 thread_ceiling);
// The 64-bit user form to the table's: values above 32 bits mean no limit.
struct resource_limit rlimit_from_64(const struct resource_limit64 *in);
struct resource_limit64 rlimit_to_64(const struct resource_limit *in);
// The old call's form: every value above OLD_LIMIT_MAX reads as OLD_LIMIT_MAX.
struct resource_limit rlimit_to_old(const struct resource_limit *in);

// The one place limits change: resource, new limit or null, old limit out or null.
[[nodiscard]] int prlimit_apply(struct task_struct *task, unsigned int resource,
				const struct resource_limit *new_limit, struct resource_limit *old_limit);
// A task's soft limit (unlocked single load).
u32 task_rlimit(const struct task_struct *task, unsigned int resource);
u32 task_rlimit_max(const struct task_struct *task, unsigned int resource);
// who: RUSAGE_SELF, RUSAGE_CHILDREN, RUSAGE_BOTH or RUSAGE_THREAD; the record is filled whole.
void collect_rusage(struct task_struct *task, int who, struct rusage *r);

// Folds the memory unit into the eight memory figures when they fit 32 bits in bytes.
void sysinfo_fold_unit(struct sysinfo *info);

// A thread group's CPU times (ns): the raw sums of its exited and live threads, and the
// reported pair (scaled to the runtime, never going down) the reporting calls use.
struct cputime_sample;
void thread_group_times_sum(struct task_struct *task, struct cputime_sample *out);
void thread_group_times_adjusted(struct task_struct *task, u64 *utime, u64 *stime);

// The counters collect_rusage adds up before it converts them to the user layout.
struct rusage_totals {
	u64 utime, stime;               // ns
	unsigned long nvcsw, nivcsw, minflt, majflt, inblock, oublock;
	unsigned long maxrss;           // pages
};
// Indexes of the I/O byte counters in io_accounting.
constexpr unsigned int IO_READ_BYTES = 4;
constexpr unsigned int IO_WRITE_BYTES = 5;

// Nice values (the scheduler's change and its permission test): set_user_nice ignores values
// outside -20..19; nice_permitted tests the task's RLIMIT_NICE ceiling, else CAP_NICE_OTHERS.
void set_user_nice(struct task_struct *p, int nice);
bool nice_permitted(struct task_struct *p, int nice);
