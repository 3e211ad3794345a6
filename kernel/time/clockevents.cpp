// Clock event devices: tick/nanosecond conversion, the device list, state changes through the
// driver's operations, and programming with the retry rule that raises a refusing device's
// minimum delta step by step.
#include <zantor/bug.h>
#include <zantor/clockchips.h>
#include <zantor/clocksource.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/math64.h>
#include <zantor/mutex.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>
#include <zantor/tick.h>
#include <zantor/time_conv.h>

static LIST_HEAD(clockevent_list);           // under clockevents_spinlock, newest first
static LIST_HEAD(clockevent_released_list);  // under clockevents_spinlock
DEFINE_RAW_SPINLOCK(clockevents_spinlock);
static DEFINE_MUTEX(clockevents_sysfs_mutex);

static constexpr u64 CE_MIN_DELTA_FIRST_RAISE_NS = 5000;
static constexpr int CE_MIN_DELTA_ATTEMPTS = 3;

static u64 clockevents_ticks_to_ns(unsigned long ticks, const struct clock_event_device *dev,
				   bool upper)
{
	u64 v = (u64)ticks << dev->shift;
	u32 mult = dev->mult;

	if (WARN_ON(!mult))
		mult = 1;
	if ((v >> dev->shift) != (u64)ticks)
		v = ~0ULL;
	// Rounding up makes the conversion back give at least ticks; a device faster than
	// 1 GHz at its upper bound would then exceed its maximum.
	if ((v + (mult - 1)) > v && !(upper && (u64)mult > (1ULL << dev->shift)))
		v += mult - 1;
	v = div_u64(v, mult);
	// Deltas under a microsecond are noise.
	return v > CE_MIN_DELTA_FLOOR_NS ? v : CE_MIN_DELTA_FLOOR_NS;
}

u64 clockevent_delta2ns(unsigned long ticks, const struct clock_event_device *dev)
{
	return clockevents_ticks_to_ns(ticks, dev, false);
}

static int __clockevents_switch_state(struct clock_event_device *dev,
				      enum clock_event_state state)
{
	if (dev->features & CE_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_shutdown ? dev->set_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CE_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_periodic ? dev->set_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CE_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->set_oneshot ? dev->set_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)dev->state))
			return -EINVAL;
		return dev->set_oneshot_stopped ? dev->set_oneshot_stopped(dev) : -ENOSYS;
	}
	return -ENOSYS;
}

int clockevents_set_state(struct clock_event_device *dev, enum clock_event_state state)
{
	int ret;

	if (dev->state == state)
		return 0;
	ret = __clockevents_switch_state(dev, state);
	if (ret)
		return ret;
	dev->state = state;
	if (state == CLOCK_EVT_STATE_ONESHOT && WARN_ON(!dev->mult))
		dev->mult = 1;
	return 0;
}

void clockevents_stop(struct clock_event_device *dev)
{
	// The state is recorded even without a shutdown operation; only a failing one keeps it.
	if (dev->state != CLOCK_EVT_STATE_SHUTDOWN &&
	    !__clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN))
		dev->state = CLOCK_EVT_STATE_SHUTDOWN;
	dev->next_event = KTIME_NEVER;
}

int clockevents_resume_tick(struct clock_event_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

// Raises the minimum delta after repeated refusals: -ETIME once it already is a whole tick.
static int clockevents_increase_min_delta(struct clock_event_device *dev)
{
	if (dev->min_delta_ns >= CE_MIN_DELTA_LIMIT_NS) {
		printk_deferred_emit(KERN_WARNING "CE: Reprogramming failure. Giving up\n");
		dev->next_event = KTIME_NEVER;
		return -ETIME;
	}
	if (dev->min_delta_ns < CE_MIN_DELTA_FIRST_RAISE_NS)
		dev->min_delta_ns = CE_MIN_DELTA_FIRST_RAISE_NS;
	else
		dev->min_delta_ns += dev->min_delta_ns >> 1;
	if (dev->min_delta_ns > CE_MIN_DELTA_LIMIT_NS)
		dev->min_delta_ns = CE_MIN_DELTA_LIMIT_NS;
	printk_deferred_emit(KERN_WARNING "CE: %s increased min_delta_ns to %llu nsec\n",
			     dev->name ? dev->name : "?", dev->min_delta_ns);
	return 0;
}

static int clockevents_program_minimum(struct clock_event_device *dev)
{
	int attempts = 0;

	for (;;) {
		dev->next_event = ktime_add_safe(ktime_get(), (ktime_t)dev->min_delta_ns);
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		unsigned long clc = (unsigned long)((dev->min_delta_ns * dev->mult) >> dev->shift);

		if (!dev->set_next_event(clc, dev))
			return 0;
		if (++attempts >= CE_MIN_DELTA_ATTEMPTS) {
			if (clockevents_increase_min_delta(dev))
				return -ETIME;
			attempts = 0;
		}
	}
}

int clockevents_program(struct clock_event_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)dev->state);

	if (dev->features & CE_FEAT_KTIME)
		return dev->set_next_expiry(expires, dev);

	s64 delta = expires - ktime_get();

	if (delta <= 0)
		return force ? clockevents_program_minimum(dev) : -ETIME;

	u64 d = (u64)delta;

	if (d > dev->max_delta_ns)
		d = dev->max_delta_ns;
	if (d < dev->min_delta_ns)
		d = dev->min_delta_ns;
	// max_delta_ns keeps d * mult inside 64 bits: it was derived from the device's tick range.
	unsigned long clc = (unsigned long)((d * dev->mult) >> dev->shift);
	int rc = dev->set_next_event(clc, dev);

	return (rc && force) ? clockevents_program_minimum(dev) : rc;
}

