// Checks of creation requests that need no task: clone3's argument record, its flag and stack
// rules, the creation core's flag combinations, and the thread limit with its control.
#include <zantor/errno.h>
#include <zantor/sched/task.h>
#include <zantor/string.h>
#include <zantor/uaccess.h>

// Signals go up to 64; a larger exit signal is refused before the request is built.
constexpr u64 CLONE_EXIT_SIGNAL_MAX = 64;
constexpr u64 CLONE_LEGACY_BITS = 0x7full | CLONE_LEGACY_DETACHED;
constexpr u64 CLONE3_KNOWN_BITS = (1ull << 34) - 1;
constexpr u64 CLONE_CGROUP_FD_MAX = 2147483647;

// Bytes past the known record must be zero (a newer caller's field we cannot honour).
static int clone_args_tail_zero(user_ptr<const void> uargs, size_t size)
{
	u8 chunk[64];

	for (size_t at = CLONE_ARGS_SIZE_VER2; at < size;) {
		size_t n = size - at < sizeof(chunk) ? size - at : sizeof(chunk);
		if (copy_from_user(chunk, uargs.byte_offset(at), n))
			return -EFAULT;
		for (size_t i = 0; i < n; i++)
			if (chunk[i])
				return -E2BIG;
		at += n;
	}
	return 0;
}

int clone3_args_read(struct clone_request *req, user_ptr<const void> uargs, size_t size)
{
	struct clone_args args = {};

	if (size > CLONE_ARGS_SIZE_LIMIT)
		return -E2BIG;
	if (size < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	if (size > CLONE_ARGS_SIZE_VER2) {
		int err = clone_args_tail_zero(uargs, size);
		if (err)
			return err;
	}
	size_t known = size < CLONE_ARGS_SIZE_VER2 ? size : CLONE_ARGS_SIZE_VER2;
	if (copy_from_user(&args, uargs, known))
		return -EFAULT;

	if (args.tid_array_len > CLONE_TID_ARRAY_MAX)
		return -EINVAL;
	if (!args.tid_array_addr != !args.tid_array_len)
		return -EINVAL;
	if (args.exit_signal_nr > CLONE_EXIT_SIGNAL_MAX)
		return -EINVAL;
	if ((args.flags & CLONE_START_IN_CGROUP) &&
	    (args.cgroup_fd > CLONE_CGROUP_FD_MAX || size < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	*req = {};
	req->flags = args.flags;
	req->pidfd_addr = user_ptr<int>((u32)args.pidfd_addr);
	req->child_tid_addr = user_ptr<int>((u32)args.child_tid_addr);
	req->parent_tid_addr = user_ptr<int>((u32)args.parent_tid_addr);
	req->exit_signal_nr = (int)args.exit_signal_nr;
	req->stack_base = (u32)args.stack_base;
	req->stack_size = (u32)args.stack_size;
	// The 64-bit values matter for the range checks: keep a saturated copy of any value
	// beyond 32 bits so that the checks below refuse it.
	if (args.stack_base >> 32)
		req->stack_base = 0xffffffffu;
	if (args.stack_size >> 32)
		req->stack_size = 0xffffffffu;
	req->tls = (u32)args.tls;
	req->cgroup_fd = (int)args.cgroup_fd;
	req->tid_array_len = (size_t)args.tid_array_len;
	if (req->tid_array_len &&
	    copy_from_user(req->tid_array, user_ptr<const void>((u32)args.tid_array_addr),
			   req->tid_array_len * sizeof(int)))
		return -EFAULT;
	return 0;
}

int clone3_args_valid(struct clone_request *req)
{
	u64 flags = req->flags;

	if ((flags & CLONE_LEGACY_BITS) || (flags & ~CLONE3_KNOWN_BITS))
		return -EINVAL;
	if ((flags & CLONE_SHARE_SIGHAND) && (flags & CLONE_RESET_HANDLERS))
		return -EINVAL;
	if ((flags & (CLONE_SAME_GROUP | CLONE_SAME_PARENT)) && req->exit_signal_nr)
		return -EINVAL;
	if (!req->stack_base) {
		if (req->stack_size)
			return -EINVAL;
		return 0;
	}
	uintptr_t base = req->stack_base;
	uintptr_t size = req->stack_size;
	if (!size || size > USER_SPACE_LIMIT || base > USER_SPACE_LIMIT - size)
		return -EINVAL;
	req->stack_base = base + size;
	return 0;
}

int clone_flags_check(u64 flags, bool caller_unkillable, bool child_ns_differs)
{
	if ((flags & CLONE_NEW_MOUNT_NS) && (flags & CLONE_SHARE_FS))
		return -EINVAL;
	if ((flags & CLONE_NEW_USER_NS) && (flags & CLONE_SHARE_FS))
		return -EINVAL;
	if ((flags & CLONE_SAME_GROUP) && !(flags & CLONE_SHARE_SIGHAND))
		return -EINVAL;
	if ((flags & CLONE_SHARE_SIGHAND) && !(flags & CLONE_SHARE_VM))
		return -EINVAL;
	if ((flags & CLONE_SAME_PARENT) && caller_unkillable)
		return -EINVAL;
	if ((flags & CLONE_SAME_GROUP) &&
	    ((flags & (CLONE_NEW_USER_NS | CLONE_NEW_PID_NS)) || child_ns_differs))
		return -EINVAL;
	if ((flags & CLONE_WANT_PIDFD) && (flags & CLONE_LEGACY_DETACHED))
		return -EINVAL;
	return 0;
}

constexpr int THREADS_MAX_FLOOR = 20;
constexpr int THREADS_MAX_CEILING = 0x3FFFFFFF;

int threads_max_for_pages(u64 pages)
{
	// pages * 4096 / 65536 without a 64-bit division; the shift overflows only past 2^52 pages.
	if (pages >> 52)
		return THREADS_MAX_CEILING;
	u64 threads = pages >> 4;
	if (threads < (u64)THREADS_MAX_FLOOR)
		return THREADS_MAX_FLOOR;
	if (threads > (u64)THREADS_MAX_CEILING)
		return THREADS_MAX_CEILING;
	return (int)threads;
}

// The limit of live tasks; start-up sets it from the memory size.
int threads_max = 4096;

const struct fork_sysctl_row fork_sysctl_table[FORK_SYSCTL_ROWS] = {
	{ "threads-max", &threads_max, 0644, 1, THREADS_MAX_CEILING },
};

int threads_max_write(int value)
{
	const struct fork_sysctl_row *row = &fork_sysctl_table[0];

	if (value < row->min || value > row->max)
		return -EINVAL;
	WRITE_ONCE(*row->data, value);
	return 0;
}
