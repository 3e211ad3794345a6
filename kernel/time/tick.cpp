// The periodic tick: per-CPU tick devices, the choice between a new device and the current
// one, periodic operation (native or emulated on a one-shot device), the periodic handler that
// advances jiffies on the timekeeping CPU, and the hand-over of that duty at CPU teardown.
#include <zantor/bug.h>
#include <zantor/clockchips.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/jiffies.h>
#include <zantor/smp.h>
#include <zantor/tick.h>

// The interrupt layer's affinity calls are taken when linked in; without them a shared device
// cannot follow a CPU, which the better-device test then treats as "cannot be moved".
extern bool irq_can_set_affinity(unsigned int irq) __attribute__((weak));
extern int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask) __attribute__((weak));

static bool tick_irq_movable(int irq)
{
	return irq < 0 || (irq_can_set_affinity && irq_can_set_affinity((unsigned int)irq));
}

static struct tick_device tick_cpu_device[NR_CPUS];  // under clockevents_spinlock
int tick_timekeeping_cpu = TICK_TIMEKEEPING_UNASSIGNED;
ktime_t tick_next_update;
DEFINE_RAW_SPINLOCK(jiffies_update_lock);
seqcount_t jiffies_sequence = SEQCNT_ZERO(jiffies_sequence);
static DEFINE_RAW_SPINLOCK(tick_freeze_lock);
static unsigned int tick_freeze_depth;  // under tick_freeze_lock

struct tick_device *tick_cpu_device_of(unsigned int cpu)
{
	return &tick_cpu_device[cpu];
}

u64 get_jiffies_64(void)
{
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&jiffies_sequence);
		ret = READ_ONCE(jiffies_64);
	} while (read_seqcount_retry(&jiffies_sequence, seq));
	return ret;
}

static ktime_t tick_read_next_update(void)
{
	unsigned int seq;
	ktime_t next;

	do {
		seq = read_seqcount_begin(&jiffies_sequence);
		next = tick_next_update;
	} while (read_seqcount_retry(&jiffies_sequence, seq));
	return next;
}

static void tick_do_periodic(unsigned int cpu)
{
	if (tick_timekeeping_cpu == (int)cpu) {
		raw_spin_lock(&jiffies_update_lock);
		write_seqcount_begin(&jiffies_sequence);
		tick_next_update += TICK_NSEC;
		jiffies_advance(1);
		write_seqcount_end(&jiffies_sequence);
		raw_spin_unlock(&jiffies_update_lock);
		timekeeping_tick();
	}
	update_tick_process_times(tick_interrupted_user());
}

void tick_periodic_handler(struct clock_event_device *dev)
{
	unsigned int cpu = smp_processor_id();
	ktime_t next = dev->next_event;

	tick_do_periodic(cpu);
	// Switched to one-shot meanwhile, or a native periodic device: nothing to re-arm.
	if (dev->event_handler != tick_periodic_handler || !clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next = ktime_add_safe(next, TICK_NSEC);
		if (!clockevents_program(dev, next, false))
			return;
		// With the jiffies clocksource every catch-up tick moves the clock itself, so a
		// late device would chase it forever: skip whole periods instead.
		if (timekeeping_highres_capable())
			tick_do_periodic(cpu);
	}
}

void tick_start_periodic(struct clock_event_device *dev, bool broadcast)
{
	(void)broadcast;  // the broadcast handler arrives with the broadcast layer
	dev->event_handler = tick_periodic_handler;
	if (dev->features & CE_FEAT_DUMMY)
		return;
	if ((dev->features & CE_FEAT_PERIODIC) &&
	    !clockevents_set_state(dev, CLOCK_EVT_STATE_PERIODIC))
		return;

	ktime_t next = tick_read_next_update();

	if (clockevents_set_state(dev, CLOCK_EVT_STATE_ONESHOT))
		return;
	while (clockevents_program(dev, next, false))
		next = ktime_add_safe(next, TICK_NSEC);
}

bool tick_device_better(const struct clock_event_device *curdev,
			const struct clock_event_device *newdev)
{
	unsigned int cpu = smp_processor_id();

	if (!cpumask_test_cpu(cpu, newdev->cpumask))
		return false;
	if (!cpumask_equal(newdev->cpumask, cpumask_of(cpu))) {
		if (!tick_irq_movable(newdev->irq))
			return false;
		if (curdev && cpumask_equal(curdev->cpumask, cpumask_of(cpu)))
			return false;
	}
	if (!(newdev->features & CE_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CE_FEAT_ONESHOT))
			return false;
		if (tick_cpu_device[cpu].mode == TICKDEV_MODE_ONESHOT)
			return false;
	}
	// The dummy placeholder never replaces a real device until the broadcast layer serves
	// the CPUs it stands for.
	if (newdev->features & CE_FEAT_DUMMY)
		return false;
	return !curdev || newdev->rating > curdev->rating ||
	       !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

