// Start-up cases of CPU hot-plug and cross-CPU calls (test image, "boottest.run=hotplug"): a
// dynamic online state registered with invoke runs on the online CPU only, the call forms on
// the current and on an offline CPU, task work on the running thread, and the first PIDs.
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/pid.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>
#include <zantor/string.h>
#include <zantor/task_work.h>

#include "boottest/boottest.h"

static unsigned int online_calls[NR_CPUS];
static struct task_struct *online_caller;

static int case_state_online(unsigned int cpu)
{
	online_calls[cpu]++;
	online_caller = current;
	return 0;
}

static int case_state_offline(unsigned int cpu)
{
	online_calls[cpu]--;
	return 0;
}

static void case_dynamic_state(const char *name)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		online_calls[cpu] = 0;
	online_caller = nullptr;

	int state = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "boottest:online", case_state_online,
				      case_state_offline);
	if (state < CPUHP_AP_ONLINE_DYN || state > CPUHP_AP_ONLINE_DYN_END)
		return boottest_fail(name, "registration gave %d", state);
	unsigned int calls0 = online_calls[0], calls1 = online_calls[1];
	// Runs in CPU 0's hot-plug thread once it exists, else in the caller.
	struct task_struct *runner = cpuhp_record(0)->thread ? cpuhp_record(0)->thread : current;
	struct task_struct *caller = online_caller;
	cpuhp_remove_state(state);
	if (calls0 != 1 || calls1 != 0)
		return boottest_fail(name, "startup ran %u times on CPU 0, %u on offline CPU 1", calls0, calls1);
	if (caller != runner)
		return boottest_fail(name, "startup ran in \"%s\"", caller ? caller->comm : "?");
	if (online_calls[0] != 0)
		return boottest_fail(name, "teardown did not run on CPU 0");
	if (cpuhp_step_table[state].name)
		return boottest_fail(name, "state %d still in use after removal", state);
	boottest_pass(name);
}

static int call_count;
static bool call_irqs_off;

static void case_call_fn(void *)
{
	WRITE_ONCE(call_irqs_off, irqs_disabled());
	__atomic_fetch_add(&call_count, 1, __ATOMIC_RELAXED);
}

static int case_call_on_cpu_fn(void *count)
{
	return __atomic_add_fetch((int *)count, 1, __ATOMIC_RELAXED);
}

static void case_single_calls(const char *name)
{
	call_count = 0;
	call_irqs_off = false;
	int ret = smp_call_function_single(0, case_call_fn, nullptr, true);
	if (ret || call_count != 1 || !call_irqs_off)
		return boottest_fail(name, "call on CPU 0: %d, %d runs, interrupts %s", ret, call_count,
				     call_irqs_off ? "off" : "on");
	if (!cpu_online(1)) {
		ret = smp_call_function_single(1, case_call_fn, nullptr, true);
		if (ret != -ENXIO || call_count != 1)
			return boottest_fail(name, "call on offline CPU 1: %d, %d runs", ret, call_count);
	}
	struct csd_record busy = { nullptr, CSD_LOCKED, case_call_fn, nullptr };
	ret = smp_call_function_single_async(0, &busy);
	if (ret != -EBUSY || call_count != 1)
		return boottest_fail(name, "async call with a queued record: %d", ret);
	busy.flags = 0;
	ret = smp_call_function_single_async(0, &busy);
	if (ret || call_count != 2 || busy.flags)
		return boottest_fail(name, "async call: %d, %d runs, flags %#x", ret, call_count, busy.flags);
	on_each_cpu(case_call_fn, nullptr, true);
	if (call_count != 3)
		return boottest_fail(name, "on_each_cpu ran %d times in all", call_count);
	ret = smp_call_on_cpu(0, case_call_on_cpu_fn, &call_count, false);
	if (ret != 4)
		return boottest_fail(name, "smp_call_on_cpu on CPU 0 gave %d", ret);
	ret = smp_call_on_cpu(NR_CPUS, case_call_on_cpu_fn, &call_count, false);
	if (ret != -ENXIO)
		return boottest_fail(name, "smp_call_on_cpu on CPU %u gave %d", NR_CPUS, ret);
	boottest_pass(name);
}

static int work_order[3];
static int work_ran;

static struct task_work_item case_items[3];

static void case_work_record(struct task_work_item *item)
{
	if (work_ran < 3)
		work_order[work_ran] = (int)(item - case_items);
	work_ran++;
}

static void case_task_work(const char *name)
{
	work_ran = 0;
	for (int i = 0; i < 3; i++) {
		init_task_work(&case_items[i], case_work_record);
		int ret = task_work_push(current, &case_items[i], i == 2 ? TW_NOTIFY_SIGNAL_NO_IPI : TW_NOTIFY_NONE);
		if (ret)
			return boottest_fail(name, "push %d: %d", i, ret);
	}
	task_work_run();
	if (work_ran != 3 || work_order[0] != 2 || work_order[1] != 1 || work_order[2] != 0)
		return boottest_fail(name, "ran %d items, order %d %d %d", work_ran, work_order[0], work_order[1],
				     work_order[2]);
	__atomic_fetch_and(&current->thread_flags, ~(unsigned long)THREAD_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST);
	boottest_pass(name);
}

