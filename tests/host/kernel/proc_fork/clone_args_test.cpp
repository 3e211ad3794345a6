// clone3's argument reading over fake user memory (a guard page right after each record), its
// flag and stack rules, the creation core's flag combinations, and the thread limit.
#include <gtest/gtest.h>

#include <string.h>

#include <zantor/errno.h>
#include <zantor/sched/task.h>

#include "shim.h"

namespace {

// A record of `size` bytes ending right before a guard page: any read past it faults.
struct user_record {
	explicit user_record(size_t size) : size(size), mem((unsigned char *)shim_user_map(size)) {
		memset(mem, 0, size);
	}
	~user_record() { shim_user_unmap(mem); }
	struct clone_args *args() { return (struct clone_args *)mem; }
	user_ptr<const void> uptr() const { return user_ptr<const void>((uintptr_t)mem); }
	size_t size;
	unsigned char *mem;
};

TEST(CloneArgs, LayoutHasTheThreeKnownSizes)
{
	EXPECT_EQ(sizeof(struct clone_args), 88u);
	EXPECT_EQ(offsetof(struct clone_args, exit_signal_nr), 32u);
	EXPECT_EQ(offsetof(struct clone_args, tid_array_addr), 64u);
	EXPECT_EQ(offsetof(struct clone_args, tid_array_len), 72u);
	EXPECT_EQ(offsetof(struct clone_args, cgroup_fd), 80u);
}

TEST(CloneArgs, EachKnownSizeReadsOnlyItsFields)
{
	int tids[2] = { 7, 9 };
	for (size_t size : { CLONE_ARGS_SIZE_VER0, CLONE_ARGS_SIZE_VER1, CLONE_ARGS_SIZE_VER2 }) {
		SCOPED_TRACE(size);
		user_record rec(size);
		// Fields only as far as the record goes: the guard page follows.
		struct clone_args full = {};
		full.flags = CLONE_SHARE_VM | CLONE_RESET_HANDLERS;
		full.exit_signal_nr = 17;
		full.child_tid_addr = 0x1000;
		full.tls = 0x2345;
		if (size >= CLONE_ARGS_SIZE_VER1) {
			full.tid_array_addr = (uintptr_t)tids;
			full.tid_array_len = 2;
		}
		if (size >= CLONE_ARGS_SIZE_VER2)
			full.cgroup_fd = 5;
		memcpy(rec.mem, &full, size);

		struct clone_request req;
		ASSERT_EQ(clone3_args_read(&req, rec.uptr(), size), 0);
		EXPECT_EQ(req.flags, CLONE_SHARE_VM | CLONE_RESET_HANDLERS);  // bit 32 survives
		EXPECT_EQ(req.exit_signal_nr, 17);
		EXPECT_EQ(req.child_tid_addr.addr(), 0x1000u);
		EXPECT_EQ(req.tls, 0x2345u);
		EXPECT_EQ(req.tid_array_len, size >= CLONE_ARGS_SIZE_VER1 ? 2u : 0u);
		if (size >= CLONE_ARGS_SIZE_VER1) {
			EXPECT_EQ(req.tid_array[0], 7);
			EXPECT_EQ(req.tid_array[1], 9);
		}
		EXPECT_EQ(req.cgroup_fd, size >= CLONE_ARGS_SIZE_VER2 ? 5 : 0);
	}
}

struct read_row {
	const char *what;
	size_t size;
	void (*fill)(struct clone_args *a, unsigned char *mem);
	int expect;
};

void fill_nothing(struct clone_args *, unsigned char *) {}
void fill_tail_byte(struct clone_args *, unsigned char *mem) { mem[95] = 1; }
void fill_len_33(struct clone_args *a, unsigned char *) { a->tid_array_addr = 0x5000; a->tid_array_len = 33; }
void fill_len_no_addr(struct clone_args *a, unsigned char *) { a->tid_array_len = 1; }
void fill_addr_no_len(struct clone_args *a, unsigned char *) { a->tid_array_addr = 0x5000; }
void fill_signal_65(struct clone_args *a, unsigned char *) { a->exit_signal_nr = 65; }
void fill_signal_high(struct clone_args *a, unsigned char *) { a->exit_signal_nr = 1ull << 32 | 17; }
void fill_signal_64(struct clone_args *a, unsigned char *) { a->exit_signal_nr = 64; }
void fill_cgroup(struct clone_args *a, unsigned char *) { a->flags = CLONE_START_IN_CGROUP; }
void fill_cgroup_big_fd(struct clone_args *a, unsigned char *) {
	a->flags = CLONE_START_IN_CGROUP;
	a->cgroup_fd = 0x80000000ull;
}
void fill_tid_fault(struct clone_args *a, unsigned char *) { a->tid_array_addr = 0x10; a->tid_array_len = 1; }

TEST(CloneArgs, ReadingRows)
{
	const read_row rows[] = {
		{ "size 63", 63, fill_nothing, -EINVAL },
		{ "size 0", 0, fill_nothing, -EINVAL },
		{ "size 4097", 4097, fill_nothing, -E2BIG },
		{ "size 4096 zero tail", 4096, fill_nothing, 0 },
		{ "size 96 non-zero tail", 96, fill_tail_byte, -E2BIG },
		{ "size 96 zero tail", 96, fill_nothing, 0 },
		{ "tid_array_len 33", 88, fill_len_33, -EINVAL },
		{ "tid_array_len without address", 88, fill_len_no_addr, -EINVAL },
		{ "tid_array address without length", 88, fill_addr_no_len, -EINVAL },
		{ "exit signal 65", 88, fill_signal_65, -EINVAL },
		{ "exit signal beyond 32 bits", 88, fill_signal_high, -EINVAL },
		{ "exit signal 64", 88, fill_signal_64, 0 },
		{ "start in cgroup at size 80", 80, fill_cgroup, -EINVAL },
		{ "start in cgroup, fd beyond int", 88, fill_cgroup_big_fd, -EINVAL },
		{ "start in cgroup at size 88", 88, fill_cgroup, 0 },
		{ "unreadable thread numbers", 88, fill_tid_fault, -EFAULT },
	};
	for (const read_row &row : rows) {
		SCOPED_TRACE(row.what);
		// Sizes past the limit are refused before any read: a small mapping is enough.
		user_record rec(row.size > 4096 ? 128 : (row.size ? row.size : 1));
		if (row.size >= CLONE_ARGS_SIZE_VER0)
			row.fill(rec.args(), rec.mem);
		struct clone_request req;
		EXPECT_EQ(clone3_args_read(&req, rec.uptr(), row.size), row.expect);
	}
}

TEST(CloneArgs, UnreadableRecordIsAFault)
{
	struct clone_request req;
	EXPECT_EQ(clone3_args_read(&req, user_ptr<const void>(0x10), 64), -EFAULT);
	// A record whose tail runs into the guard page.
	user_record rec(88);
	EXPECT_EQ(clone3_args_read(&req, rec.uptr(), 96), -EFAULT);
}

struct valid_row {
	const char *what;
	u64 flags;
	int exit_signal;
	unsigned long stack_base, stack_size;
	int expect;
	unsigned long stack_after;
};

TEST(CloneArgs, FlagAndStackRows)
{
	const valid_row rows[] = {
		{ "plain fork", 0, 17, 0, 0, 0, 0 },
		{ "legacy signal bits", 0x11, 0, 0, 0, -EINVAL, 0 },
		{ "legacy detached", CLONE_LEGACY_DETACHED, 0, 0, 0, -EINVAL, 0 },
		{ "bit 34", 1ull << 34, 0, 0, 0, -EINVAL, 0 },
		{ "reset handlers alone", CLONE_RESET_HANDLERS, 17, 0, 0, 0, 0 },
		{ "sighand with reset handlers", CLONE_SHARE_VM | CLONE_SHARE_SIGHAND | CLONE_RESET_HANDLERS,
		  0, 0, 0, -EINVAL, 0 },
		{ "thread with an exit signal", CLONE_SAME_GROUP, 17, 0, 0, -EINVAL, 0 },
		{ "same parent with an exit signal", CLONE_SAME_PARENT, 17, 0, 0, -EINVAL, 0 },
		{ "stack base 0 with a size", 0, 17, 0, 4096, -EINVAL, 0 },
		{ "stack base with size 0", 0, 17, 0x10000, 0, -EINVAL, 0 },
		{ "stack past user space", 0, 17, 0xbffff000, 0x2000, -EINVAL, 0 },
		{ "stack size past user space", 0, 17, 0x1000, 0xc0000001, -EINVAL, 0 },
		{ "stack ending at the limit", 0, 17, 0xbfff0000, 0x10000, 0, 0xc0000000 },
		{ "stack", 0, 17, 0x10000, 0x4000, 0, 0x14000 },
	};
	for (const valid_row &row : rows) {
		SCOPED_TRACE(row.what);
		struct clone_request req = {};
		req.flags = row.flags;
		req.exit_signal_nr = row.exit_signal;
		req.stack_base = row.stack_base;
		req.stack_size = row.stack_size;
		EXPECT_EQ(clone3_args_valid(&req), row.expect);
		if (!row.expect) {
			EXPECT_EQ(req.stack_base, row.stack_after);
		}
	}
}

TEST(CloneArgs, StackBeyond32BitsIsRefused)
{
	user_record rec(64);
	rec.args()->stack_base = 0x100000000ull | 0x1000;
	rec.args()->stack_size = 0x1000;
	struct clone_request req;
	ASSERT_EQ(clone3_args_read(&req, rec.uptr(), 64), 0);
	EXPECT_EQ(clone3_args_valid(&req), -EINVAL);
}

struct core_row {
	const char *what;
	u64 flags;
	bool unkillable, ns_differs;
	int expect;
};

TEST(CloneFlags, CoreRows)
{
	const u64 thread = CLONE_SHARE_VM | CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP;
	const core_row rows[] = {
		{ "fork", 0, false, false, 0 },
		{ "thread", thread, false, false, 0 },
		{ "sighand without vm", CLONE_SHARE_SIGHAND, false, false, -EINVAL },
		{ "same group without sighand", CLONE_SHARE_VM | CLONE_SAME_GROUP, false, false, -EINVAL },
		{ "new user ns sharing fs", CLONE_NEW_USER_NS | CLONE_SHARE_FS, false, false, -EINVAL },
		{ "new mount ns sharing fs", CLONE_NEW_MOUNT_NS | CLONE_SHARE_FS, false, false, -EINVAL },
		{ "thread in a new pid ns", thread | CLONE_NEW_PID_NS, false, false, -EINVAL },
		{ "thread in a new user ns", thread | CLONE_NEW_USER_NS, false, false, -EINVAL },
		{ "thread after unshare of pid ns", thread, false, true, -EINVAL },
		{ "fork after unshare of pid ns", 0, false, true, 0 },
		{ "same parent from an init", CLONE_SAME_PARENT, true, false, -EINVAL },
		{ "fork from an init", 0, true, false, 0 },
		{ "pidfd with legacy detached", CLONE_WANT_PIDFD | CLONE_LEGACY_DETACHED, false, false, -EINVAL },
		{ "new mount ns alone", CLONE_NEW_MOUNT_NS, false, false, 0 },
	};
	for (const core_row &row : rows) {
		SCOPED_TRACE(row.what);
		EXPECT_EQ(clone_flags_check(row.flags, row.unkillable, row.ns_differs), row.expect);
	}
}

TEST(ThreadLimit, FromMemorySizeAndControl)
{
	EXPECT_EQ(threads_max_for_pages(0), 20);
	EXPECT_EQ(threads_max_for_pages(320), 20);
	EXPECT_EQ(threads_max_for_pages(131072), 8192);  // 512 MiB
	EXPECT_EQ(threads_max_for_pages(1ull << 40), 0x3FFFFFFF);
	EXPECT_EQ(threads_max_for_pages(~0ull), 0x3FFFFFFF);

	int saved = threads_max;
	EXPECT_STREQ(fork_sysctl_table[0].procname, "threads-max");
	EXPECT_EQ(fork_sysctl_table[0].mode, 0644);
	EXPECT_EQ(threads_max_write(0), -EINVAL);
	EXPECT_EQ(threads_max_write(0x40000000), -EINVAL);
	EXPECT_EQ(threads_max_write(1), 0);
	EXPECT_EQ(threads_max, 1);
	EXPECT_EQ(threads_max_write(0x3FFFFFFF), 0);
	EXPECT_EQ(threads_max, 0x3FFFFFFF);
	threads_max = saved;
}

} // namespace
