// PID allocation in a namespace of the test's own: cyclic numbers wrapping to 300, exhaustion,
// failures that reserve nothing, requested numbers (and the capability they need); attachment
// and lookups; the boot task's group record; the pid_max line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shim/containers_shim.h"
#include "shim/core_shim.h"
#include "shim/shim.h"
#include "task_fakes.h"

#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kmem_cache.h>
#include <zantor/pid.h>
#include <zantor/radix-tree.h>
#include <zantor/sched.h>

namespace {

class Pid : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		fake_capable = true;
		static bool caches_made;
		if (!caches_made) {
			radix_tree_cache_init();
			caches_made = true;
		}
		ns_init(&ns, nullptr, 400);
	}
	void TearDown() override
	{
		for (struct pid *p : live)
			pid_free(p);
		shim_rcu_end_grace_period();
		shim_reset_cpus();
	}
	void ns_init(struct pid_namespace *n, struct pid_namespace *parent, int pid_max)
	{
		*n = {};
		idr_init(&n->id_allocator);
		refcount_set(&n->ns.count, 1);   // the test's reference; records take more
		n->allocated_count = PIDNS_ACCEPTING;
		n->level = parent ? parent->level + 1 : 0;
		n->parent = parent;
		n->pid_max = pid_max;
		n->pid_cache = kmem_cache_create("pid-test", (unsigned int)(sizeof(struct pid) +
			n->level * sizeof(struct pid_level_number)), 8, 0, nullptr);
	}
	int alloc_nr(struct pid_namespace *n = nullptr, const int *tids = nullptr, size_t count = 0)
	{
		struct pid *p = pid_alloc(n ? n : &ns, tids, count);
		if (IS_ERR(p))
			return (int)PTR_ERR(p);
		live.push_back(p);
		return pid_nr(p);
	}
	void free_nr(int nr)
	{
		for (size_t i = 0; i < live.size(); i++) {
			if (pid_nr(live[i]) == nr) {
				pid_free(live[i]);
				live.erase(live.begin() + (long)i);
				return;
			}
		}
		FAIL() << "no pid " << nr;
	}
	struct pid_namespace ns;
	std::vector<struct pid *> live;
};

TEST_F(Pid, CyclicAllocationWrapsTo300AndRunsOut)
{
	for (int nr = 1; nr < 400; nr++)
		ASSERT_EQ(alloc_nr(), nr);
	free_nr(5);
	free_nr(350);
	free_nr(320);
	// After the wrap the search starts at 300: 5 stays free.
	EXPECT_EQ(alloc_nr(), 320);
	EXPECT_EQ(alloc_nr(), 350);
	EXPECT_EQ(alloc_nr(), -EAGAIN);
	EXPECT_EQ(find_pid_ns(5, &ns), nullptr);
}

TEST_F(Pid, FailedAllocationReservesNothing)
{
	struct pid_namespace child;
	ns_init(&child, &ns, 400);
	ns.pid_max = 3;
	ASSERT_EQ(alloc_nr(), 1);
	ASSERT_EQ(alloc_nr(), 2);

	// The child's number is taken first, then the parent runs out: the child's number goes
	// back and its first task still gets 1.
	EXPECT_EQ(alloc_nr(&child), -EAGAIN);
	EXPECT_EQ(find_pid_ns(1, &child), nullptr);
	EXPECT_EQ(child.allocated_count, PIDNS_ACCEPTING);
	free_nr(2);
	struct pid *p = pid_alloc(&child, nullptr, 0);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(pid_nr_ns(p, &child), 1);
	EXPECT_EQ(pid_nr_ns(p, &ns), 2);
	EXPECT_EQ(pid_nr(p), 2);
	pid_free(p);
	shim_rcu_end_grace_period();  // the record goes back to the child's cache
}

