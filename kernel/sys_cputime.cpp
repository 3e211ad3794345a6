// A thread group's CPU times (the raw sums and the reported, adjusted pair), resource usage
// for the usage and wait calls, and the getrusage and times system calls.
#include <zantor/div64.h>
#include <zantor/errno.h>
#include <zantor/kernel_stat.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/string.h>
#include <zantor/syscalls.h>
#include <zantor/tick.h>
#include <zantor/time_conv.h>

// A 64-bit counter another CPU may be changing: two equal reads cannot be a torn value.
static u64 read_u64_stable(const u64 *value)
{
	u64 a, b;

	do {
		a = READ_ONCE(*value);
		b = READ_ONCE(*value);
	} while (a != b);
	return a;
}

static void group_times_pass(struct task_struct *task, u64 own_runtime, struct cputime_sample *out)
{
	struct signal_record *sig = task->signal_rec;
	struct task_struct *t;

	out->stime = sig->usage.stime;
	out->utime = sig->usage.utime;
	out->sum_exec_runtime = sig->usage.sum_sched_runtime;
	list_for_each_entry(t, &sig->thread_list, group_link) {
		out->stime += read_u64_stable(&t->system_time);
		out->utime += read_u64_stable(&t->user_time);
		out->sum_exec_runtime += t == current ? own_runtime
						      : read_u64_stable(&t->se.sum_exec_runtime);
	}
}

void thread_group_times_sum(struct task_struct *task, struct cputime_sample *out)
{
	struct signal_record *sig = task->signal_rec;
	u64 own_runtime = 0;
	unsigned long flags;
	unsigned int seq;

	// The caller's own slice in progress counts; other threads' pending slices do not.
	if (task->signal_rec == current->signal_rec)
		own_runtime = task_runtime_current(current);
	rcu_read_lock();
	seq = read_seqcount_begin(&sig->stats_seq);
	group_times_pass(task, own_runtime, out);
	if (read_seqcount_retry(&sig->stats_seq, seq)) {
		spin_lock_irqsave(&sig->stats_lock, flags);
		group_times_pass(task, own_runtime, out);
		spin_unlock_irqrestore(&sig->stats_lock, flags);
	}
	rcu_read_unlock();
}

void thread_group_times_adjusted(struct task_struct *task, u64 *utime, u64 *stime)
{
	struct cputime_sample sample;

	thread_group_times_sum(task, &sample);
	times_adjust_monotonic(&sample, &task->signal_rec->group_reported, utime, stime);
}

static void thread_counters_add(struct task_struct *t, struct rusage_totals *acc)
{
	acc->nvcsw += t->nr_voluntary_switches;
	acc->nivcsw += t->nr_involuntary_switches;
	acc->minflt += t->min_faults;
	acc->majflt += t->maj_faults;
	acc->inblock += (unsigned long)(t->io_accounting[IO_READ_BYTES] >> 9);
	acc->oublock += (unsigned long)(t->io_accounting[IO_WRITE_BYTES] >> 9);
}

static void ns_to_usage_timeval(u64 ns, struct usage_timeval *tv)
{
	u32 rem;

	tv->tv_sec = (s32)div_u64_rem(ns, 1000000000u, &rem);
	tv->tv_usec = (s32)(rem / 1000);
}

