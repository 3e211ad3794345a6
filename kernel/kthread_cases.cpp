// Start-up cases of kernel threads (test image, "boottest.run=kthread"): stop before start, park
// and unpark, stop of a parked thread, CPU binding, and kernel-thread workers (queue, delayed
// items, flush, cancel, re-arming).
#include <zantor/completion.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/kthread.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/ctype.h>

#include "boottest/boottest.h"

struct kt_probe {
	int ran;
	int loops;
};

static int kt_probe_fn(void *data)
{
	struct kt_probe *probe = (struct kt_probe *)data;

	probe->ran = 1;
	return 7;
}

static void case_stop_unwoken(const char *name)
{
	struct kt_probe probe = {};
	struct task_struct *p = kthread_create(kt_probe_fn, &probe, "kt-unwoken");

	if (IS_ERR(p))
		return boottest_fail(name, "create: %ld", PTR_ERR(p));
	int ret = kthread_stop(p);
	if (ret != -EINTR || probe.ran)
		return boottest_fail(name, "stop returned %d, function ran %d", ret, probe.ran);
	boottest_pass(name);
}

// Loops until stopped, parking when asked and counting its rounds.
static int kt_parker_fn(void *data)
{
	struct kt_probe *probe = (struct kt_probe *)data;

	probe->ran = 1;
	while (!kthread_should_stop()) {
		if (kthread_should_park())
			kthread_parkme();
		probe->loops++;
		schedule_timeout_uninterruptible(1);
	}
	return 3;
}

static void case_park_unpark(const char *name)
{
	struct kt_probe probe = {};
	struct task_struct *p = kthread_run(kt_parker_fn, &probe, "kt-parker");

	if (IS_ERR(p))
		return boottest_fail(name, "create: %ld", PTR_ERR(p));
	while (!probe.ran)
		schedule_timeout_uninterruptible(1);
	int err = kthread_park(p);
	if (err || READ_ONCE(p->state) != STATE_PARKED)
		return boottest_fail(name, "park %d, state %#x", err, p->state);
	int frozen = probe.loops;
	schedule_timeout_uninterruptible(5);
	if (probe.loops != frozen)
		return boottest_fail(name, "a parked thread ran (%d -> %d loops)", frozen, probe.loops);
	if (kthread_park(p) != -EBUSY)
		return boottest_fail(name, "a second park was accepted");
	kthread_unpark(p);
	for (int i = 0; i < 100 && probe.loops == frozen; i++)
		schedule_timeout_uninterruptible(1);
	if (probe.loops == frozen)
		return boottest_fail(name, "the thread did not run again after unpark");
	int ret = kthread_stop(p);
	if (ret != 3)
		return boottest_fail(name, "stop returned %d", ret);
	boottest_pass(name);
}

static void case_stop_parked(const char *name)
{
	struct kt_probe probe = {};
	struct task_struct *p = kthread_run(kt_parker_fn, &probe, "kt-parked");

	if (IS_ERR(p))
		return boottest_fail(name, "create: %ld", PTR_ERR(p));
	while (!probe.ran)
		schedule_timeout_uninterruptible(1);
	if (kthread_park(p))
		return boottest_fail(name, "park failed");
	task_ref_get(p);
	int ret = kthread_stop(p);
	bool exiting = p->task_flags & TF_EXITING;
	int park = kthread_park(p);
	task_ref_put(p);
	if (ret != 3 || !exiting)
		return boottest_fail(name, "stop of a parked thread returned %d (exiting %d)", ret, exiting);
	if (park != -ENOSYS)
		return boottest_fail(name, "park of an exiting thread returned %d", park);
	boottest_pass(name);
}

struct kt_cpu_probe {
	int cpu;
	int done;
};

