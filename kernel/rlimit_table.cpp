// Resource-limit values: the first task's table, the unlocked reads of a task's limits, and the
// conversions between the table's 32-bit form and the user forms of prlimit64 (64-bit) and
// old_getrlimit (31-bit).
#include <zantor/resource.h>
#include <zantor/sched.h>

constexpr u32 INITIAL_STACK_LIMIT = 8 * 1024 * 1024;
constexpr u32 INITIAL_NOFILE_SOFT = 1024;
constexpr u32 INITIAL_NOFILE_HARD = 4096;
constexpr u32 INITIAL_MEMLOCK_LIMIT = 8 * 1024 * 1024;
constexpr u32 INITIAL_MSGQUEUE_LIMIT = 819200;

void rlimit_thread_ceiling_set(struct resource_limit *table, u32 thread_ceiling)
{
	table[RLIMIT_NPROC] = { thread_ceiling / 2, thread_ceiling / 2 };
	table[RLIMIT_SIGPENDING] = table[RLIMIT_NPROC];
}

void rlimit_initial_table(struct resource_limit *table, u32 thread_ceiling)
{
	for (int i = 0; i < RESOURCE_LIMIT_COUNT; i++)
		table[i] = { LIMIT_UNLIMITED, LIMIT_UNLIMITED };
	table[RLIMIT_STACK].soft = INITIAL_STACK_LIMIT;
	table[RLIMIT_CORE].soft = 0;
	table[RLIMIT_NOFILE] = { INITIAL_NOFILE_SOFT, INITIAL_NOFILE_HARD };
	table[RLIMIT_MEMLOCK] = { INITIAL_MEMLOCK_LIMIT, INITIAL_MEMLOCK_LIMIT };
	table[RLIMIT_MSGQUEUE] = { INITIAL_MSGQUEUE_LIMIT, INITIAL_MSGQUEUE_LIMIT };
	table[RLIMIT_NICE] = { 0, 0 };
	table[RLIMIT_RTPRIO] = { 0, 0 };
	rlimit_thread_ceiling_set(table, thread_ceiling);
}

static u32 limit_from_64(u64 value)
{
	return value > 0xffffffffull ? LIMIT_UNLIMITED : (u32)value;
}

static u64 limit_to_64(u32 value)
{
	return value == LIMIT_UNLIMITED ? LIMIT64_UNLIMITED : value;
}

struct resource_limit rlimit_from_64(const struct resource_limit64 *in)
{
	return { limit_from_64(in->soft), limit_from_64(in->hard) };
}

struct resource_limit64 rlimit_to_64(const struct resource_limit *in)
{
	return { limit_to_64(in->soft), limit_to_64(in->hard) };
}

struct resource_limit rlimit_to_old(const struct resource_limit *in)
{
	return { in->soft > OLD_LIMIT_MAX ? OLD_LIMIT_MAX : in->soft,
		 in->hard > OLD_LIMIT_MAX ? OLD_LIMIT_MAX : in->hard };
}

// The boot task's group record: a task made before group records are copied reads its limits.
extern struct signal_record init_signals;

static const struct signal_record *task_limits_record(const struct task_struct *task)
{
	return task->signal_rec ? task->signal_rec : &init_signals;
}

u32 task_rlimit(const struct task_struct *task, unsigned int resource)
{
	return READ_ONCE(task_limits_record(task)->limits[resource].soft);
}

u32 task_rlimit_max(const struct task_struct *task, unsigned int resource)
{
	return READ_ONCE(task_limits_record(task)->limits[resource].hard);
}