static void case_pids(const char *name)
{
	struct task_struct *first = task_by_pid_in_ns(1, &init_pid_ns);
	if (!first)
		return boottest_fail(name, "no task has PID 1");
	if (pid_task(find_pid_ns(first->pid, &init_pid_ns), PIDTYPE_TGID) != first)
		return boottest_fail(name, "PID 1 leads no thread group");
	if (current->pid <= 0 || task_by_pid_in_ns(current->pid, &init_pid_ns) != current)
		return boottest_fail(name, "this thread's PID %d does not find it", current->pid);
	boottest_pass(name);
}

static struct task_struct *family_slots[2][NR_CPUS];
static int family_setups[2];

static int family_should_run(unsigned int)
{
	return 0;
}

static void family_run(unsigned int)
{
}

static void family_setup_plain(unsigned int)
{
	__atomic_fetch_add(&family_setups[0], 1, __ATOMIC_RELAXED);
}

static void family_setup_self(unsigned int)
{
	__atomic_fetch_add(&family_setups[1], 1, __ATOMIC_RELAXED);
}

static bool task_named(const char *comm)
{
	for (int nr = 1;;) {
		struct pid *pid = find_ge_pid(nr, &init_pid_ns);
		if (!pid)
			return false;
		nr = pid_nr(pid) + 1;
		struct task_struct *task = pid_task(pid, PIDTYPE_PID);
		if (task && !strcmp(task->comm, comm))
			return true;
	}
}

// A family gets a thread for the online CPU only; the framework lets it run unless the family
// parks itself. The hot-plug and softirq families exist, the boot task is CPU 0's idle task
// (CPU 1 has none) and kthreadd is PID 2.
static void case_percpu_family(const char *name)
{
	static struct percpu_thread_spec specs[2];
	for (int i = 0; i < 2; i++) {
		specs[i] = {};
		specs[i].slot_base = family_slots[i];
		specs[i].slot_stride = sizeof(struct task_struct *);
		specs[i].should_run = family_should_run;
		specs[i].run = family_run;
		specs[i].setup = i ? family_setup_self : family_setup_plain;
		specs[i].self_parking = i == 1;
		specs[i].name_format = i ? "bt_self/%u" : "bt_plain/%u";
		family_setups[i] = 0;
	}
	for (int i = 0; i < 2; i++) {
		int ret = smpboot_register_percpu_thread(&specs[i]);
		if (ret)
			return boottest_fail(name, "registration %d: %d", i, ret);
	}
	for (int tries = 0; tries < 100 && !READ_ONCE(family_setups[0]); tries++)
		schedule_timeout_uninterruptible(1);
	bool thread0 = family_slots[0][0] && family_slots[1][0];
	bool others = family_slots[0][1] || family_slots[1][1];
	int setups0 = READ_ONCE(family_setups[0]), setups1 = READ_ONCE(family_setups[1]);
	unsigned int state_self = family_slots[1][0] ? READ_ONCE(family_slots[1][0]->state) : 0;
	smpboot_unregister_percpu_thread(&specs[1]);
	smpboot_unregister_percpu_thread(&specs[0]);
	if (!thread0 || others)
		return boottest_fail(name, "threads: CPU 0 %s, other CPUs %s", thread0 ? "yes" : "no",
				     others ? "yes" : "no");
	if (setups0 != 1 || setups1 != 0 || state_self != STATE_PARKED)
		return boottest_fail(name, "plain family ran setup %d times, self-parking %d (state %#x)", setups0,
				     setups1, state_self);
	if (!cpuhp_record(0)->thread || strcmp(cpuhp_record(0)->thread->comm, "cpuhp/0"))
		return boottest_fail(name, "no cpuhp/0 thread");
	if (!task_named("ksoftirqd/0"))
		return boottest_fail(name, "no ksoftirqd/0 thread");
	if (idle_task_of(0) != cpu_idle_task(0) || !IS_ERR(idle_task_of(1)))
		return boottest_fail(name, "idle tasks: CPU 0 %p (its idle task %p), CPU 1 %p", idle_task_of(0),
				     cpu_idle_task(0), idle_task_of(1));
	struct task_struct *second = task_by_pid_in_ns(2, &init_pid_ns);
	if (!second || strcmp(second->comm, "kthreadd"))
		return boottest_fail(name, "PID 2 is \"%s\", not kthreadd", second ? second->comm : "");
	boottest_pass(name);
}

static void boottest_hotplug(const char *)
{
	case_dynamic_state("hotplug/dynamic-online-state");
	case_single_calls("hotplug/call-single");
	case_task_work("hotplug/task-work");
	case_pids("hotplug/pids");
	case_percpu_family("hotplug/percpu-family");
}
BOOTTEST_CASE(hotplug, "hotplug", boottest_hotplug, 0);
