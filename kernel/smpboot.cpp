// Per-CPU kernel threads: families of threads, one bound to each CPU, created parked when the
// CPU is prepared, unparked when it comes online and parked when it goes down, all running one
// loop that calls the family's hooks; and each CPU's idle task.
#include <zantor/bug.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kthread.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>

// One per thread, freed by the thread when it stops.
struct percpu_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct percpu_thread_spec *family;
};
static_assert(sizeof(struct percpu_thread_data) == 12);

constexpr unsigned int PERCPU_THREAD_NONE = 0;
constexpr unsigned int PERCPU_THREAD_ACTIVE = 1;
constexpr unsigned int PERCPU_THREAD_PARKED = 2;

// Registered families, newest first, under smpboot_threads_mutex (which also serialises the
// creation of their threads).
static LIST_HEAD(smpboot_family_list);
static DEFINE_MUTEX(smpboot_threads_mutex);

static struct task_struct *idle_tasks[NR_CPUS];

static int smpboot_thread_loop(void *data)
{
	struct percpu_thread_data *td = (struct percpu_thread_data *)data;
	struct percpu_thread_spec *family = td->family;

	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(STATE_RUNNING);
			preempt_enable();
			if (family->cleanup && td->status != PERCPU_THREAD_NONE)
				family->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(STATE_RUNNING);
			preempt_enable();
			if (family->park && td->status == PERCPU_THREAD_ACTIVE) {
				BUG_ON(td->cpu != smp_processor_id());
				family->park(td->cpu);
				td->status = PERCPU_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}
		BUG_ON(td->cpu != smp_processor_id());
		if (td->status == PERCPU_THREAD_NONE) {
			__set_current_state(STATE_RUNNING);
			preempt_enable();
			if (family->setup)
				family->setup(td->cpu);
			td->status = PERCPU_THREAD_ACTIVE;
			continue;
		}
		if (td->status == PERCPU_THREAD_PARKED) {
			__set_current_state(STATE_RUNNING);
			preempt_enable();
			if (family->unpark)
				family->unpark(td->cpu);
			td->status = PERCPU_THREAD_ACTIVE;
			continue;
		}
		if (!family->should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(STATE_RUNNING);
			preempt_enable();
			family->run(td->cpu);
		}
	}
}

// Waits until the task is off its CPU in the parked state; false when it left that state.
static bool smpboot_wait_parked(struct task_struct *task)
{
	for (;;) {
		if (READ_ONCE(task->state) != STATE_PARKED)
			return false;
		if (!READ_ONCE(task->running_flag))
			return true;
		schedule();
	}
}

// Caller holds smpboot_threads_mutex.
static int smpboot_create_one(struct percpu_thread_spec *family, unsigned int cpu)
{
	struct percpu_thread_data *td = (struct percpu_thread_data *)kzalloc(sizeof(*td), GFP_KERNEL);
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->family = family;

	struct task_struct *task = kthread_create_on_cpu(smpboot_thread_loop, td, cpu, family->name_format);
	if (IS_ERR(task)) {
		kfree(td);
		return (int)PTR_ERR(task);
	}
	kthread_set_per_cpu(task, (int)cpu);
	// Parked at once; the thread frees td itself from here on.
	WARN_ON(kthread_park(task));
	task_ref_get(task);
	*smpboot_slot(family, cpu) = task;
	if (family->create) {
		if (WARN_ON(!smpboot_wait_parked(task)))
			return 0;
		family->create(cpu);
	}
	return 0;
}

// Caller holds smpboot_threads_mutex.
static void smpboot_destroy_all(struct percpu_thread_spec *family)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct task_struct **slot = smpboot_slot(family, cpu);
		struct task_struct *task = *slot;
		if (!task)
			continue;
		(void)kthread_stop_put(task);
		*slot = nullptr;
	}
}

int smpboot_register_percpu_thread(struct percpu_thread_spec *family)
{
	unsigned int cpu;
	int ret = 0;

	cpus_read_lock();
	mutex_lock(&smpboot_threads_mutex);
	for_each_online_cpu(cpu) {
		if (!*smpboot_slot(family, cpu)) {
			ret = smpboot_create_one(family, cpu);
			if (ret) {
				smpboot_destroy_all(family);
				goto out;
			}
		}
		if (!family->self_parking)
			kthread_unpark(*smpboot_slot(family, cpu));
	}
	list_add(&family->node, &smpboot_family_list);
out:
	mutex_unlock(&smpboot_threads_mutex);
	cpus_read_unlock();
	return ret;
}

void smpboot_unregister_percpu_thread(struct percpu_thread_spec *family)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_mutex);
	list_del(&family->node);
	smpboot_destroy_all(family);
	mutex_unlock(&smpboot_threads_mutex);
	cpus_read_unlock();
}

int smpboot_prepare_cpu(unsigned int cpu)
{
	struct percpu_thread_spec *family;
	int ret = 0;

	mutex_lock(&smpboot_threads_mutex);
	list_for_each_entry(family, &smpboot_family_list, node) {
		if (*smpboot_slot(family, cpu))
			continue;
		ret = smpboot_create_one(family, cpu);
		if (ret)
			break;
	}
	mutex_unlock(&smpboot_threads_mutex);
	return ret;
}

int smpboot_unpark_cpu(unsigned int cpu)
{
	struct percpu_thread_spec *family;

	mutex_lock(&smpboot_threads_mutex);
	list_for_each_entry(family, &smpboot_family_list, node) {
		struct task_struct *task = *smpboot_slot(family, cpu);
		if (task && !family->self_parking)
			kthread_unpark(task);
	}
	mutex_unlock(&smpboot_threads_mutex);
	return 0;
}

int smpboot_park_cpu(unsigned int cpu)
{
	struct percpu_thread_spec *family;

	// Oldest family first: the reverse of the list, and of unparking.
	mutex_lock(&smpboot_threads_mutex);
	list_for_each_entry_reverse(family, &smpboot_family_list, node) {
		struct task_struct *task = *smpboot_slot(family, cpu);
		if (task && !family->self_parking)
			WARN_ON(kthread_park(task));
	}
	mutex_unlock(&smpboot_threads_mutex);
	return 0;
}

struct task_struct *idle_task_of(unsigned int cpu)
{
	struct task_struct *idle = idle_tasks[cpu];

	return idle ? idle : (struct task_struct *)ERR_PTR(-ENOMEM);
}

void idle_task_set_boot(void)
{
	idle_tasks[smp_processor_id()] = current;
}

// The secondary CPUs' idle tasks come from fork_idle, which process creation does not offer
// yet: none is made, so bringing such a CPU up fails before any step runs.
void idle_tasks_create(void)
{
}
