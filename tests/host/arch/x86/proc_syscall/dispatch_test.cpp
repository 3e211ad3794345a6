// The dispatch switch and the call table (the kernel's own sources) linked against wrappers of
// this test that record which one ran; the argument conversion of the wrapper template; the
// row kinds of the list and the frame layout.
#include <gtest/gtest.h>

#include <set>

#include <asm/syscall.h>

#include "syscall_entries.h"

namespace {
const void *last_called;
}

// Every wrapper the table and the switch can name, each recording its own address.
#define SYSCALL(nr, name, impl)                                  \
	long x86_sys_##name(const struct pt_regs *)              \
	{                                                        \
		last_called = (const void *)&x86_sys_##name;     \
		return nr;                                       \
	}
#define SYSCALL_NOT_BUILT(nr, name) SYSCALL(nr, name, )
#include "syscall_list.h"

long sys_ni_syscall(const struct pt_regs *)
{
	last_called = (const void *)&sys_ni_syscall;
	return -38;
}

namespace {

struct pt_regs frame_with(unsigned long bx, unsigned long cx, unsigned long dx, unsigned long si,
			  unsigned long di, unsigned long bp)
{
	struct pt_regs regs = {};
	regs.bx = bx;
	regs.cx = cx;
	regs.dx = dx;
	regs.si = si;
	regs.di = di;
	regs.bp = bp;
	return regs;
}

TEST(SyscallDispatch, EveryNumberReachesTheTablesFunction)
{
	struct pt_regs regs = {};
	for (unsigned int nr = 0; nr < NR_syscalls; nr++) {
		last_called = nullptr;
		long ret = syscall_dispatch(&regs, nr);
		ASSERT_NE(syscall_table_entry(nr), nullptr) << nr;
		EXPECT_EQ(last_called, (const void *)syscall_table_entry(nr)) << "number " << nr;
		if (last_called == (const void *)&sys_ni_syscall)
			EXPECT_EQ(ret, -38) << nr;
		else
			EXPECT_EQ(ret, (long)nr) << nr;
	}
}

TEST(SyscallDispatch, ValuesOutsideTheListReachNotImplemented)
{
	struct pt_regs regs = {};
	for (unsigned int nr : {470u, 471u, 1000u, 0x7fffffffu, 0xffffffffu}) {
		last_called = nullptr;
		EXPECT_EQ(syscall_dispatch(&regs, nr), -38) << nr;
		EXPECT_EQ(last_called, (const void *)&sys_ni_syscall) << nr;
		EXPECT_EQ(syscall_table_entry(nr), nullptr) << nr;
	}
}

TEST(SyscallList, RowKindsAreTheAbisOwn)
{
	std::set<unsigned int> unassigned, not_built, calls;
#define SYSCALL(nr, name, impl) calls.insert(nr);
#define SYSCALL_UNASSIGNED(nr) unassigned.insert(nr);
#define SYSCALL_NOT_BUILT(nr, name) not_built.insert(nr);
#include "syscall_list.h"
	const std::set<unsigned int> want_unassigned = {
		17,  31,  32,  35,  44,  53,  56,  58,  98,  112, 127, 130, 134, 137, 149, 167,
		169, 188, 189, 222, 223, 251, 253, 273, 285, 387, 388, 389, 390, 391, 392, 415};
	const std::set<unsigned int> want_not_built = {86,  113, 131, 135, 166, 274, 275,
						       276, 283, 294, 317, 338, 339, 374,
						       380, 381, 382, 443, 450, 453, 462};
	EXPECT_EQ(unassigned, want_unassigned);
	EXPECT_EQ(not_built, want_not_built);
	EXPECT_EQ(calls.size(), 417u);
	for (unsigned int nr : want_unassigned) {
		EXPECT_EQ(syscall_table_entry(nr), &sys_ni_syscall) << nr;
		EXPECT_EQ(syscall_name(nr), nullptr) << nr;
	}
	// Each not-built call has its own entry, not the shared one.
	for (unsigned int nr : want_not_built)
		EXPECT_NE(syscall_table_entry(nr), &sys_ni_syscall) << nr;
}

TEST(SyscallList, NamesFollowTheNumbers)
{
	const struct {
		unsigned int nr;
		const char *name;
	} rows[] = {
		{0, "restart_syscall"}, {1, "exit"},	     {13, "time32"},
		{86, "uselib"},		{180, "ia32_pread64"}, {243, "set_thread_area"},
		{435, "clone3"},	{469, "file_setattr"},
	};
	for (const auto &row : rows) {
		ASSERT_NE(syscall_name(row.nr), nullptr) << row.nr;
		EXPECT_STREQ(syscall_name(row.nr), row.name) << row.nr;
	}
	EXPECT_EQ(syscall_name(470), nullptr);
}

// What the fake pread64 received.
struct {
	unsigned int fd;
	uintptr_t buf;
	u32 count;
	u64 pos;
} pread_seen;

long fake_ia32_pread64(unsigned int fd, user_ptr<char> buf, u32 count, u32 pos_lo, u32 pos_hi)
{
	pread_seen.fd = fd;
	pread_seen.buf = buf.addr();
	pread_seen.count = count;
	pread_seen.pos = ((u64)pos_hi << 32) | pos_lo;
	return 0;
}

TEST(SyscallWrapper, Pread64TakesTheLowHalfFirst)
{
	struct pt_regs regs = frame_with(3, 0x08049000, 512, 0x89abcdef, 0x01234567, 0xdead);
	EXPECT_EQ(syscall_invoke<fake_ia32_pread64>(&regs), 0);
	EXPECT_EQ(pread_seen.fd, 3u);
	EXPECT_EQ(pread_seen.buf, 0x08049000u);
	EXPECT_EQ(pread_seen.count, 512u);
	EXPECT_EQ(pread_seen.pos, 0x0123456789abcdefull);
}

struct {
	int i;
	short s;
	unsigned char c;
	unsigned long ul;
	long l;
	uintptr_t p;
} six_seen;

long fake_six(int i, short s, unsigned char c, unsigned long ul, long l, user_ptr<const void> p)
{
	six_seen = {i, s, c, ul, l, p.addr()};
	return -14;
}

TEST(SyscallWrapper, ArgumentsComeFromSixRegistersConvertedToTheirTypes)
{
	struct pt_regs regs = frame_with(0xffffffff, 0x1238000, 0x4142, 0xfffffffe, 0x80000000,
					 0xbffff000);
	regs.ax = 0x55;
	EXPECT_EQ(syscall_invoke<fake_six>(&regs), -14);
	EXPECT_EQ(six_seen.i, -1);
	EXPECT_EQ(six_seen.s, (short)-0x8000);
	EXPECT_EQ(six_seen.c, 0x42);
	EXPECT_EQ(six_seen.ul, 0xfffffffeul);
	EXPECT_EQ(six_seen.l, (long)0x80000000u);
	EXPECT_EQ(six_seen.p, 0xbffff000u);
}

const struct pt_regs *frame_seen;
long fake_frame_call(struct pt_regs *regs)
{
	frame_seen = regs;
	regs->ax = 7;
	return 0;
}

TEST(SyscallWrapper, AFrameParameterReceivesTheFrame)
{
	struct pt_regs regs = frame_with(1, 2, 3, 4, 5, 6);
	EXPECT_EQ(syscall_invoke<fake_frame_call>(&regs), 0);
	EXPECT_EQ(frame_seen, &regs);
	EXPECT_EQ(regs.ax, 7u);
}

TEST(SyscallFrame, Layout)
{
	static_assert(sizeof(struct pt_regs) == 68);
	const struct {
		size_t offset, want;
	} rows[] = {
		{offsetof(struct pt_regs, bx), 0},	  {offsetof(struct pt_regs, bp), 20},
		{offsetof(struct pt_regs, ax), 24},	  {offsetof(struct pt_regs, fs), 36},
		{offsetof(struct pt_regs, orig_ax), 44}, {offsetof(struct pt_regs, ip), 48},
		{offsetof(struct pt_regs, flags), 56},	  {offsetof(struct pt_regs, ss), 64},
	};
	for (const auto &row : rows)
		EXPECT_EQ(row.offset, row.want);
	EXPECT_EQ(sizeof(struct pt_regs), 68u);
}

} // namespace
