// The periodic tick over fake clock-event devices: which device a CPU takes, periodic mode
// emulated on a one-shot device, late interrupts, unbinding and the timekeeping hand-over.
// The tick devices are global, so each test is one ordered flow.
#include <gtest/gtest.h>

#include <zantor/clockchips.h>
#include <zantor/errno.h>
#include <zantor/tick.h>

#include "clocks_fakes.h"
#include "core_shim.h"
#include "shim.h"

struct fake_ced {
	struct clock_event_device dev;
	std::vector<unsigned long> programmed;
	int periodic_calls;
};

static int fake_next_event(unsigned long ticks, struct clock_event_device *dev)
{
	((fake_ced *)dev)->programmed.push_back(ticks);
	return 0;
}

static int fake_periodic(struct clock_event_device *dev)
{
	((fake_ced *)dev)->periodic_calls++;
	return 0;
}

// 1 GHz devices: one tick per nanosecond, so programmed ticks read as nanoseconds.
static void make_ced(fake_ced *f, const char *name, s32 rating, u32 features,
		     const struct cpumask *mask)
{
	*f = fake_ced{};
	f->dev.name = name;
	f->dev.rating = rating;
	f->dev.features = features;
	f->dev.cpumask = mask;
	f->dev.irq = -1;
	f->dev.set_next_event = fake_next_event;
	f->dev.set_periodic = fake_periodic;
}

static fake_ced global_dev, local_dev, spare_dev;
static struct cpumask two_cpus = { { 0x3 } };

TEST(Tick, DeviceChoicePeriodicEmulationAndUnbind)
{
	time_fake_reset();
	shim_reset_cpus();
	shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
	time_fake.mono_ns = 5000000;
	struct tick_device *td = tick_cpu_device_of(0);

	// The first device: CPU 0 takes the timekeeping duty, the device ticks natively.
	make_ced(&global_dev, "global", 300, CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, &two_cpus);
	clockevents_config_and_register(&global_dev.dev, 1000000000, 1, 0x7FFFFFFF);
	EXPECT_EQ(td->event_device, &global_dev.dev);
	EXPECT_EQ(tick_timekeeping_cpu, 0);
	EXPECT_EQ(tick_next_update, 5000000);
	EXPECT_EQ(global_dev.dev.state, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(global_dev.periodic_calls, 1);

	// A lower-rated device serving only this CPU replaces the shared one and emulates
	// periodic mode: the next jiffies update is now, already past, so one period later.
	make_ced(&local_dev, "local", 100, CE_FEAT_ONESHOT, cpumask_of(0));
	clockevents_config_and_register(&local_dev.dev, 1000000000, 1, 0x7FFFFFFF);
	EXPECT_EQ(td->event_device, &local_dev.dev);
	EXPECT_EQ(global_dev.dev.state, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(global_dev.dev.event_handler, clockevents_noop_handler);
	EXPECT_EQ(local_dev.dev.state, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_EQ(local_dev.dev.next_event, 6000000);

	// An on-time interrupt: one jiffy, one timekeeping tick, the next period programmed.
	u64 j0 = get_jiffies_64();
	clocks_fake = {};
	time_fake.mono_ns = 6000000;
	local_dev.dev.event_handler(&local_dev.dev);
	EXPECT_EQ(get_jiffies_64(), j0 + 1);
	EXPECT_EQ(tick_next_update, 6000000);
	EXPECT_EQ(clocks_fake.timekeeping_ticks, 1);
	EXPECT_EQ(clocks_fake.account_ticks, 1);
	EXPECT_EQ(local_dev.dev.next_event, 7000000);
	EXPECT_EQ(local_dev.programmed.back(), 1000000u);

	// 3.5 ms late with the jiffies clock current: the missed periods are skipped, not run.
	clocks_fake = {};
	time_fake.mono_ns = 10500000;
	local_dev.dev.event_handler(&local_dev.dev);
	EXPECT_EQ(clocks_fake.timekeeping_ticks, 1);
	EXPECT_EQ(local_dev.dev.next_event, 11000000);

	// With a high-resolution clock each missed period is caught up.
	clocks_fake = {};
	clocks_fake.highres = true;
	time_fake.mono_ns = 13500000;
	local_dev.dev.event_handler(&local_dev.dev);
	EXPECT_EQ(clocks_fake.timekeeping_ticks, 3);  // 11 ms, then 12 and 13 ms caught up
	EXPECT_EQ(local_dev.dev.next_event, 14000000);

	// The released device went back to the list when it was re-offered after the swap, so
	// it can replace the unbound one; the device left alone then cannot be unbound.
	EXPECT_EQ(clockevents_unbind_device(&local_dev.dev, 0), 0);
	EXPECT_EQ(td->event_device, &global_dev.dev);
	EXPECT_EQ(global_dev.dev.state, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(clockevents_unbind_device(&global_dev.dev, 0), -EBUSY);
	// A lower-rated device on the same CPUs stays detached and leaves at once.
	make_ced(&spare_dev, "spare", 50, CE_FEAT_ONESHOT, &two_cpus);
	clockevents_config_and_register(&spare_dev.dev, 1000000000, 1, 0x7FFFFFFF);
	EXPECT_EQ(td->event_device, &global_dev.dev);
	EXPECT_EQ(spare_dev.dev.state, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(clockevents_unbind_device(&spare_dev.dev, 0), 0);

	// CPU 0 goes away: CPU 1, the lowest online one, takes the timekeeping duty.
	shim_set_cpu_masks(0x3, 0x3, 0x2, 2);
	EXPECT_EQ(tick_cpu_going_down(0), 0);
	EXPECT_EQ(tick_timekeeping_cpu, 1);
	EXPECT_EQ(td->event_device, nullptr);
	EXPECT_EQ(global_dev.dev.state, CLOCK_EVT_STATE_DETACHED);
	shim_reset_cpus();
}

TEST(Tick, OnlyTheLastCpuToFreezeSuspendsTimekeeping)
{
	shim_reset_cpus();
	shim_set_cpu_masks(0xF, 0xF, 0xF, 4);
	clocks_fake = {};
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		shim_set_cpu(cpu);
		tick_freeze_cpu();
		EXPECT_EQ(clocks_fake.tk_suspends, cpu == 3 ? 1 : 0) << cpu;
	}
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		shim_set_cpu(cpu);
		tick_thaw_cpu();
		EXPECT_EQ(clocks_fake.tk_resumes, 1) << cpu;  // the first one out resumed it
	}
	shim_reset_cpus();
}
