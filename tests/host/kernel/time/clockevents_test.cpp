// Clock event devices on fake hardware: tick/ns conversion, state changes, programming with
// clamping and the minimum-delta retry rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zantor/clockchips.h>
#include <zantor/errno.h>

#include "clocks_fakes.h"
#include "shim.h"

struct fake_ced {
	struct clock_event_device dev;
	std::vector<unsigned long> programmed;  // ticks passed to set_next_event
	std::vector<u64> min_at_call;           // min_delta_ns at each call
	int answer;                             // set_next_event's result
	int periodic_calls, oneshot_calls, shutdown_calls;
};

static fake_ced *owner(struct clock_event_device *dev)
{
	return (fake_ced *)dev;
}

static int fake_next_event(unsigned long ticks, struct clock_event_device *dev)
{
	owner(dev)->programmed.push_back(ticks);
	owner(dev)->min_at_call.push_back(dev->min_delta_ns);
	return owner(dev)->answer;
}

static int fake_periodic(struct clock_event_device *dev)
{
	owner(dev)->periodic_calls++;
	return 0;
}

static int fake_oneshot(struct clock_event_device *dev)
{
	owner(dev)->oneshot_calls++;
	return 0;
}

static int fake_shutdown(struct clock_event_device *dev)
{
	owner(dev)->shutdown_calls++;
	return 0;
}

// A 100 MHz one-shot device with deltas 2..0xFFFFFFFF ticks, in one-shot state.
static void make_ced(fake_ced *f, u32 features = CE_FEAT_ONESHOT)
{
	*f = fake_ced{};
	f->dev.name = "fake";
	f->dev.features = features;
	f->dev.set_next_event = fake_next_event;
	f->dev.set_periodic = fake_periodic;
	f->dev.set_oneshot = fake_oneshot;
	f->dev.set_shutdown = fake_shutdown;
	f->dev.min_delta_ticks = 2;
	f->dev.max_delta_ticks = 0xFFFFFFFF;
	clockevents_set_frequency(&f->dev, 100000000);
	f->dev.state = CLOCK_EVT_STATE_ONESHOT;
}

class ClockEvents : public ::testing::Test {
protected:
	fake_ced f;
	void SetUp() override
	{
		time_fake_reset();
		time_fake.mono_ns = 1000000000;
		shim_printk_clear();
		make_ced(&f);
	}
};

TEST_F(ClockEvents, LimitsOfA100MHzDevice)
{
	// 2 ticks are 20 ns, raised to the one-microsecond floor; the top is 2^32 ticks of 10 ns.
	EXPECT_EQ(f.dev.min_delta_ns, 1000u);
	EXPECT_NEAR((double)f.dev.max_delta_ns, 42949672950.0, 1000.0);
	// The conversion was computed for the 42 seconds the device can span.
	EXPECT_LE(f.dev.max_delta_ns * f.dev.mult >> f.dev.shift, 0xFFFFFFFFULL);
	EXPECT_EQ(clockevent_delta2ns(100000, &f.dev), 1000000u);
}

TEST_F(ClockEvents, ProgrammingClampsToTheDeviceRange)
{
	struct row {
		s64 ahead_ns;
		unsigned long ticks;
	};
	const row rows[] = {
		{ 10, 100 },                      // below the minimum: min_delta_ns (1000 ns)
		{ 1000000, 100000 },              // one tick of 1 ms
		{ 100LL * 1000000000, 0xFFFFFFFF },  // beyond the maximum: the maximum
	};
	for (const row &r : rows) {
		f.programmed.clear();
		ASSERT_EQ(clockevents_program(&f.dev, time_fake.mono_ns + r.ahead_ns, false), 0);
		ASSERT_EQ(f.programmed.size(), 1u);
		EXPECT_NEAR((double)f.programmed[0], (double)r.ticks, 1.0) << r.ahead_ns;
		EXPECT_EQ(f.dev.next_event, time_fake.mono_ns + r.ahead_ns);
	}
}

TEST_F(ClockEvents, PastExpiryNeedsForce)
{
	EXPECT_EQ(clockevents_program(&f.dev, time_fake.mono_ns - 1, false), -ETIME);
	EXPECT_TRUE(f.programmed.empty());
	EXPECT_EQ(clockevents_program(&f.dev, time_fake.mono_ns, true), 0);
	ASSERT_EQ(f.programmed.size(), 1u);
	EXPECT_EQ(f.programmed[0], 100u);
	EXPECT_EQ(f.dev.next_event, time_fake.mono_ns + 1000);
	EXPECT_EQ(f.dev.retries, 1u);
}

