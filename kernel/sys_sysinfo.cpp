// System figures: sysinfo (uptime, load, memory, thread count) and getcpu.
#include <zantor/div64.h>
#include <zantor/errno.h>
#include <zantor/ktime.h>
#include <zantor/mmzone.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/sched/loadavg.h>
#include <zantor/sched/task.h>
#include <zantor/smp.h>
#include <zantor/string.h>
#include <zantor/syscalls.h>
#include <zantor/timekeeping.h>
#include <zantor/vmstat.h>

constexpr u32 PAGE_BYTES = 4096;

long sys_sysinfo(user_ptr<struct sysinfo> info)
{
	struct sysinfo val;
	unsigned long loads[3];
	ktime_t boot = ktime_get_with_offset(TK_OFFS_BOOT);
	u32 rem;
	u64 seconds;

	memset(&val, 0, sizeof(val));
	// Any part of a second counts as a whole one.
	seconds = div_u64_rem((u64)boot, 1000000000u, &rem);
	val.uptime = (s32)(seconds + (rem ? 1 : 0));

	load_average_read(loads, 0, 16 - FSHIFT);
	for (int i = 0; i < 3; i++)
		val.loads[i] = (u32)loads[i];
	// The count is 16 bits wide in this layout: larger counts are cut.
	val.procs = (u16)READ_ONCE(task_count);

	val.totalram = (u32)atomic_long_read(&_totalram_pages);
	val.freeram = (u32)global_zone_page_state(NR_FREE_PAGES);
	val.sharedram = (u32)global_node_page_state(NR_SHMEM);
	val.mem_unit = PAGE_BYTES;
	// No swap and no high memory: those figures stay 0.
	sysinfo_fold_unit(&val);
	return copy_to_user(info, &val, sizeof(val)) ? -EFAULT : 0;
}

long sys_getcpu(user_ptr<unsigned int> cpup, user_ptr<unsigned int> nodep, user_ptr<void> unused)
{
	unsigned int cpu = raw_smp_processor_id();
	unsigned int node = 0;
	bool fault = false;

	(void)unused;
	if (cpup && copy_to_user(cpup, &cpu, sizeof(cpu)))
		fault = true;
	if (nodep && copy_to_user(nodep, &node, sizeof(node)))
		fault = true;
	return fault ? -EFAULT : 0;
}
