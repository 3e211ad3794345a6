// Fakes for the hot-plug and cross-CPU call host tests (see cpuhp_fakes.h).
#include "cpuhp_fakes.h"

#include <string.h>

#include <zantor/cpumask.h>
#include <zantor/sched.h>
#include <zantor/smpboot.h>
#include <zantor/completion.h>
#include <zantor/softirq.h>
#include <zantor/workqueue.h>

#include "../../../../kernel/cpuhp_internal.h"
#include "../../../../kernel/smp_internal.h"

static struct cpuhp_step_entry host_steps[CPUHP_NR_STATES];
struct cpuhp_step_entry (&cpuhp_step_table)[CPUHP_NR_STATES] = host_steps;

std::vector<unsigned int> fake_single_ipis;
std::vector<unsigned long> fake_mask_ipis;
std::vector<struct csd_record *> fake_wakeups;
int fake_thread_kicks;
int fake_done_up;
int fake_done_down;

void cpuhp_fake_reset()
{
	memset(host_steps, 0, sizeof(host_steps));
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
		memset(rec, 0, sizeof(*rec));
		rec->fail = -1;
	}
	fake_single_ipis.clear();
	fake_mask_ipis.clear();
	fake_wakeups.clear();
	fake_thread_kicks = 0;
	fake_done_up = 0;
	fake_done_down = 0;
	cpumask_clear(&__cpu_dying_mask);
}

// The CPU-hotplug lock: one test thread, nothing to hold off.
void cpus_read_lock(void)
{
}

void cpus_read_unlock(void)
{
}

// The thread runs its loop in the waiter: one step per pass until it has no more work.
void cpuhp_thread_wake_and_wait(unsigned int cpu, struct cpuhp_percpu_record *rec)
{
	fake_thread_kicks++;
	while (cpuhp_thread_pending(cpu))
		cpuhp_thread_step(cpu);
	(void)rec;
}

void cpuhp_thread_done(struct cpuhp_percpu_record *, bool bringup)
{
	(bringup ? fake_done_up : fake_done_down)++;
}

bool idle_ipi_needed(int)
{
	return true;
}

void native_send_call_func_single_ipi(unsigned int cpu)
{
	fake_single_ipis.push_back(cpu);
}

void native_send_call_func_ipi(const struct cpumask *mask)
{
	fake_mask_ipis.push_back(mask->bits[0]);
}

void cpu_wake_if_idle(int)
{
}

void remote_wakeups_run(struct csd_record *list)
{
	for (; list; list = list->next)
		fake_wakeups.push_back(list);
}

void platform_smp_cpus_done(unsigned int)
{
}

void smp_support_disable(void)
{
}

void cpuhp_bringup_present(unsigned int)
{
}

void cpuhp_thread_setup(void)
{
}

// The system workqueue runs an item at once; completions are then always done.
struct workqueue_record *system_wq;

bool queue_work_on(int, struct workqueue_record *, struct work_item *work)
{
	work->func(work);
	return true;
}

void __init_swait_queue_head(struct simple_wait_head *)
{
}

void complete(struct completion_event *)
{
}

void wait_for_completion(struct completion_event *)
{
}

u16 softirq_pending_mask(void)
{
	return 0;
}

void softirq_do_pending(void)
{
}
