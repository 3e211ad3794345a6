// The hot-plug thread "cpuhp/%u" of each CPU: the hand-over of a walk to it and its report
// back, and the registration of the thread family at start-up.
#include <zantor/bug.h>
#include <zantor/completion.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>

#include "cpuhp_internal.h"

void cpuhp_thread_wake_and_wait(unsigned int cpu, struct cpuhp_percpu_record *rec)
{
	(void)cpu;
	wake_up_process(rec->thread);
	wait_for_completion(rec->bringup ? &rec->done_up : &rec->done_down);
}

void cpuhp_thread_done(struct cpuhp_percpu_record *rec, bool bringup)
{
	complete(bringup ? &rec->done_up : &rec->done_down);
}

static int cpuhp_family_should_run(unsigned int cpu)
{
	return cpuhp_thread_pending(cpu);
}

static struct percpu_thread_spec cpuhp_threads = {
	.slot_base = nullptr,
	.slot_stride = 0,
	.node = {},
	.should_run = cpuhp_family_should_run,
	.run = cpuhp_thread_step,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.self_parking = true,
	.name_format = "cpuhp/%u",
};

void cpuhp_thread_setup(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
		init_completion(&rec->done_up);
		init_completion(&rec->done_down);
	}
	// The family's per-CPU slots are the records' thread fields.
	cpuhp_threads.slot_base = &cpuhp_record(0)->thread;
	cpuhp_threads.slot_stride = sizeof(struct cpuhp_percpu_record);
	WARN_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	// A self-parking family: the boot CPU's thread is let go here, the others by bring-up.
	struct task_struct *boot = cpuhp_record(boot_cpu_number)->thread;
	if (boot)
		kthread_unpark(boot);
}
