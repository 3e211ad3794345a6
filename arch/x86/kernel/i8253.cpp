// The legacy timer ports and the global tick device; the PIT's channel 0 as a clock-event device: periodic at 1,000 Hz or one-shot in PIT ticks,
// serving the boot CPU's tick while no better device exists.
#include <asm/i8253.h>
#include <asm/io.h>
#include <asm/timer.h>
#include <zantor/cpumask.h>
#include <zantor/smp.h>

DEFINE_RAW_SPINLOCK(i8253_lock);
// The global tick device: the PIT's channel 0 or the HPET's legacy channel.
struct clock_event_device *global_clock_event;

static u8 native_timer_in(u16 port) { return inb(port); }
static void native_timer_out(u8 value, u16 port) { outb(value, port); }
// A write to the unused diagnostic port gives slow ISA chips time to settle.
static void native_timer_io_delay(void) { outb(0, 0x80); }

const struct timer_port_ops native_timer_port_ops = {
	.in = native_timer_in,
	.out = native_timer_out,
	.io_delay = native_timer_io_delay,
};
const struct timer_port_ops *timer_ports = &native_timer_port_ops;

static void pit_out_p(u8 value, u16 port)
{
	timer_ports->out(value, port);
	timer_ports->io_delay();
}

static int pit_set_periodic(struct clock_event_device *)
{
	raw_spin_lock(&i8253_lock);
	// Channel 0, low then high byte, mode 2 (rate generator), binary.
	pit_out_p(0x34, PIT_MODE);
	pit_out_p(PIT_LATCH & 0xff, PIT_CH0);
	pit_out_p(PIT_LATCH >> 8, PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_set_oneshot(struct clock_event_device *)
{
	raw_spin_lock(&i8253_lock);
	// Mode 0: interrupt on terminal count; the count follows with each event.
	pit_out_p(0x38, PIT_MODE);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_next_event(unsigned long delta, struct clock_event_device *)
{
	raw_spin_lock(&i8253_lock);
	pit_out_p((u8)(delta & 0xff), PIT_CH0);
	pit_out_p((u8)(delta >> 8), PIT_CH0);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

static int pit_shutdown(struct clock_event_device *evt)
{
	if (!clockevent_state_oneshot(evt) && !clockevent_state_periodic(evt))
		return 0;
	raw_spin_lock(&i8253_lock);
	pit_out_p(0x30, PIT_MODE);
	// Some counters ignore the mode write until a count is written; a counter left in
	// mode 2 stops only with the second mode write.
	pit_out_p(0, PIT_CH0);
	pit_out_p(0, PIT_CH0);
	pit_out_p(0x30, PIT_MODE);
	raw_spin_unlock(&i8253_lock);
	return 0;
}

struct clock_event_device i8253_clockevent = {
	.set_periodic = pit_set_periodic,
	.set_shutdown = pit_shutdown,
	.name = "pit",
	.rating = 0,
	.irq = 0,
	.bound_on = -1,
};

void pit_clockevent_stop(void)
{
	(void)pit_shutdown(&i8253_clockevent);
}

bool pit_clockevent_setup(bool allow_oneshot)
{
	struct clock_event_device *evt = &i8253_clockevent;

	evt->features = CE_FEAT_PERIODIC;
	if (allow_oneshot) {
		evt->features |= CE_FEAT_ONESHOT;
		evt->set_oneshot = pit_set_oneshot;
		evt->set_next_event = pit_next_event;
	}
	evt->cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(evt, PIT_TICK_RATE, 0xf, 0x7fff);
	return true;
}
