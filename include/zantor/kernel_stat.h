// CPU-time accounting: the per-CPU split of time into kinds (user, nice, system, interrupt,
// idle, I/O wait, steal, guest), the tick that charges it, and the reported user/system times of
// a task, scaled to its precise runtime and never going backwards.
#pragma once

#include <zantor/percpu.h>
#include <zantor/sched.h>
#include <zantor/types.h>

// Index of a kind in kernel_cpustat; the accounting controller keeps the same layout.
enum cpu_usage_stat : unsigned int {
	CPUTIME_USER = 0,
	CPUTIME_NICE = 1,        // user time of tasks with nice above 0
	CPUTIME_SYSTEM = 2,
	CPUTIME_SOFTIRQ = 3,     // system time while serving a software interrupt
	CPUTIME_IRQ = 4,         // system time in a hardware interrupt
	CPUTIME_IDLE = 5,
	CPUTIME_IOWAIT = 6,      // idle while tasks of this CPU sleep in I/O wait
	CPUTIME_STEAL = 7,
	CPUTIME_GUEST = 8,
	CPUTIME_GUEST_NICE = 9,
	NR_CPUTIME_STATS = 10,
};

// Nanoseconds per kind. A CPU's counters are written only by that CPU with interrupts off.
struct kernel_cpustat {
	u64 cpustat[NR_CPUTIME_STATS];
};
static_assert(sizeof(struct kernel_cpustat) == 80);

DECLARE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

static inline struct kernel_cpustat *kcpustat_cpu(unsigned int cpu)
{
	return per_cpu_ptr(&kernel_cpustat, cpu);
}

// A sampled split of a task's (or a group's) time, on the caller's stack.
struct cputime_sample {
	u64 stime;
	u64 utime;
	u64 sum_exec_runtime;
};

// The hypervisor's steal clock (ns of this CPU's time spent elsewhere). Platform code installs
// one when it finds a hypervisor that reports steal; null (the default) keeps steal reporting off.
struct steal_clock_ops {
	u64 (*read)(unsigned int cpu);
};
extern const struct steal_clock_ops *steal_clock;

// One tick (1,000,000 ns) charged to the interrupted context of this CPU; p is its current task.
void cputime_account_tick(struct task_struct *p, bool user_tick);
// A tickless idle period of n ticks, charged to idle when the tick restarts.
void cputime_account_idle_ticks(unsigned long ticks);

void cputime_account_user(struct task_struct *p, u64 ns);
void cputime_account_guest(struct task_struct *p, u64 ns);
// offset: the hard-interrupt nesting that belongs to the caller itself (HARDIRQ_OFFSET for the
// tick).
void cputime_account_system(struct task_struct *p, unsigned int offset, u64 ns);
void cputime_account_system_index(struct task_struct *p, u64 ns, enum cpu_usage_stat index);
void cputime_account_idle(u64 ns);
void cputime_account_steal(u64 ns);

// Scales the sample's split to its runtime without letting either reported value go down;
// serialised by r's lock.
void times_adjust_monotonic(const struct cputime_sample *c, struct reported_times *r, u64 *ut,
			    u64 *st);
void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st);
