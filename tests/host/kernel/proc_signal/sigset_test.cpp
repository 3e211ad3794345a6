// Signal sets: the class masks, the order in which pending signals are taken, and the set
// operations the queues and calls use.
#include <gtest/gtest.h>

#include <zantor/signal.h>

namespace {

u32 mask_of(std::initializer_list<int> sigs)
{
	u32 m = 0;
	for (int s : sigs)
		m |= 1u << (s - 1);
	return m;
}

TEST(SignalClasses, MasksHoldTheirMembers)
{
	EXPECT_EQ(SIGMASK_KERNEL_ONLY, mask_of({ 9, 19 }));
	EXPECT_EQ(SIGMASK_KERNEL_ONLY, 0x40100u);
	EXPECT_EQ(SIGMASK_STOP, mask_of({ 19, 20, 21, 22 }));
	EXPECT_EQ(SIGMASK_STOP, 0x3c0000u);
	EXPECT_EQ(SIGMASK_IGNORE, mask_of({ 17, 18, 23, 28 }));
	EXPECT_EQ(SIGMASK_IGNORE, 0x8430000u);
	EXPECT_EQ(SIGMASK_COREDUMP, mask_of({ 3, 4, 5, 6, 7, 8, 11, 24, 25, 31 }));
	EXPECT_EQ(SIGMASK_COREDUMP, 0x418004fcu);
	EXPECT_EQ(SIGMASK_SYNCHRONOUS, mask_of({ 4, 5, 7, 8, 11, 31 }));
	EXPECT_EQ(SIGMASK_SYNCHRONOUS, 0x400004d8u);
}

TEST(SignalClasses, RealTimeSignalsBelongToNone)
{
	for (int sig = 32; sig <= 64; sig++) {
		EXPECT_FALSE(sig_kernel_only(sig) || sig_kernel_stop(sig) || sig_kernel_ignore(sig) ||
			     sig_kernel_coredump(sig) || sig_synchronous(sig))
			<< sig;
		EXPECT_EQ(sig_legacy(sig), false) << sig;
	}
	EXPECT_TRUE(sig_legacy(31));
	EXPECT_FALSE(sig_valid(0));
	EXPECT_FALSE(sig_valid(65));
	EXPECT_TRUE(sig_valid(64));
}

kernel_sigset_t set_of(std::initializer_list<int> sigs)
{
	kernel_sigset_t s;
	sigset_empty(&s);
	for (int sig : sigs)
		sigset_add(&s, sig);
	return s;
}

TEST(SignalOrder, TakesSynchronousFirstThenLowest)
{
	struct row {
		const char *name;
		kernel_sigset_t pending, mask;
		int first;
	} rows[] = {
		{ "SIGSEGV before an earlier SIGUSR1", set_of({ 10, 11 }), set_of({}), 11 },
		{ "SIGSEGV before SIGHUP", set_of({ 1, 11 }), set_of({}), 11 },
		{ "lowest synchronous first", set_of({ 31, 8, 4 }), set_of({}), 4 },
		{ "no synchronous: lowest", set_of({ 15, 2 }), set_of({}), 2 },
		{ "33 before 40", set_of({ 40, 33 }), set_of({}), 33 },
		{ "legacy before real time", set_of({ 33, 31 }), set_of({}), 31 },
		{ "masked synchronous skipped", set_of({ 10, 11 }), set_of({ 11 }), 10 },
		{ "word 0 masked entirely", set_of({ 10, 64 }), set_of({ 10 }), 64 },
		{ "signal 32 is bit 31", set_of({ 32 }), set_of({}), 32 },
		{ "nothing", set_of({ 5 }), set_of({ 5 }), 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(sigset_next_signal(&r.pending, &r.mask), r.first);
	}
}

TEST(SignalSets, Operations)
{
	kernel_sigset_t a = set_of({ 1, 33, 64 }), b = set_of({ 1, 2, 64 }), r;
	const kernel_sigset_t want_and = set_of({ 1, 64 }), want_or = set_of({ 1, 2, 33, 64 });
	const kernel_sigset_t want_andnot = set_of({ 33 }), want_word0 = set_of({ 1, 3 });

	EXPECT_TRUE(sigset_has(&a, 64));
	EXPECT_EQ(a.sig[1], 0x80000001ul);
	sigset_and(&r, &a, &b);
	EXPECT_TRUE(sigset_equal(&r, &want_and));
	sigset_or(&r, &a, &b);
	EXPECT_TRUE(sigset_equal(&r, &want_or));
	sigset_andnot(&r, &a, &b);
	EXPECT_TRUE(sigset_equal(&r, &want_andnot));
	EXPECT_TRUE(sigset_any_not_in(&a, &b));
	EXPECT_FALSE(sigset_any_not_in(&r, &a));
	sigset_del(&r, 33);
	EXPECT_TRUE(sigset_is_empty(&r));
	sigset_fill(&r);
	sigset_del_mask(&r, SIGMASK_KERNEL_ONLY);
	EXPECT_EQ(r.sig[0], 0xfffbfefful);
	sigset_init_word0(&r, 0x5);
	EXPECT_TRUE(sigset_equal(&r, &want_word0));
}

TEST(SigactionFlags, OnlyTheAcceptedFlagsSurvive)
{
	// A program probes support by reading a flag back: unsupported ones come back cleared.
	EXPECT_EQ((SA_PROBE_UNSUPPORTED | SAF_RESTART) & SA_ACCEPTED_MASK, SAF_RESTART);
	EXPECT_EQ(SA_LOCKED_DEFAULT & SA_ACCEPTED_MASK, 0u);
	const u32 accepted[] = { SAF_NOCLDSTOP, SAF_NOCLDWAIT, SAF_SIGINFO, SA_TAGBITS, SA_HAS_RESTORER,
				 SAF_ONSTACK, SAF_RESTART, SAF_NODEFER, SAF_RESETHAND };
	for (u32 flag : accepted)
		EXPECT_EQ(flag & SA_ACCEPTED_MASK, flag) << std::hex << flag;
	EXPECT_EQ(SA_HAS_RESTORER, 0x04000000u);
	EXPECT_EQ(SAF_RESTART, (u32)SA_RESTART);
}

} // namespace