static void tick_attach_device(struct tick_device *td, struct clock_event_device *newdev,
			       unsigned int cpu)
{
	struct clock_event_device *olddev = td->event_device;

	if (!olddev) {
		if (tick_timekeeping_cpu == TICK_TIMEKEEPING_UNASSIGNED) {
			tick_timekeeping_cpu = (int)cpu;
			tick_next_update = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		olddev->event_handler = clockevents_noop_handler;
	}
	td->event_device = newdev;
	if (!cpumask_equal(newdev->cpumask, cpumask_of(cpu)) && newdev->irq >= 0 && irq_set_affinity)
		(void)irq_set_affinity((unsigned int)newdev->irq, cpumask_of(cpu));
	if (tick_broadcast_claims_cpu(newdev, cpu))
		return;
	// One-shot set-up belongs to the tickless layer; until then every CPU ticks periodically.
	tick_start_periodic(newdev, false);
}

void tick_offer_device(struct clock_event_device *newdev)
{
	unsigned int cpu = smp_processor_id();
	struct tick_device *td = &tick_cpu_device[cpu];
	struct clock_event_device *curdev = td->event_device;

	if (!tick_device_better(curdev, newdev)) {
		tick_broadcast_offer_device(newdev);
		return;
	}
	// Module references arrive with loadable modules; built-in devices always succeed.
	clockevents_swap_device(curdev, newdev);
	tick_attach_device(td, newdev, cpu);
	if (newdev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_install_device(struct clock_event_device *dev)
{
	unsigned int cpu = smp_processor_id();
	struct tick_device *td = &tick_cpu_device[cpu];

	clockevents_swap_device(td->event_device, dev);
	tick_attach_device(td, dev, cpu);
	if (dev->features & CE_FEAT_ONESHOT)
		tick_oneshot_notify();
}

bool tick_oneshot_possible(void)
{
	struct clock_event_device *dev = tick_cpu_device[smp_processor_id()].event_device;

	if (!dev || !(dev->features & CE_FEAT_ONESHOT))
		return false;
	// Stopping in idle needs one-shot broadcast, which is not there yet.
	return !(dev->features & CE_FEAT_STOPS_IN_IDLE);
}

void tick_check_handover(void)
{
	WARN_ONCE(tick_timekeeping_cpu == (int)smp_processor_id(),
		  "Dying CPU not properly vacated!\n");
}

static void tick_release_device(struct tick_device *td)
{
	struct clock_event_device *dev = td->event_device;

	td->mode = TICKDEV_MODE_PERIODIC;
	if (!dev)
		return;
	clockevents_swap_device(dev, nullptr);
	dev->event_handler = clockevents_noop_handler;
	td->event_device = nullptr;
}

int tick_cpu_going_down(unsigned int dead_cpu)
{
	unsigned long flags;

	if (tick_timekeeping_cpu == (int)dead_cpu)
		tick_timekeeping_cpu = (int)cpumask_first(cpu_online_mask);
	raw_spin_lock_irqsave(&clockevents_spinlock, flags);
	tick_release_device(&tick_cpu_device[dead_cpu]);
	clockevents_drop_cpu(dead_cpu, nullptr);
	raw_spin_unlock_irqrestore(&clockevents_spinlock, flags);
	return 0;
}

void tick_system_suspend(void)
{
	struct clock_event_device *dev = tick_cpu_device[smp_processor_id()].event_device;

	if (dev)
		clockevents_stop(dev);
}

static void tick_resume_this_cpu(void);

void tick_system_resume(void)
{
	tick_resume_this_cpu();
}

static void tick_resume_this_cpu(void)
{
	struct tick_device *td = &tick_cpu_device[smp_processor_id()];
	struct clock_event_device *dev = td->event_device;

	if (!dev || tick_broadcast_claims_cpu(dev, smp_processor_id()))
		return;
	(void)clockevents_resume_tick(dev);
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_start_periodic(dev, false);
}

// The suspend/resume trace event "timekeeping_freeze" and the suspending system state arrive
// with the power-management core.
void tick_freeze_cpu(void)
{
	raw_spin_lock(&tick_freeze_lock);
	tick_freeze_depth++;
	if (tick_freeze_depth == num_online_cpus())
		(void)timekeeping_enter_suspend();
	else
		tick_system_suspend();
	raw_spin_unlock(&tick_freeze_lock);
}

void tick_thaw_cpu(void)
{
	raw_spin_lock(&tick_freeze_lock);
	if (tick_freeze_depth == num_online_cpus())
		timekeeping_leave_suspend();
	else
		tick_resume_this_cpu();
	tick_freeze_depth--;
	raw_spin_unlock(&tick_freeze_lock);
}
