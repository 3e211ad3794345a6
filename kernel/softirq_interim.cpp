// Softirq threads and start-up: each CPU's "ksoftirqd/%u" and the tasklet take-over of a dead
// CPU; the start-up step, which also opens the timer vectors that their own start-up does not
// open yet. Stand-in until workqueues land: there are no bottom-half work items to run.
#include <zantor/bug.h>
#include <zantor/cpuhotplug.h>
#include <zantor/hrtimer.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>
#include <zantor/softirq.h>
#include <zantor/timer.h>

#include "../init/start_calls.h"

// Each CPU's "ksoftirqd/%u", a per-CPU thread family.
static struct task_struct *ksoftirqd_tasks[NR_CPUS];

void ksoftirqd_wake(void)
{
	struct task_struct *task = READ_ONCE(ksoftirqd_tasks[smp_processor_id()]);

	if (task && READ_ONCE(task->state) != STATE_RUNNING)
		wake_up_process(task);
}

static int ksoftirqd_family_should_run(unsigned int cpu)
{
	return ksoftirqd_should_run(cpu);
}

static struct percpu_thread_spec ksoftirqd_threads = {
	.slot_base = ksoftirqd_tasks,
	.slot_stride = sizeof(struct task_struct *),
	.node = {},
	.should_run = ksoftirqd_family_should_run,
	.run = ksoftirqd_run,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.self_parking = false,
	.name_format = "ksoftirqd/%u",
};

// A dead CPU's tasklets move to the CPU that runs the take-down.
static int __init spawn_ksoftirqd(void)
{
	if (cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, tasklet_takeover_dead_cpu) < 0)
		pr_err("softirq: no CPU hot-plug take-over of tasklets\n");
	BUG_ON(smpboot_register_percpu_thread(&ksoftirqd_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);

void workqueue_bh_run(bool)
{
}

static_assert(HRTIMER_SOFTIRQ == 8);

void softirq_init(void)
{
	tasklets_init();
	softirq_open(TIMER_SOFTIRQ, timer_softirq_handler);
	softirq_open(HRTIMER_SOFTIRQ, hrtimer_softirq_handler);
}
