// The system-call restart rules at signal delivery, with and without a handler.
#include <asm/sigframe.h>
#include <gtest/gtest.h>
#include <zantor/errno.h>

namespace {

constexpr unsigned long NR = 114;     // any call number (wait4)
constexpr unsigned long IP = 0x08048100;

struct restart_row {
	long ax;
	unsigned long orig_ax;
	bool handler;
	unsigned long sa_flags;
	long ax_after;
	unsigned long ip_after;
};

const restart_row rows[] = {
	// With a handler.
	{ -ERESTARTSYS, NR, true, 0, -EINTR, IP },
	{ -ERESTARTSYS, NR, true, SIGFRAME_SA_RESTART, (long)NR, IP - 2 },
	{ -ERESTARTNOINTR, NR, true, 0, (long)NR, IP - 2 },
	{ -ERESTARTNOHAND, NR, true, SIGFRAME_SA_RESTART, -EINTR, IP },
	{ -ERESTART_RESTARTBLOCK, NR, true, SIGFRAME_SA_RESTART, -EINTR, IP },
	{ -EAGAIN, NR, true, 0, -EAGAIN, IP },
	// Not in a system call: EAX is a user value that only looks like a restart code.
	{ -ERESTARTSYS, (unsigned long)-1, true, 0, -ERESTARTSYS, IP },
	{ -ERESTARTNOHAND, (unsigned long)-1, false, 0, -ERESTARTNOHAND, IP },
	// Without a handler.
	{ -ERESTARTSYS, NR, false, 0, (long)NR, IP - 2 },
	{ -ERESTARTNOINTR, NR, false, 0, (long)NR, IP - 2 },
	{ -ERESTARTNOHAND, NR, false, 0, (long)NR, IP - 2 },
	{ -ERESTART_RESTARTBLOCK, NR, false, 0, 0, IP - 2 },
	{ 5, NR, false, 0, 5, IP },
};

TEST(SignalRestart, Rows)
{
	for (const restart_row &r : rows) {
		struct pt_regs regs = {};
		regs.ax = (unsigned long)r.ax;
		regs.orig_ax = r.orig_ax;
		regs.ip = IP;
		if (r.handler)
			signal_restart_with_handler(&regs, r.sa_flags);
		else
			signal_restart_without_handler(&regs);
		EXPECT_EQ((long)regs.ax, r.ax_after) << "ax " << r.ax << " handler " << r.handler;
		EXPECT_EQ(regs.ip, r.ip_after) << "ax " << r.ax << " handler " << r.handler;
		EXPECT_EQ(regs.orig_ax, r.orig_ax);
	}
}

} // namespace
