// Sleeping on timers: the nanosleep call's checks, its restart record and hard expiry, the
// restart after an interrupted sleep, the remainder copy-out, the millisecond sleeps' loops and
// the timers' wake-ups, over fakes of the scheduler's sleeps that record what they were asked.
#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/sched.h>
#include <zantor/time.h>

#include "shim.h"
#include "sleep_internal.h"
#include "time_fakes.h"
#include "user_window.h"

namespace {

struct sleep_fake {
	// hrtimer_nanosleep_loop
	unsigned int loops;
	ktime_t soft, hard;
	unsigned int mode;
	clockid_t clockid;
	long loop_result;
	// schedule_timeout_*: each call's argument and state; the answer is the next scripted
	// value (0 after)
	std::vector<long> timeouts;
	std::vector<unsigned int> states;
	std::vector<long> answers;
	// wake_up_process
	std::vector<struct task_struct *> woken;
	// The sleeper's signal-pending flag is set once this many sleeps returned (-1: never).
	int signal_after = -1;
};

sleep_fake fake;
struct nanosleep_restart restart_record;
alignas(64) struct task_struct sleeper;

template <typename T>
user_ptr<T> up(const void *p)
{
	return user_ptr<T>((uintptr_t)p);
}

} // namespace

struct nanosleep_restart *nanosleep_restart_current(void)
{
	return &restart_record;
}

long hrtimer_nanosleep_loop(struct hrtimer_sleeper_entry *sl, unsigned int mode)
{
	fake.loops++;
	fake.soft = sl->timer.softexpires;
	fake.hard = sl->timer.node.expires;
	fake.mode = mode;
	fake.clockid = sl->timer.base->clockid;
	return fake.loop_result;
}

static long scripted_sleep(long timeout, unsigned int state)
{
	size_t i = fake.timeouts.size();

	fake.timeouts.push_back(timeout);
	fake.states.push_back(state);
	if ((int)fake.timeouts.size() == fake.signal_after)
		sleeper.thread_flags |= THREAD_SIGNAL_PENDING;
	return i < fake.answers.size() ? fake.answers[i] : 0;
}

long schedule_timeout_uninterruptible(long timeout)
{
	return scripted_sleep(timeout, STATE_UNINTERRUPTIBLE);
}

long schedule_timeout_interruptible(long timeout)
{
	return scripted_sleep(timeout, STATE_INTERRUPTIBLE);
}

bool wake_up_process(struct task_struct *task)
{
	fake.woken.push_back(task);
	return true;
}

struct task_struct *get_current(void)
{
	return &sleeper;
}

class Sleep : public UserWindowTest {
protected:
	void SetUp() override
	{
		time_fake_reset();
		shim_reset();
		hrtimers_init();
		fake = {};
		restart_record = {};
		sleeper = {};
	}
};

TEST_F(Sleep, NanosleepRefusesBadRequestsWithoutSleeping)
{
	struct row {
		s32 sec, nsec;
		long want;
	};
	const row rows[] = {
		{ 0, 1000000000, -EINVAL },
		{ 0, -1, -EINVAL },
		{ -1, 0, -EINVAL },
	};
	auto *req = map<old_timespec32>();
	for (const row &r : rows) {
		SCOPED_TRACE(r.nsec);
		*req = { r.sec, r.nsec };
		EXPECT_EQ(sys_nanosleep_time32(up<const old_timespec32>(req), user_ptr<old_timespec32>()),
			  r.want);
	}
	// The request's nanoseconds on the unmapped page.
	auto *edge = (old_timespec32 *)map<u32>();
	EXPECT_EQ(sys_nanosleep_time32(up<const old_timespec32>(edge), user_ptr<old_timespec32>()),
		  -EFAULT);
	EXPECT_EQ(fake.loops, 0u);
}

TEST_F(Sleep, NanosleepSleepsRelativeOnMonotonicWithSlack)
{
	auto *req = map<old_timespec32>();
	auto *rem = map<old_timespec32>();
	*req = { 2, 500 };
	EXPECT_EQ(sys_nanosleep_time32(up<const old_timespec32>(req), up<old_timespec32>(rem)), 0);
	EXPECT_EQ(fake.loops, 1u);
	EXPECT_EQ(fake.mode, HRTIMER_REL);
	EXPECT_EQ(fake.clockid, CLOCK_MONOTONIC);
	EXPECT_EQ(fake.soft, 2000000500LL);
	EXPECT_EQ(fake.hard, 2000000500LL + 50000);
	EXPECT_EQ(restart_record.type, NANOSLEEP_COPY_32);
	EXPECT_EQ(restart_record.rmtp, (uintptr_t)rem);

	EXPECT_EQ(sys_nanosleep_time32(up<const old_timespec32>(req), user_ptr<old_timespec32>()), 0);
	EXPECT_EQ(restart_record.type, NANOSLEEP_COPY_NONE);
}

