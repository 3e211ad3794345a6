// Argument rules of the signal calls that need no task: set sizes, forged codes, the legacy
// mask word, the timed wait's time-out, and the alternate-stack decisions.
#include <gtest/gtest.h>

#include <zantor/errno.h>

#include "../../../../kernel/signal_checks.h"

namespace {

TEST(SignalChecks, SetSizeAndForgedCodes)
{
	EXPECT_TRUE(sigsetsize_ok(8));
	EXPECT_FALSE(sigsetsize_ok(4));
	EXPECT_FALSE(sigsetsize_ok(16));
	// A queued record may carry user codes other than tkill's; kernel codes never.
	EXPECT_TRUE(sigqueue_code_forged(0));
	EXPECT_TRUE(sigqueue_code_forged(0x80));
	EXPECT_TRUE(sigqueue_code_forged(SI_FROM_TKILL));
	EXPECT_FALSE(sigqueue_code_forged(-1));
	EXPECT_FALSE(sigqueue_code_forged(-60));
}

TEST(SignalChecks, LegacyMaskWord)
{
	struct row {
		int how;
		unsigned long before, set, after;
		bool ok;
	} rows[] = {
		{ 0, 0x1, 0x6, 0x7, true },
		{ 1, 0x7, 0x6, 0x1, true },
		{ 2, 0x7, 0x8, 0x8, true },
		{ 3, 0x7, 0x8, 0x7, false },
		{ -1, 0x7, 0x8, 0x7, false },
	};
	for (const row &r : rows) {
		unsigned long word = r.before;
		EXPECT_EQ(sigprocmask_word_apply(r.how, &word, r.set), r.ok) << "how " << r.how;
		EXPECT_EQ(word, r.after) << "how " << r.how;
	}
}

TEST(SignalChecks, TimedWaitTimeout)
{
	struct row {
		s64 sec;
		long nsec;
		int result;
		ktime_t ns;
	} rows[] = {
		{ 0, 0, 0, 0 },
		{ 1, 500, 0, 1000000500LL },
		{ 0, 999999999, 0, 999999999LL },
		{ 0, 1000000000, -EINVAL, 0 },
		{ 0, -1, -EINVAL, 0 },
		{ -1, 0, -EINVAL, 0 },
		{ 9223372035LL, 0, 0, 9223372035000000000LL },
		{ 9223372036LL, 0, 0, SIGTIMEDWAIT_NO_LIMIT },
		{ 0x7fffffffffffffffLL, 5, 0, SIGTIMEDWAIT_NO_LIMIT },
	};
	for (const row &r : rows) {
		ktime_t out = -1;
		EXPECT_EQ(sigtimedwait_timeout_ns(r.sec, r.nsec, &out), r.result) << r.sec << "." << r.nsec;
		if (!r.result) {
			EXPECT_EQ(out, r.ns) << r.sec << "." << r.nsec;
		}
	}
}

TEST(AltStack, InUseAndReport)
{
	struct altstack_state cur = { 0x10000, 0x4000, 0 };
	struct kernel_stack_t oss;

	EXPECT_FALSE(altstack_state_in_use(&cur, 0x10000));  // at the base: below the stack
	EXPECT_TRUE(altstack_state_in_use(&cur, 0x10001));
	EXPECT_TRUE(altstack_state_in_use(&cur, 0x14000));
	EXPECT_FALSE(altstack_state_in_use(&cur, 0x14001));
	altstack_report(&cur, 0x12000, &oss);
	EXPECT_EQ(oss.ss_sp, 0x10000ul);
	EXPECT_EQ(oss.ss_size, 0x4000ul);
	EXPECT_EQ(oss.ss_flags, SS_ONSTACK_FLAG);
	altstack_report(&cur, 0x20000, &oss);
	EXPECT_EQ(oss.ss_flags, 0);

	struct altstack_state disarmed = { 0x10000, 0x4000, SS_DISARM_ON_USE };
	EXPECT_FALSE(altstack_state_in_use(&disarmed, 0x12000));
	altstack_report(&disarmed, 0x12000, &oss);
	EXPECT_EQ((u32)oss.ss_flags, SS_DISARM_ON_USE);

	struct altstack_state none = { 0, 0, 0 };
	altstack_report(&none, 0x12000, &oss);
	EXPECT_EQ(oss.ss_flags, SS_DISABLE_FLAG);
}

struct kernel_stack_t stk(unsigned long sp, unsigned long size, u32 flags)
{
	return { sp, (int)flags, size };
}

TEST(AltStack, ChangeRules)
{
	const struct altstack_state off = { 0, 0, SS_DISABLE_FLAG };
	const struct altstack_state on = { 0x10000, 0x4000, 0 };
	struct row {
		const char *name;
		struct altstack_state cur;
		struct kernel_stack_t ss;
		unsigned long sp;
		int result;
		struct altstack_state next;
	} rows[] = {
		{ "install", off, stk(0x20000, 0x2000, 0), 0x80000, 0, { 0x20000, 0x2000, 0 } },
		{ "minimum size", off, stk(0x20000, 2048, 0), 0x80000, 0, { 0x20000, 2048, 0 } },
		{ "size 2047", off, stk(0x20000, 2047, 0), 0x80000, -ENOMEM, {} },
		{ "mode 3", off, stk(0x20000, 0x2000, 3), 0x80000, -EINVAL, {} },
		{ "mode 4", off, stk(0x20000, 0x2000, 4), 0x80000, -EINVAL, {} },
		{ "SS_ONSTACK mode accepted", off, stk(0x20000, 0x2000, SS_ONSTACK_FLAG), 0x80000, 0,
		  { 0x20000, 0x2000, SS_ONSTACK_FLAG } },
		{ "disarm kept", off, stk(0x20000, 0x2000, SS_DISARM_ON_USE), 0x80000, 0,
		  { 0x20000, 0x2000, SS_DISARM_ON_USE } },
		{ "disable clears address and size", on, stk(0x30000, 10, SS_DISABLE_FLAG), 0x80000, 0,
		  { 0, 0, SS_DISABLE_FLAG } },
		{ "change while on it", on, stk(0x20000, 0x2000, 0), 0x12000, -EPERM, {} },
		{ "bad mode while on it", on, stk(0x20000, 0x2000, 3), 0x12000, -EPERM, {} },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		struct altstack_state next = {};
		EXPECT_EQ(altstack_change(&r.cur, &r.ss, r.sp, MINSIGSTKSZ_BYTES, &next), r.result);
		if (!r.result) {
			EXPECT_TRUE(altstack_same(&next, &r.next))
				<< std::hex << next.sp << " " << next.size << " " << next.flags;
		}
	}
}

} // namespace