// The group counters of who (children, exited threads): one lock-free pass, repeated under the
// lock when a writer intervened.
static void group_counters_read(struct task_struct *task, int who, struct rusage_totals *acc)
{
	struct signal_record *sig = task->signal_rec;
	const struct group_usage *u = &sig->usage;
	struct rusage_totals start = *acc;
	unsigned long flags = 0;
	unsigned int seq;
	bool locked = false;

	seq = read_seqcount_begin(&sig->stats_seq);
again:
	*acc = start;
	if (who == RUSAGE_CHILDREN || who == RUSAGE_BOTH) {
		acc->utime += u->cutime;
		acc->stime += u->cstime;
		acc->nvcsw += u->cnvcsw;
		acc->nivcsw += u->cnivcsw;
		acc->minflt += u->cmin_flt;
		acc->majflt += u->cmaj_flt;
		acc->inblock += u->cinblock;
		acc->oublock += u->coublock;
		acc->maxrss = u->cmaxrss > acc->maxrss ? u->cmaxrss : acc->maxrss;
	}
	if (who == RUSAGE_SELF || who == RUSAGE_BOTH) {
		struct task_struct *t;

		acc->nvcsw += u->nvcsw;
		acc->nivcsw += u->nivcsw;
		acc->minflt += u->min_flt;
		acc->majflt += u->maj_flt;
		acc->inblock += u->inblock;
		acc->oublock += u->oublock;
		acc->maxrss = u->maxrss > acc->maxrss ? u->maxrss : acc->maxrss;
		rcu_read_lock();
		list_for_each_entry(t, &sig->thread_list, group_link)
			thread_counters_add(t, acc);
		rcu_read_unlock();
	}
	if (!locked && read_seqcount_retry(&sig->stats_seq, seq)) {
		spin_lock_irqsave(&sig->stats_lock, flags);
		locked = true;
		goto again;
	}
	if (locked)
		spin_unlock_irqrestore(&sig->stats_lock, flags);
}

void collect_rusage(struct task_struct *task, int who, struct rusage *r)
{
	struct rusage_totals acc = {};
	u64 utime, stime;

	memset(r, 0, sizeof(*r));
	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(current, &utime, &stime);
		acc.utime = utime;
		acc.stime = stime;
		thread_counters_add(current, &acc);
		acc.maxrss = task->signal_rec->usage.maxrss;
	} else {
		group_counters_read(task, who, &acc);
		if (who != RUSAGE_CHILDREN) {
			thread_group_times_adjusted(task, &utime, &stime);
			acc.utime += utime;
			acc.stime += stime;
		}
	}
	// The address space's high-water and current RSS join the maximum (for all but the
	// children's figures) once address spaces count their pages.
	ns_to_usage_timeval(acc.utime, &r->ru_utime);
	ns_to_usage_timeval(acc.stime, &r->ru_stime);
	r->ru_maxrss = (s32)(acc.maxrss * 4);
	r->ru_minflt = (s32)acc.minflt;
	r->ru_majflt = (s32)acc.majflt;
	r->ru_inblock = (s32)acc.inblock;
	r->ru_oublock = (s32)acc.oublock;
	r->ru_nvcsw = (s32)acc.nvcsw;
	r->ru_nivcsw = (s32)acc.nivcsw;
}

long sys_getrusage(int who, user_ptr<struct rusage> ru)
{
	struct rusage r;

	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	collect_rusage(current, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

// Clock ticks are 10 ms (USER_TICKS_PER_SEC = 100).
static s32 ns_to_clock_ticks(u64 ns)
{
	return (s32)div_u64(ns, 1000000000u / USER_TICKS_PER_SEC);
}

long sys_times(user_ptr<struct tms> tbuf)
{
	if (tbuf) {
		struct signal_record *sig = current->signal_rec;
		struct tms t;
		u64 utime, stime;

		thread_group_times_adjusted(current, &utime, &stime);
		t.tms_utime = ns_to_clock_ticks(utime);
		t.tms_stime = ns_to_clock_ticks(stime);
		spin_lock_irq(&sig->stats_lock);
		t.tms_cutime = ns_to_clock_ticks(sig->usage.cutime);
		t.tms_cstime = ns_to_clock_ticks(sig->usage.cstime);
		spin_unlock_irq(&sig->stats_lock);
		if (copy_to_user(tbuf, &t, sizeof(t)))
			return -EFAULT;
	}
	return (long)(u32)jiffies_64_to_clock_t(get_jiffies_64());
}
