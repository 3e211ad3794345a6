// CPU-time accounting: each tick charges 1,000,000 ns (less stolen time) to the kind of context
// it interrupted, per CPU and per task; reported user and system times are the sampled split
// scaled to the precise runtime, never going backwards.
#include <zantor/kernel_stat.h>
#include <zantor/math64.h>
#include <zantor/preempt.h>
#include <zantor/tick.h>

#include "sched.h"

DEFINE_PER_CPU(struct kernel_cpustat, kernel_cpustat);

const struct steal_clock_ops *steal_clock;

// The accounting controller and the control groups' per-CPU base statistics are not built
// yet: their charges are empty calls kept at the place they belong.
static inline void cputime_charge_groups(struct task_struct *, enum cpu_usage_stat, u64)
{
}

// Process accounting's memory-usage integrals join with process accounting.
static inline void cputime_charge_mm_integrals(struct task_struct *)
{
}

// The interrupt part of the preemption counter: softirq, hard-interrupt and NMI nesting.
constexpr unsigned int IRQ_PART_MASK = SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK;

static inline void cpustat_add(enum cpu_usage_stat index, u64 ns)
{
	this_cpu_ptr(&kernel_cpustat)->cpustat[index] += ns;
}

void cputime_task_init(struct task_struct *p)
{
	p->user_time = 0;
	p->system_time = 0;
	p->guest_time = 0;
	p->reported.utime = 0;
	p->reported.stime = 0;
	raw_spin_lock_init(&p->reported.lock);
}

// The group's POSIX CPU-timer totals join with the signal record; a task charges only itself.
void cputime_account_user(struct task_struct *p, u64 ns)
{
	enum cpu_usage_stat index = p->nice_prio > DEFAULT_PRIO ? CPUTIME_NICE : CPUTIME_USER;

	p->user_time += ns;
	cpustat_add(index, ns);
	cputime_charge_groups(p, index, ns);
	cputime_charge_mm_integrals(p);
}

void cputime_account_guest(struct task_struct *p, u64 ns)
{
	p->user_time += ns;
	p->guest_time += ns;
	if (p->nice_prio > DEFAULT_PRIO) {
		cpustat_add(CPUTIME_NICE, ns);
		cpustat_add(CPUTIME_GUEST_NICE, ns);
		cputime_charge_groups(p, CPUTIME_NICE, ns);
	} else {
		cpustat_add(CPUTIME_USER, ns);
		cpustat_add(CPUTIME_GUEST, ns);
		cputime_charge_groups(p, CPUTIME_USER, ns);
	}
}

void cputime_account_system_index(struct task_struct *p, u64 ns, enum cpu_usage_stat index)
{
	p->system_time += ns;
	cpustat_add(index, ns);
	cputime_charge_groups(p, index, ns);
	cputime_charge_mm_integrals(p);
}

void cputime_account_system(struct task_struct *p, unsigned int offset, u64 ns)
{
	unsigned int count = (unsigned int)preempt_count();

	if ((p->task_flags & TF_VCPU) && (count & IRQ_PART_MASK) == offset) {
		cputime_account_guest(p, ns);
		return;
	}
	enum cpu_usage_stat index;
	if ((count & HARDIRQ_MASK) != offset)
		index = CPUTIME_IRQ;
	else if (count & SOFTIRQ_OFFSET)
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	cputime_account_system_index(p, ns, index);
}

void cputime_account_idle(u64 ns)
{
	cpustat_add(this_rq()->iowait_count > 0 ? CPUTIME_IOWAIT : CPUTIME_IDLE, ns);
}

void cputime_account_steal(u64 ns)
{
	cpustat_add(CPUTIME_STEAL, ns);
}

// Steal not yet accounted on this CPU: returns the amount seen (s) and charges it, limited to
// 0xffffffff, which *charged receives.
static u64 cputime_steal_take(u64 *charged)
{
	struct run_queue *rq = this_rq();
	u64 seen = steal_clock->read(rq->cpu) - rq->prev_steal_time;
	u64 amount = seen > 0xffffffffULL ? 0xffffffffULL : seen;

	rq->prev_steal_time += amount;
	cputime_account_steal(amount);
	*charged = amount;
	return seen;
}

void cputime_account_tick(struct task_struct *p, bool user_tick)
{
	u64 ns = TICK_NSEC;

	if (steal_clock) {
		u64 charged;
		// The whole tick went to the hypervisor: nothing else ran.
		if (cputime_steal_take(&charged) >= TICK_NSEC)
			return;
		ns -= charged;
	}
	if (user_tick)
		cputime_account_user(p, ns);
	else if (p != this_rq()->idle_task ||
		 ((unsigned int)preempt_count() & IRQ_PART_MASK) != HARDIRQ_OFFSET)
		cputime_account_system(p, HARDIRQ_OFFSET, ns);
	else
		cputime_account_idle(ns);
}

void cputime_account_idle_ticks(unsigned long ticks)
{
	u64 ns = (u64)ticks * TICK_NSEC;

	if (steal_clock) {
		u64 charged;
		(void)cputime_steal_take(&charged);
		if (charged >= ns)
			return;
		ns -= charged;
	}
	cputime_account_idle(ns);
}

void times_adjust_monotonic(const struct cputime_sample *c, struct reported_times *r, u64 *ut,
			    u64 *st)
{
	unsigned long flags;
	u64 rtime = c->sum_exec_runtime;
	u64 stime, utime;

	raw_spin_lock_irqsave(&r->lock, flags);
	// Summed in 64 bits: two reported values near the top cannot wrap past rtime.
	if (r->stime >= rtime || r->utime >= rtime - r->stime)
		goto out;

	if (!c->stime) {
		stime = 0;
	} else if (!c->utime) {
		stime = rtime;
	} else {
		// mul_u64_u64_div_u64 saturates a quotient that does not fit; rtime bounds it anyway.
		stime = mul_u64_u64_div_u64(c->stime, rtime, c->stime + c->utime);
		if (stime > rtime)
			stime = rtime;
	}
	if (stime < r->stime)
		stime = r->stime;
	utime = rtime - stime;
	if (utime < r->utime) {
		utime = r->utime;
		stime = rtime - utime;
	}
	r->stime = stime;
	r->utime = utime;
out:
	*ut = r->utime;
	*st = r->stime;
	raw_spin_unlock_irqrestore(&r->lock, flags);
}

void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct cputime_sample c = {
		.stime = READ_ONCE(p->system_time),
		.utime = READ_ONCE(p->user_time),
		.sum_exec_runtime = READ_ONCE(p->se.sum_exec_runtime),
	};

	times_adjust_monotonic(&c, &p->reported, ut, st);
}