TEST_F(Pid, RequestedNumbers)
{
	int five = 5, one = 1, too_big = 400, taken = 1;

	EXPECT_EQ(alloc_nr(&ns, &five, 1), -EINVAL);  // no reaper
	EXPECT_EQ(alloc_nr(&ns, &too_big, 1), -EINVAL);
	fake_capable = false;                          // neither CAP_RESTORE_PROCESSES nor CAP_SYS_ADMIN
	EXPECT_EQ(alloc_nr(&ns, &one, 1), -EPERM);
	EXPECT_EQ(find_pid_ns(1, &ns), nullptr);
	fake_capable = true;
	EXPECT_EQ(alloc_nr(&ns, &one, 1), 1);
	EXPECT_EQ(alloc_nr(&ns, &taken, 1), -EEXIST);
	int two[2] = { 7, 8 };
	EXPECT_EQ(alloc_nr(&ns, two, 2), -EINVAL);    // more numbers than levels
	pid_allocation_disable(&ns);
	EXPECT_EQ(alloc_nr(), -ENOMEM);
}

TEST_F(Pid, AttachLookupsAndExchange)
{
	auto a = std::make_unique<struct task_struct>();
	auto b = std::make_unique<struct task_struct>();
	memset((void *)a.get(), 0, sizeof(*a));
	memset((void *)b.get(), 0, sizeof(*b));
	fake_current = a.get();

	struct pid *pa = pid_alloc(&ns, nullptr, 0), *pb = pid_alloc(&ns, nullptr, 0);
	a->own_pid = pa;
	a->pid = pid_nr(pa);
	b->own_pid = pb;
	b->pid = pid_nr(pb);
	pid_attach(a.get(), PIDTYPE_PID);
	pid_attach(b.get(), PIDTYPE_PID);

	EXPECT_EQ(pid_task(pa, PIDTYPE_PID), a.get());
	EXPECT_EQ(pid_task(pa, PIDTYPE_TGID), nullptr);
	EXPECT_EQ(task_active_pid_ns(a.get()), &ns);
	EXPECT_EQ(task_by_local_pid(pid_nr(pb)), b.get());
	EXPECT_EQ(find_vpid(pid_nr(pa)), pa);
	EXPECT_EQ(find_ge_pid(pid_nr(pa) + 1, &ns), pb);
	EXPECT_EQ(__task_pid_nr_ns(b.get(), PIDTYPE_PID, nullptr), pid_nr(pb));

	int nr_a = a->pid, nr_b = b->pid;
	tids_exchange(a.get(), b.get());
	EXPECT_EQ(pid_task(pa, PIDTYPE_PID), b.get());
	EXPECT_EQ(pid_task(pb, PIDTYPE_PID), a.get());
	EXPECT_EQ(a->pid, nr_b);
	EXPECT_EQ(b->pid, nr_a);

	struct pid *slots[PIDTYPE_MAX] = {};
	pid_detach(slots, a.get(), PIDTYPE_PID);
	EXPECT_EQ(slots[PIDTYPE_PID], pb);
	EXPECT_EQ(a->own_pid, nullptr);
	pid_detach(slots, b.get(), PIDTYPE_PID);
	EXPECT_EQ(slots[PIDTYPE_PID], pa);  // a used slot: a warning
	EXPECT_EQ(shim_warnings().size(), 1u);
	pid_free(pa);
	pid_free(pb);
	fake_current = nullptr;
}

// Number 0 of the initial namespace: no lookup finds it, and its last member leaving frees
// nothing.
TEST_F(Pid, BootGroupRecordIsNumberZeroAndNeverFreed)
{
	unsigned int allocated = init_pid_ns.allocated_count;

	EXPECT_EQ(pid_nr_ns(&init_struct_pid, &init_pid_ns), 0);
	EXPECT_EQ(find_pid_ns(0, &init_pid_ns), nullptr);
	pid_free(&init_struct_pid);
	shim_rcu_end_grace_period();
	EXPECT_EQ(refcount_read(&init_struct_pid.refs), 1u);
	EXPECT_EQ(init_pid_ns.allocated_count, allocated);
}

TEST_F(Pid, PidMaxLineForOneToEightCpus)
{
	for (unsigned int cpus = 1; cpus <= 8; cpus++) {
		shim_printk_clear();
		shim_set_cpu_masks((1ul << cpus) - 1, 1, 1, cpus);
		pid_allocator_init();
		EXPECT_NE(shim_printk_text().find("pid_max: default: 32768 minimum: 301\n"), std::string::npos)
			<< cpus;
		EXPECT_EQ(init_pid_ns.pid_max, 32768);
	}
}

} // namespace