TEST_F(ClockEvents, ShutDownDeviceOnlyRecordsTheExpiry)
{
	f.dev.state = CLOCK_EVT_STATE_SHUTDOWN;
	EXPECT_EQ(clockevents_program(&f.dev, time_fake.mono_ns + 5000, false), 0);
	EXPECT_EQ(f.dev.next_event, time_fake.mono_ns + 5000);
	EXPECT_TRUE(f.programmed.empty());
}

TEST_F(ClockEvents, RefusingDeviceRaisesItsMinimumThenGivesUp)
{
	f.answer = -EIO;
	EXPECT_EQ(clockevents_program(&f.dev, time_fake.mono_ns + 2000, true), -ETIME);
	EXPECT_EQ(f.dev.next_event, KTIME_NEVER);

	// The first call is the plain attempt; then three attempts per minimum.
	std::vector<u64> mins(f.min_at_call.begin() + 1, f.min_at_call.end());
	ASSERT_EQ(mins.size() % 3, 0u);
	std::vector<u64> steps;
	for (size_t i = 0; i < mins.size(); i += 3) {
		EXPECT_EQ(mins[i], mins[i + 1]);
		EXPECT_EQ(mins[i], mins[i + 2]);
		steps.push_back(mins[i]);
	}
	std::vector<u64> want = { 1000, 5000 };
	while (want.back() < 1000000)
		want.push_back(std::min<u64>(want.back() + want.back() / 2, 1000000));
	EXPECT_EQ(steps, want);
	EXPECT_EQ(steps[2], 7500u);
	EXPECT_EQ(steps[3], 11250u);

	const std::string &log = shim_printk_text();
	EXPECT_NE(log.find("CE: fake increased min_delta_ns to 5000 nsec\n"), std::string::npos);
	EXPECT_NE(log.find("CE: fake increased min_delta_ns to 1000000 nsec\n"), std::string::npos);
	EXPECT_NE(log.find("CE: Reprogramming failure. Giving up\n"), std::string::npos);
}

TEST_F(ClockEvents, RefusalWithoutForceIsReturned)
{
	f.answer = -EIO;
	EXPECT_EQ(clockevents_program(&f.dev, time_fake.mono_ns + 2000, false), -EIO);
	EXPECT_EQ(f.programmed.size(), 1u);
	EXPECT_EQ(f.dev.min_delta_ns, 1000u);
}

TEST_F(ClockEvents, StateChangesFollowTheFeatures)
{
	struct row {
		u32 features;
		enum clock_event_state from, to;
		int ret;
		enum clock_event_state after;
	};
	const row rows[] = {
		{ CE_FEAT_ONESHOT, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_PERIODIC, -ENOSYS,
		  CLOCK_EVT_STATE_SHUTDOWN },
		{ CE_FEAT_PERIODIC, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_ONESHOT, -ENOSYS,
		  CLOCK_EVT_STATE_SHUTDOWN },
		{ CE_FEAT_PERIODIC, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_PERIODIC, 0,
		  CLOCK_EVT_STATE_PERIODIC },
		// One-shot stopped only from one-shot; this device has no stop operation.
		{ CE_FEAT_PERIODIC, CLOCK_EVT_STATE_PERIODIC, CLOCK_EVT_STATE_ONESHOT_STOPPED, -EINVAL,
		  CLOCK_EVT_STATE_PERIODIC },
		{ CE_FEAT_ONESHOT, CLOCK_EVT_STATE_ONESHOT, CLOCK_EVT_STATE_ONESHOT_STOPPED, -ENOSYS,
		  CLOCK_EVT_STATE_ONESHOT },
		// A placeholder only records the state.
		{ CE_FEAT_DUMMY, CLOCK_EVT_STATE_SHUTDOWN, CLOCK_EVT_STATE_PERIODIC, 0,
		  CLOCK_EVT_STATE_PERIODIC },
	};
	for (const row &r : rows) {
		make_ced(&f, r.features);
		f.dev.state = r.from;
		EXPECT_EQ(clockevents_set_state(&f.dev, r.to), r.ret) << r.features << " " << r.to;
		EXPECT_EQ(f.dev.state, r.after) << r.features << " " << r.to;
	}
	EXPECT_EQ(f.periodic_calls, 0);  // the dummy never reached the driver
}

TEST_F(ClockEvents, StopRecordsShutdownWithoutAnOperation)
{
	f.dev.set_shutdown = nullptr;
	f.dev.next_event = 5;
	clockevents_stop(&f.dev);
	EXPECT_EQ(f.dev.state, CLOCK_EVT_STATE_SHUTDOWN);
	EXPECT_EQ(f.dev.next_event, KTIME_NEVER);
}