// clockevents_spinlock held.
static void clockevents_offer_released(void)
{
	struct clock_event_device *dev, *tmp;

	list_for_each_entry_safe(dev, tmp, &clockevent_released_list, list) {
		list_move(&dev->list, &clockevent_list);
		tick_offer_device(dev);
	}
}

void clockevents_register_device(struct clock_event_device *dev)
{
	unsigned long flags;

	dev->state = CLOCK_EVT_STATE_DETACHED;
	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}
	// A mask of every CPU the build knows, not just the possible ones.
	if (cpumask_weight(dev->cpumask) == NR_CPUS) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}

	raw_spin_lock_irqsave(&clockevents_spinlock, flags);
	list_add(&dev->list, &clockevent_list);
	tick_offer_device(dev);
	clockevents_offer_released();
	raw_spin_unlock_irqrestore(&clockevents_spinlock, flags);
}

void clockevents_set_frequency(struct clock_event_device *dev, u32 freq)
{
	u64 sec = dev->max_delta_ticks;

	if (!freq)
		return;
	sec = div_u64(sec, freq);
	if (!sec)
		sec = 1;
	else if (sec > 600 && dev->max_delta_ticks > 0xFFFFFFFFUL)
		sec = 600;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = clockevents_ticks_to_ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = clockevents_ticks_to_ns(dev->max_delta_ticks, dev, true);
}

void clockevents_config_and_register(struct clock_event_device *dev, u32 freq,
				     unsigned long min_delta, unsigned long max_delta)
{
	dev->min_delta_ticks = (u32)min_delta;
	dev->max_delta_ticks = (u32)max_delta;
	if (dev->features & CE_FEAT_ONESHOT)
		clockevents_set_frequency(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_change_frequency(struct clock_event_device *dev, u32 freq)
{
	unsigned long flags;
	int ret = 0;

	local_irq_save(flags);
	if (dev->features & CE_FEAT_ONESHOT)
		clockevents_set_frequency(dev, freq);
	if (clockevent_state_oneshot(dev)) {
		ret = clockevents_program(dev, dev->next_event, false);
	} else if (clockevent_state_periodic(dev) && !(dev->features & CE_FEAT_DUMMY)) {
		if (!(dev->features & CE_FEAT_PERIODIC))
			ret = -ENOSYS;
		else
			ret = __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	}
	local_irq_restore(flags);
	return ret;
}

void clockevents_noop_handler(struct clock_event_device *)
{
}

void clockevents_swap_device(struct clock_event_device *old, struct clock_event_device *dev)
{
	if (old) {
		// The state must go to detached before the device is offered anywhere else.
		(void)clockevents_set_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevent_released_list);
	}
	if (dev) {
		WARN_ON(!clockevent_state_detached(dev));
		clockevents_stop(dev);
	}
}

void clockevents_suspend_all(void)
{
	struct clock_event_device *dev;

	list_for_each_entry_reverse(dev, &clockevent_list, list)
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
}

void clockevents_resume_all(void)
{
	struct clock_event_device *dev;

	list_for_each_entry(dev, &clockevent_list, list)
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}

// On the target CPU, clockevents_spinlock held.
static int clockevents_replace(struct clock_event_device *ced)
{
	struct clock_event_device *dev, *newdev = nullptr;

	list_for_each_entry(dev, &clockevent_list, list) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_device_better(newdev, dev))
			continue;
		newdev = dev;
	}
	if (!newdev)
		return -EBUSY;
	// Installing moves the unbound device to the released list; it must not stay there to be
	// offered again.
	tick_install_device(newdev);
	list_del_init(&ced->list);
	return 0;
}

static int __clockevents_try_unbind(struct clock_event_device *ced, unsigned int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == tick_cpu_device_of(cpu)->event_device ? -EAGAIN : -EBUSY;
}

int clockevents_unbind_device(struct clock_event_device *ced, unsigned int cpu)
{
	unsigned long flags;
	int ret;

	// Only the owning CPU may change its tick device; with one CPU at work this is that CPU.
	mutex_lock(&clockevents_sysfs_mutex);
	raw_spin_lock_irqsave(&clockevents_spinlock, flags);
	ret = __clockevents_try_unbind(ced, cpu);
	if (ret == -EAGAIN)
		ret = clockevents_replace(ced);
	raw_spin_unlock_irqrestore(&clockevents_spinlock, flags);
	mutex_unlock(&clockevents_sysfs_mutex);
	return ret;
}

void clockevents_drop_cpu(unsigned int cpu, const struct clock_event_device *broadcast_dev)
{
	struct clock_event_device *dev, *tmp;

	list_for_each_entry_safe(dev, tmp, &clockevent_released_list, list)
		list_del_init(&dev->list);
	list_for_each_entry_safe(dev, tmp, &clockevent_list, list) {
		if (cpumask_test_cpu(cpu, dev->cpumask) && cpumask_weight(dev->cpumask) == 1 &&
		    dev != broadcast_dev) {
			WARN_ON(!clockevent_state_detached(dev));
			list_del_init(&dev->list);
		}
	}
}
