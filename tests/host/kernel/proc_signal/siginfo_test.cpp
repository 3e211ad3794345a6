// The signal information record: its layout, the union layout of each (signal, code) pair, and
// the copies to and from fake user memory (a guard page right after each record).
#include <gtest/gtest.h>
#include <string.h>

#include <zantor/errno.h>
#include <zantor/signal.h>

#include "shim.h"

namespace {

static_assert(sizeof(struct kernel_siginfo) == 128);
static_assert(sizeof(struct siginfo_core) == 32);
static_assert(offsetof(struct siginfo_core, si_code) == 8);
static_assert(offsetof(struct siginfo_core, kill.pid) == 12);
static_assert(offsetof(struct siginfo_core, rt.value) == 20);
static_assert(offsetof(struct siginfo_core, chld.status) == 20);
static_assert(offsetof(struct siginfo_core, chld.utime) == 24);
static_assert(offsetof(struct siginfo_core, fault.addr) == 12);
static_assert(offsetof(struct siginfo_core, fault.addr_lsb) == 16);
static_assert(offsetof(struct siginfo_core, fault.perf.data) == 16);
static_assert(offsetof(struct siginfo_core, poll.fd) == 16);
static_assert(offsetof(struct siginfo_core, sys.syscall) == 16);
static_assert(sizeof(struct sigaction_record) == 20);
static_assert(sizeof(struct old_sigaction) == 16);
static_assert(offsetof(struct old_sigaction, mask) == 4);
static_assert(offsetof(struct old_sigaction, restorer) == 12);
static_assert(sizeof(struct kernel_stack_t) == 12);
static_assert(offsetof(struct kernel_stack_t, ss_flags) == 4);

struct layout_row {
	int sig, code;
	enum siginfo_layout layout;
	bool known;
};

// Every signal with codes of its own at 1, its limit and one past it; the exceptions; the
// generic rows; the negative and kernel codes.
const layout_row layout_rows[] = {
	{ 4, 1, LAYOUT_FAULT, true },     { 4, 11, LAYOUT_FAULT, true },  { 4, 12, LAYOUT_KILL, false },
	{ 5, 1, LAYOUT_FAULT, true },     { 5, 6, LAYOUT_FAULT_PERF, true }, { 5, 7, LAYOUT_KILL, false },
	{ 7, 3, LAYOUT_FAULT, true },     { 7, 4, LAYOUT_FAULT_MCEERR, true },
	{ 7, 5, LAYOUT_FAULT_MCEERR, true }, { 7, 6, LAYOUT_POLL, false },
	{ 8, 15, LAYOUT_FAULT, true },    { 8, 16, LAYOUT_KILL, false },
	{ 11, 1, LAYOUT_FAULT, true },    { 11, 3, LAYOUT_FAULT_BNDERR, true },
	{ 11, 4, LAYOUT_FAULT_PKUERR, true }, { 11, 10, LAYOUT_FAULT, true }, { 11, 11, LAYOUT_KILL, false },
	{ 17, 1, LAYOUT_CHLD, true },     { 17, 6, LAYOUT_CHLD, true },   { 17, 7, LAYOUT_KILL, false },
	{ 29, 6, LAYOUT_POLL, true },     { 29, 7, LAYOUT_KILL, false },
	{ 31, 1, LAYOUT_SYS, true },      { 31, 2, LAYOUT_SYS, true },    { 31, 3, LAYOUT_POLL, false },
	// Signals without codes of their own: 1..6 read as poll codes, higher ones as kill.
	{ 10, 1, LAYOUT_POLL, true },     { 10, 6, LAYOUT_POLL, true },   { 10, 7, LAYOUT_KILL, false },
	{ 40, 3, LAYOUT_POLL, true },     { 10, 0x7f, LAYOUT_KILL, false },
	// User and kernel codes.
	{ 10, 0, LAYOUT_KILL, true },     { 10, 0x80, LAYOUT_KILL, true }, { 10, 0x81, LAYOUT_KILL, false },
	{ 10, -1, LAYOUT_RT, true },      { 10, -2, LAYOUT_TIMER, true }, { 10, -3, LAYOUT_RT, true },
	{ 10, -5, LAYOUT_POLL, true },    { 10, -6, LAYOUT_RT, true },    { 10, -7, LAYOUT_RT, true },
	{ 10, -8, LAYOUT_RT, false },     { 10, -60, LAYOUT_RT, true },   { 10, -59, LAYOUT_RT, false },
};

TEST(SiginfoLayout, TableOfPairs)
{
	for (const layout_row &row : layout_rows) {
		SCOPED_TRACE(testing::Message() << "sig " << row.sig << " code " << row.code);
		EXPECT_EQ(siginfo_layout_of(row.sig, row.code), row.layout);
		EXPECT_EQ(siginfo_layout_known(row.sig, row.code), row.known);
	}
}

struct user_info {
	user_info() : mem((unsigned char *)shim_user_map(128)) {}
	~user_info() { shim_user_unmap(mem); }
	user_ptr<struct kernel_siginfo> uptr() const
	{
		return user_ptr<struct kernel_siginfo>((uintptr_t)mem);
	}
	unsigned char *mem;
};

TEST(SiginfoCopy, ToUserWritesCoreAndClearsTail)
{
	user_info u;
	struct siginfo_core info = {};

	memset(u.mem, 0xaa, 128);
	info.si_signo = 10;
	info.si_code = -1;
	info.rt.pid = 42;
	info.rt.value = 0xdeadbeef;
	ASSERT_EQ(siginfo_to_user(u.uptr(), &info), 0);
	EXPECT_EQ(memcmp(u.mem, &info, 32), 0);
	for (int i = 32; i < 128; i++)
		ASSERT_EQ(u.mem[i], 0) << "byte " << i;
}

TEST(SiginfoCopy, ToUserFaultsOnBadAddress)
{
	struct siginfo_core info = {};

	EXPECT_EQ(siginfo_to_user(user_ptr<struct kernel_siginfo>(0x10), &info), -EFAULT);
	// A record whose tail runs into the guard page: the whole copy fails.
	unsigned char *mem = (unsigned char *)shim_user_map(64);
	EXPECT_EQ(siginfo_to_user(user_ptr<struct kernel_siginfo>((uintptr_t)mem), &info), -EFAULT);
	shim_user_unmap(mem);
}

TEST(SiginfoCopy, FromUserTailRules)
{
	struct row {
		const char *name;
		int sig, code;
		int tail_byte;  // -1: tail all zero
		int result;
	} rows[] = {
		{ "known pair with a tail", 10, -1, 100, 0 },
		{ "unknown pair, zero tail", 10, -9, -1, 0 },
		{ "unknown pair, non-zero tail", 10, -9, 127, -E2BIG },
		{ "unknown pair, first tail byte", 11, 11, 32, -E2BIG },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		user_info u;
		struct siginfo_core info;

		memset(u.mem, 0, 128);
		struct siginfo_core src = {};
		src.si_signo = r.sig;
		src.si_code = r.code;
		src.kill.pid = 7;
		memcpy(u.mem, &src, 32);
		if (r.tail_byte >= 0)
			u.mem[r.tail_byte] = 1;
		EXPECT_EQ(siginfo_from_user(&info, u.uptr()), r.result);
		if (!r.result) {
			EXPECT_EQ(info.kill.pid, 7);
		}
	}
}

TEST(SiginfoCopy, FromUserOverrideJudgesTheNewSignal)
{
	user_info u;
	struct siginfo_core src = {}, info;

	// Code 7 is a fault code of SIGFPE but unknown for SIGUSR1: the override decides.
	src.si_signo = 8;
	src.si_code = 7;
	memset(u.mem, 0, 128);
	memcpy(u.mem, &src, 32);
	u.mem[64] = 1;
	EXPECT_EQ(siginfo_from_user(&info, u.uptr()), 0);
	EXPECT_EQ(info.si_signo, 8);
	EXPECT_EQ(siginfo_from_user_as(&info, u.uptr(), 8), 0);
	EXPECT_EQ(siginfo_from_user_as(&info, u.uptr(), 10), -E2BIG);
	EXPECT_EQ(info.si_signo, 10);
	// The existence probe (signal 0) replaces the signal too.
	EXPECT_EQ(siginfo_from_user_as(&info, u.uptr(), 0), -E2BIG);
	EXPECT_EQ(info.si_signo, 0);
}

TEST(SiginfoCopy, FromUserFaults)
{
	struct siginfo_core info;

	EXPECT_EQ(siginfo_from_user(&info, user_ptr<const struct kernel_siginfo>(0x10)), -EFAULT);
	// A 32-byte record right before the guard page: an unknown pair's tail read faults.
	unsigned char *mem = (unsigned char *)shim_user_map(32);
	struct siginfo_core src = {};
	src.si_signo = 10;
	src.si_code = -9;
	memcpy(mem, &src, 32);
	EXPECT_EQ(siginfo_from_user(&info, user_ptr<const struct kernel_siginfo>((uintptr_t)mem)), -EFAULT);
	src.si_code = -1;
	memcpy(mem, &src, 32);
	EXPECT_EQ(siginfo_from_user(&info, user_ptr<const struct kernel_siginfo>((uintptr_t)mem)), 0);
	shim_user_unmap(mem);
}

} // namespace