static int kt_cpu_fn(void *data)
{
	struct kt_cpu_probe *probe = (struct kt_cpu_probe *)data;

	probe->cpu = (int)raw_smp_processor_id();
	probe->done = 1;
	while (!kthread_should_stop()) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(STATE_RUNNING);
	}
	return 0;
}

static void case_create_on_cpu(const char *name)
{
	struct kt_cpu_probe probe = { -1, 0 };
	struct task_struct *p = kthread_create_on_cpu(kt_cpu_fn, &probe, 0, "kt-bound/%u");

	if (IS_ERR(p))
		return boottest_fail(name, "create: %ld", PTR_ERR(p));
	bool bound = cpumask_equal(task_allowed_mask(p), cpumask_of(0)) &&
		     (p->task_flags & TF_NO_SETAFFINITY) && kthread_is_per_cpu(p);
	char full[32];
	kthread_full_name_get(full, sizeof(full), p);
	wake_up_process(p);
	while (!probe.done)
		schedule_timeout_uninterruptible(1);
	(void)kthread_stop(p);
	if (!bound)
		return boottest_fail(name, "not bound to CPU 0 (mask %#lx)", task_allowed_mask(p)->bits[0]);
	if (strcmp(full, "kt-bound/0") || probe.cpu != 0)
		return boottest_fail(name, "name '%s', ran on CPU %d", full, probe.cpu);
	boottest_pass(name);
}

// Worker cases.
struct kt_work_probe {
	struct kthread_work_item work;
	struct kthread_delayed_item dwork;
	int runs;
	unsigned long ran_at;
	int block;
};

static void kt_work_fn(struct kthread_work_item *work)
{
	struct kt_work_probe *probe = container_of(work, struct kt_work_probe, work);

	while (READ_ONCE(probe->block))
		schedule_timeout_uninterruptible(1);
	probe->runs++;
}

static void kt_dwork_fn(struct kthread_work_item *work)
{
	struct kt_work_probe *probe = container_of(work, struct kt_work_probe, dwork.work);

	probe->ran_at = jiffies;
	probe->runs++;
}

static void case_worker(const char *name)
{
	struct kthread_worker_record *worker = kthread_create_worker(0, "kt-worker");
	struct kt_work_probe probe = {};

	if (IS_ERR(worker))
		return boottest_fail(name, "create: %ld", PTR_ERR(worker));
	kthread_init_work(&probe.work, kt_work_fn);
	kthread_init_delayed_work(&probe.dwork, kt_dwork_fn);

	// Flushing an item that never ran returns at once.
	kthread_flush_work(&probe.work);

	if (!kthread_queue_work(worker, &probe.work))
		return boottest_fail(name, "queue refused");
	kthread_flush_work(&probe.work);
	if (probe.runs != 1)
		return boottest_fail(name, "queued item ran %d times", probe.runs);

	// Delay 0 goes straight to the list: the timer is never armed.
	if (!kthread_queue_delayed_work(worker, &probe.dwork, 0) || timer_pending(&probe.dwork.timer))
		return boottest_fail(name, "delay 0 armed the timer");
	kthread_flush_worker(worker);
	if (probe.runs != 2)
		return boottest_fail(name, "delay-0 item ran %d times in all", probe.runs);

	// A cancelled delayed item never runs.
	if (!kthread_queue_delayed_work(worker, &probe.dwork, 50))
		return boottest_fail(name, "delayed queue refused");
	if (!kthread_cancel_delayed_work_sync(&probe.dwork) || timer_pending(&probe.dwork.timer))
		return boottest_fail(name, "cancel did not find the pending item");
	schedule_timeout_uninterruptible(60);
	if (probe.runs != 2)
		return boottest_fail(name, "a cancelled item ran");

	// Re-arming: a far expiry pulled in to 2 jiffies runs soon.
	unsigned long start = jiffies;
	if (!kthread_queue_delayed_work(worker, &probe.dwork, 100000))
		return boottest_fail(name, "far queue refused");
	if (!kthread_mod_delayed_work(worker, &probe.dwork, 2))
		return boottest_fail(name, "mod did not report the pending item");
	for (int i = 0; i < 500 && probe.runs == 2; i++)
		schedule_timeout_uninterruptible(1);
	if (probe.runs != 3 || (long)(probe.ran_at - start) < 2)
		return boottest_fail(name, "re-armed item: runs %d after %ld jiffies", probe.runs,
				     (long)(probe.ran_at - start));

	// Cancelling a running item waits for it.
	probe.block = 1;
	(void)kthread_queue_work(worker, &probe.work);
	schedule_timeout_uninterruptible(2);
	probe.block = 0;
	(void)kthread_cancel_work_sync(&probe.work);
	if (probe.runs != 4)
		return boottest_fail(name, "cancel returned before the running item ended (%d)", probe.runs);

	kthread_destroy_worker(worker);
	boottest_pass(name);
}