TEST_F(Sleep, InterruptedSleepRecordsItsRestart)
{
	auto *req = map<old_timespec32>();
	*req = { 1, 0 };
	fake.loop_result = -ERESTART_RESTARTBLOCK;
	EXPECT_EQ(sys_nanosleep_time32(up<const old_timespec32>(req), user_ptr<old_timespec32>()),
		  -ERESTART_RESTARTBLOCK);
	ASSERT_NE(restart_record.fn, nullptr);
	EXPECT_EQ(restart_record.clockid, CLOCK_MONOTONIC);
	EXPECT_EQ(restart_record.expires, fake.hard);

	// The restart sleeps to the recorded absolute expiry.
	ktime_t expires = restart_record.expires;
	fake.loop_result = 0;
	EXPECT_EQ(restart_record.fn(&restart_record), 0);
	EXPECT_EQ(fake.mode, HRTIMER_ABS);
	EXPECT_EQ(fake.soft, expires);
	EXPECT_EQ(fake.hard, expires);

	// An absolute sleep is restarted by the call itself.
	fake.loop_result = -ERESTART_RESTARTBLOCK;
	EXPECT_EQ(hrtimer_nanosleep_common(5000, HRTIMER_ABS, CLOCK_REALTIME), -ERESTARTNOHAND);
}

TEST_F(Sleep, RemainderCopyOut)
{
	auto *rem32 = map<old_timespec32>();
	auto *rem64 = map<__kernel_timespec>();
	struct timespec64 left = { 7, 123 };
	struct nanosleep_restart rec = {};

	rec.type = NANOSLEEP_COPY_32;
	rec.rmtp = (uintptr_t)rem32;
	EXPECT_EQ(nanosleep_copy_remaining(&rec, &left), -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(rem32->tv_sec, 7);
	EXPECT_EQ(rem32->tv_nsec, 123);
	rec.type = NANOSLEEP_COPY_64;
	rec.rmtp = (uintptr_t)rem64;
	EXPECT_EQ(nanosleep_copy_remaining(&rec, &left), -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(rem64->tv_sec, 7);
	EXPECT_EQ(rem64->tv_nsec, 123);
	rec.rmtp = (uintptr_t)rem64 + 8;  // runs onto the unmapped page
	EXPECT_EQ(nanosleep_copy_remaining(&rec, &left), -EFAULT);
}

// msleep sleeps until schedule_timeout has used up every jiffy, however often it is woken.
TEST_F(Sleep, MsleepLoopsUntilNothingIsLeft)
{
	fake.answers = { 12, 3 };
	msleep(20);
	EXPECT_EQ(fake.timeouts, (std::vector<long>{ 20, 12, 3 }));

	EXPECT_EQ(fake.states, (std::vector<unsigned int>(3, STATE_UNINTERRUPTIBLE)));

	fake = {};
	msleep(0);
	EXPECT_TRUE(fake.timeouts.empty());
	EXPECT_EQ(msleep_interruptible(0), 0u);
	EXPECT_EQ(msleep_interruptible(5), 0u);
	EXPECT_EQ(fake.timeouts, (std::vector<long>{ 5 }));
	EXPECT_EQ(fake.states, (std::vector<unsigned int>{ STATE_INTERRUPTIBLE }));
}

// A pending signal ends msleep_interruptible with the milliseconds left, whether it was there
// before the first sleep or arrived during one.
TEST_F(Sleep, MsleepInterruptibleStopsForASignal)
{
	sleeper.thread_flags = THREAD_SIGNAL_PENDING;
	EXPECT_EQ(msleep_interruptible(10), 10u);
	EXPECT_TRUE(fake.timeouts.empty());

	sleeper.thread_flags = 0;
	fake.answers = { 7, 3 };
	fake.signal_after = 1;
	EXPECT_EQ(msleep_interruptible(10), 7u);
	EXPECT_EQ(fake.timeouts, (std::vector<long>{ 10 }));
}

// The timer callbacks of both sleeps clear the sleeper's task word, then wake that task.
TEST_F(Sleep, TimerCallbacksClearTheTaskWordAndWake)
{
	struct sleep_timer_record rec = {};
	rec.task = &sleeper;
	sleep_timer_wake(&rec.timer);
	EXPECT_EQ(rec.task, nullptr);

	struct hrtimer_sleeper_entry sl = {};
	sl.task = &sleeper;
	EXPECT_EQ(hrtimer_sleeper_wake(&sl.timer), HRTIMER_NORESTART);
	EXPECT_EQ(sl.task, nullptr);
	EXPECT_EQ(fake.woken, (std::vector<struct task_struct *>{ &sleeper, &sleeper }));
}
