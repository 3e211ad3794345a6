// The CPU-hotplug lock: readers keep the set of online CPUs stable; every walk holds it for
// writing. Readers only count themselves on their own CPU while no writer is about.
#include <zantor/cpuhotplug.h>
#include <zantor/percpu.h>
#include <zantor/percpu_rwsem.h>

static DEFINE_PER_CPU(unsigned int, cpuhp_read_counts);

// Built in place: registrations take the read side before the per-CPU allocator exists.
static struct per_cpu_rw_lock cpuhp_rw_lock = {
	.rss = __RCU_SYNC_INITIALIZER(cpuhp_rw_lock.rss),
	.read_count = &cpuhp_read_counts,
	.writer = __RCUWAIT_INITIALIZER(cpuhp_rw_lock.writer),
	.waiters = __WAIT_QUEUE_HEAD_INITIALIZER(cpuhp_rw_lock.waiters),
	.block = ATOMIC_INIT(0),
};

void cpus_read_lock(void)
{
	percpu_down_read(&cpuhp_rw_lock);
}

int cpus_read_trylock(void)
{
	return percpu_down_read_trylock(&cpuhp_rw_lock);
}

void cpus_read_unlock(void)
{
	percpu_up_read(&cpuhp_rw_lock);
}

void cpus_exclusive_lock(void)
{
	percpu_down_write(&cpuhp_rw_lock);
}

void cpus_exclusive_unlock(void)
{
	percpu_up_write(&cpuhp_rw_lock);
}