// Whether text is prefix followed by digits, then suffix and nothing more.
static bool comm_matches(const char *comm, const char *prefix, const char *suffix)
{
	size_t len = strlen(prefix);
	if (strncmp(comm, prefix, len))
		return false;
	const char *p = comm + len;
	if (!isdigit(*p))
		return false;
	while (isdigit(*p))
		p++;
	return !strcmp(p, suffix);
}

// The kernel threads every boot starts, found by walking the PIDs: names are compared as the
// 15 characters a task's name keeps.
static void case_task_list(const char *name)
{
	static const char *const fixed[] = {
		"cpuhp/0", "ksoftirqd/0", "rcu_preempt", "rcu_exp_gp_kthread_worker",
		"rcu_exp_par_gp_kthread_worker/0", "pool_workqueue_release",
	};
	bool seen[ARRAY_SIZE(fixed)] = {};
	bool kthreadd = false, kworker = false, kworker_high = false, kworker_unbound = false;

	rcu_read_lock();
	for (int nr = 1;; nr++) {
		struct pid *pid = find_ge_pid(nr, &init_pid_ns);
		if (!pid)
			break;
		nr = pid_nr_ns(pid, &init_pid_ns);
		struct task_struct *task = pid_task(pid, PIDTYPE_PID);
		if (!task)
			continue;
		const char *comm = task->comm;
		if (!strcmp(comm, "kthreadd") && nr == 2)
			kthreadd = true;
		for (size_t i = 0; i < ARRAY_SIZE(fixed); i++) {
			if (!strncmp(comm, fixed[i], TASK_COMM_LEN - 1))
				seen[i] = true;
		}
		kworker |= comm_matches(comm, "kworker/0:", "");
		kworker_high |= comm_matches(comm, "kworker/0:", "H");
		if (!strncmp(comm, "kworker/u", 9)) {
			const char *colon = strchr(comm, ':');
			kworker_unbound |= colon && comm_matches(colon, ":", "");
		}
	}
	rcu_read_unlock();

	if (!kthreadd)
		return boottest_fail(name, "no kthreadd with PID 2");
	for (size_t i = 0; i < ARRAY_SIZE(fixed); i++) {
		if (!seen[i])
			return boottest_fail(name, "no task named %s", fixed[i]);
	}
	if (!kworker || !kworker_high || !kworker_unbound)
		return boottest_fail(name, "kworker/0:<n> %d, kworker/0:<n>H %d, kworker/u<p>:<n> %d",
				     kworker, kworker_high, kworker_unbound);
	boottest_pass(name);
}

static void boottest_kthread(const char *)
{
	case_task_list("kthread/task-list");
	case_stop_unwoken("kthread/stop-before-start");
	case_park_unpark("kthread/park-unpark");
	case_stop_parked("kthread/stop-parked");
	case_create_on_cpu("kthread/create-on-cpu");
	case_worker("kthread/worker");
}
BOOTTEST_CASE(kthread, "kthread", boottest_kthread, 0);
