// Per-CPU thread families over fake kernel threads: threads only for online CPUs, created
// parked; self-parking families never unparked by the framework; unpark in registration order,
// park in reverse; a creation failure destroys the family's threads.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "cpuhp_fakes.h"
#include "shim/core_shim.h"
#include "shim/shim.h"

#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/smpboot.h>
#include <zantor/sprintf.h>

namespace {

std::vector<std::string> events;
std::vector<std::unique_ptr<struct task_struct>> fake_tasks;
int fail_create_on;  // CPU whose creation fails, or -1

std::string task_name(struct task_struct *task)
{
	return task->comm;
}

} // namespace

struct task_struct *kthread_create_on_cpu(int (*)(void *), void *data, unsigned int cpu, const char *namefmt)
{
	if ((int)cpu == fail_create_on)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	auto task = std::make_unique<struct task_struct>();
	::memset((void *)task.get(), 0, sizeof(*task));
	::snprintf(task->comm, sizeof(task->comm), namefmt, cpu);
	refcount_set(&task->ref_count, 1);
	// The thread's data record is freed by the thread when it stops; the fake keeps it here.
	task->tid_store_address = data;
	events.push_back("create " + task_name(task.get()));
	fake_tasks.push_back(std::move(task));
	return fake_tasks.back().get();
}

void kthread_set_per_cpu(struct task_struct *, int)
{
}

int kthread_park(struct task_struct *task)
{
	task->state = STATE_PARKED;
	events.push_back("park " + task_name(task));
	return 0;
}

void kthread_unpark(struct task_struct *task)
{
	task->state = STATE_RUNNING;
	events.push_back("unpark " + task_name(task));
}

int kthread_stop_put(struct task_struct *task)
{
	events.push_back("stop " + task_name(task));
	kfree(task->tid_store_address);
	return 0;
}

bool kthread_should_stop(void)
{
	return false;
}

bool kthread_should_park(void)
{
	return false;
}

void kthread_parkme(void)
{
}

// The thread loop never runs here.
void schedule(void)
{
}

void __trace_set_current_state(unsigned int)
{
}

namespace {

int never_runs(unsigned int)
{
	return 0;
}

void no_work(unsigned int)
{
}

std::vector<unsigned int> created_hooks;
void note_create(unsigned int cpu)
{
	created_hooks.push_back(cpu);
}

struct family {
	struct task_struct *slots[NR_CPUS];
	struct percpu_thread_spec family;
};

void family_init(family *f, const char *fmt, bool self_parking)
{
	::memset(f->slots, 0, sizeof(f->slots));
	f->family = {};
	f->family.slot_base = f->slots;
	f->family.slot_stride = sizeof(struct task_struct *);
	f->family.should_run = never_runs;
	f->family.run = no_work;
	f->family.self_parking = self_parking;
	f->family.name_format = fmt;
}

class Smpboot : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		// CPUs 0 and 2 online, 1 and 3 present but offline.
		shim_set_cpu_masks(0xf, 0xf, 0x5, 4);
		cpuhp_fake_reset();
		events.clear();
		created_hooks.clear();
		fail_create_on = -1;
	}
	void TearDown() override { shim_reset_cpus(); }
};

using strings = std::vector<std::string>;

TEST_F(Smpboot, FamiliesGetThreadsForOnlineCpusAndParkInReverseOrder)
{
	family a, b;
	family_init(&a, "a/%u", false);
	family_init(&b, "b/%u", true);
	a.family.create = note_create;

	ASSERT_EQ(smpboot_register_percpu_thread(&a.family), 0);
	ASSERT_EQ(smpboot_register_percpu_thread(&b.family), 0);
	EXPECT_EQ(events, (strings{ "create a/0", "park a/0", "unpark a/0", "create a/2", "park a/2", "unpark a/2",
				     "create b/0", "park b/0", "create b/2", "park b/2" }));
	EXPECT_EQ(created_hooks, (std::vector<unsigned int>{ 0, 2 }));
	EXPECT_EQ(a.slots[1], nullptr);
	EXPECT_EQ(a.slots[3], nullptr);

	// CPU 1 comes up: both families get a thread there, created parked; state 149 unparks
	// only the family the framework parks.
	events.clear();
	EXPECT_EQ(smpboot_prepare_cpu(1), 0);
	EXPECT_EQ(smpboot_unpark_cpu(1), 0);
	EXPECT_EQ(events, (strings{ "create b/1", "park b/1", "create a/1", "park a/1", "unpark a/1" }));

	events.clear();
	EXPECT_EQ(smpboot_park_cpu(1), 0);
	EXPECT_EQ(events, (strings{ "park a/1" }));

	events.clear();
	smpboot_unregister_percpu_thread(&b.family);
	smpboot_unregister_percpu_thread(&a.family);
	EXPECT_EQ(events, (strings{ "stop b/0", "stop b/1", "stop b/2", "stop a/0", "stop a/1", "stop a/2" }));
	EXPECT_EQ(a.slots[0], nullptr);
}

TEST_F(Smpboot, CreationFailureDestroysTheFamily)
{
	family a;
	family_init(&a, "a/%u", false);
	fail_create_on = 2;

	EXPECT_EQ(smpboot_register_percpu_thread(&a.family), -ENOMEM);
	EXPECT_EQ(events, (strings{ "create a/0", "park a/0", "unpark a/0", "stop a/0" }));
	EXPECT_EQ(a.slots[0], nullptr);
	// Not listed: preparing a CPU makes no thread of it.
	events.clear();
	EXPECT_EQ(smpboot_prepare_cpu(3), 0);
	EXPECT_TRUE(events.empty());
}

TEST_F(Smpboot, IdleTaskOfACpuWithoutOneIsAnError)
{
	EXPECT_EQ(PTR_ERR(idle_task_of(1)), -ENOMEM);
}

} // namespace
