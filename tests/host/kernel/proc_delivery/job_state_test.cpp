// Job-control bookkeeping: which stop and trap requests a thread accepts, what clearing them
// takes along, and how the group's stop count turns into one completed stop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>

namespace {

// A thread group of n threads; only the fields the bookkeeping reads are meaningful.
struct group_fixture {
	struct signal_record *sigrec;
	struct task_struct *threads[3];
	int n;

	explicit group_fixture(int count) : n(count)
	{
		sigrec = (struct signal_record *)calloc(1, sizeof(*sigrec));
		for (int i = 0; i < n; i++) {
			threads[i] = (struct task_struct *)calloc(1, sizeof(struct task_struct));
			threads[i]->signal_rec = sigrec;
		}
	}
	~group_fixture()
	{
		for (int i = 0; i < n; i++)
			free(threads[i]);
		free(sigrec);
	}
	// What starting a group stop for sig does to every thread that accepts it.
	void start_stop(int sig)
	{
		sigrec->group_stop_count = 0;
		for (int i = 0; i < n; i++)
			if (job_state_set_pending(threads[i], (u32)sig | JS_STOP_PENDING | JS_STOP_CONSUME))
				sigrec->group_stop_count++;
	}
};

TEST(JobState, SetPendingReplacesTheStopSignal)
{
	group_fixture g(1);
	struct task_struct *t = g.threads[0];

	EXPECT_TRUE(job_state_set_pending(t, SIGTSTP | JS_STOP_PENDING));
	EXPECT_EQ(t->job_state, (u32)SIGTSTP | JS_STOP_PENDING);
	EXPECT_TRUE(job_state_set_pending(t, SIGSTOP | JS_STOP_CONSUME));
	EXPECT_EQ(t->job_state, (u32)SIGSTOP | JS_STOP_PENDING | JS_STOP_CONSUME);
	EXPECT_TRUE(job_state_set_pending(t, JS_TRAP_STOP));
	EXPECT_EQ(t->job_state & JS_STOP_SIGNAL, (u32)SIGSTOP);
}

TEST(JobState, DyingThreadsRefuse)
{
	group_fixture g(2);

	sigset_add(&g.threads[0]->private_pending.set, SIGKILL);
	g.threads[1]->task_flags |= TF_EXITING;
	for (int i = 0; i < 2; i++) {
		EXPECT_FALSE(job_state_set_pending(g.threads[i], SIGSTOP | JS_STOP_PENDING));
		EXPECT_EQ(g.threads[i]->job_state, 0u);
	}
}

TEST(JobState, ClearTakesConsumeDequeuedAndTrapping)
{
	group_fixture g(1);
	struct task_struct *t = g.threads[0];

	t->job_state = SIGSTOP | JS_STOP_PENDING | JS_STOP_CONSUME | JS_STOP_DEQUEUED | JS_TRAPPING |
		       JS_STOPPED;
	job_state_clear_pending(t, JS_STOP_PENDING);
	EXPECT_EQ(t->job_state, (u32)SIGSTOP | JS_STOPPED);

	// Trapping stays while another request remains.
	t->job_state = JS_STOP_PENDING | JS_TRAP_STOP | JS_TRAPPING;
	job_state_clear_pending(t, JS_STOP_PENDING);
	EXPECT_EQ(t->job_state, JS_TRAP_STOP | JS_TRAPPING);
	// Only request bits are cleared.
	job_state_clear_pending(t, JS_TRAP_STOP | JS_STOPPED | JS_TRACED);
	EXPECT_EQ(t->job_state, 0u);
}

TEST(GroupStop, LastCountedParticipantCompletesOnce)
{
	group_fixture g(3);

	g.sigrec->group_flags = SR_NOTIFY_CONTINUED | SR_STOP_CONTINUED | SR_UNKILLABLE;
	g.start_stop(SIGSTOP);
	ASSERT_EQ(g.sigrec->group_stop_count, 3);
	EXPECT_FALSE(group_stop_participate(g.threads[1]));
	EXPECT_FALSE(group_stop_participate(g.threads[0]));
	EXPECT_EQ(g.sigrec->group_stop_count, 1);
	EXPECT_EQ(g.sigrec->group_flags & SR_STOP_STOPPED, 0u);
	EXPECT_TRUE(group_stop_participate(g.threads[2]));
	EXPECT_EQ(g.sigrec->group_stop_count, 0);
	// Stopped, the continue and notify bits gone, other bits kept.
	EXPECT_EQ(g.sigrec->group_flags, SR_STOP_STOPPED | SR_UNKILLABLE);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(g.threads[i]->job_state & (JS_STOP_PENDING | JS_STOP_CONSUME), 0u);
	// A second pass (nothing consumed any more) reports nothing.
	EXPECT_FALSE(group_stop_participate(g.threads[2]));
	EXPECT_EQ(g.sigrec->group_stop_count, 0);
}

TEST(GroupStop, DyingThreadIsNotCounted)
{
	group_fixture g(3);

	sigset_add(&g.threads[2]->private_pending.set, SIGKILL);
	g.start_stop(SIGTSTP);
	ASSERT_EQ(g.sigrec->group_stop_count, 2);
	EXPECT_FALSE(group_stop_participate(g.threads[0]));
	EXPECT_TRUE(group_stop_participate(g.threads[1]));
	EXPECT_EQ(g.sigrec->group_flags & SR_STOP_STOPPED, SR_STOP_STOPPED);
}

TEST(GroupStop, UncountedJoinerDoesNotComplete)
{
	group_fixture g(1);
	struct task_struct *t = g.threads[0];

	// Asked to stop without being counted (a group already stopped): nothing completes.
	EXPECT_TRUE(job_state_set_pending(t, SIGSTOP | JS_STOP_PENDING));
	g.sigrec->group_flags = SR_STOP_STOPPED;
	EXPECT_FALSE(group_stop_participate(t));
	EXPECT_EQ(t->job_state & JS_STOP_PENDING, 0u);
	EXPECT_EQ(g.sigrec->group_flags, SR_STOP_STOPPED);
}

} // namespace
