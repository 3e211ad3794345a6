// TSC frequency by measurement: the quick PIT calibration (channel 2's count read back) and
// the reference calibration against the HPET or the PM timer with PIT channel 2 alongside.
// Both poll the hardware, so they work before any interrupt is delivered.
#define pr_fmt(fmt) "tsc: " fmt

#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/msr.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/div64.h>
#include <zantor/irqflags.h>
#include <zantor/kernel.h>
#include <zantor/math64.h>
#include <zantor/printk.h>

// 50 ms of PIT ticks in units of the high byte: 50 x 1,193,182 / 1000 / 256.
constexpr unsigned int QUICK_PIT_ITERATIONS = 233;
constexpr u32 PMTMR_TICKS_PER_SEC = 3579545;

static u8 pit_in(u16 port) { return timer_ports->in(port); }
static void pit_out(u8 value, u16 port) { timer_ports->out(value, port); }

// Channel 2 gate high, speaker off.
static void pit_ch2_gate_on(void)
{
	pit_out((u8)((pit_in(PIT_GATE_PORT) & ~0x02) | 0x01), PIT_GATE_PORT);
}

// Reads both count bytes of channel 2; true when the high byte is val.
static bool pit_msb_is(u8 val)
{
	(void)pit_in(PIT_CH2);
	return pit_in(PIT_CH2) == val;
}

// Waits while the high byte reads val. True when it did so more than 5 times; *tscp is the
// TSC of the last matching read and *deltap the uncertainty (now minus the read before it).
static bool pit_msb_wait(u8 val, u64 *tscp, u64 *deltap)
{
	u64 tsc = 0, prev_tsc = 0;
	int count;

	for (count = 0; count < 50000; count++) {
		if (!pit_msb_is(val))
			break;
		prev_tsc = tsc;
		tsc = rdtsc_read();
	}
	*deltap = rdtsc_read() - prev_tsc;
	*tscp = tsc;
	return count > 5;
}

unsigned long pit_quick_calibrate(void)
{
	u64 tsc, delta = 0, d1, d2;
	unsigned int i;

	if (!pic_is_present())
		return 0;
	pit_ch2_gate_on();
	// Channel 2, mode 0 (count down once), binary, from 0xFFFF.
	pit_out(0xb0, PIT_MODE);
	pit_out(0xff, PIT_CH2);
	pit_out(0xff, PIT_CH2);
	// The first read after programming can return the old count.
	(void)pit_msb_is(0);

	if (pit_msb_wait(0xff, &tsc, &d1)) {
		for (i = 1; i <= QUICK_PIT_ITERATIONS; i++) {
			if (!pit_msb_wait((u8)(0xff - i), &delta, &d2))
				break;
			delta -= tsc;
			// Hopeless from the start: even the full 50 ms would not reach 500 ppm.
			if (i == 1 && d1 + d2 >= (delta * QUICK_PIT_ITERATIONS) >> 11)
				break;
			if (d1 + d2 >= delta >> 11)
				continue;
			// The next step must still be ahead, or the PIT moved under us.
			if (!pit_msb_is((u8)(0xfe - i)))
				break;
			delta = div_u64(delta * PIT_TICK_RATE, i * 256 * 1000);
			pr_info("Fast TSC calibration using PIT\n");
			return (unsigned long)delta;
		}
	}
	pr_info("Fast TSC calibration failed\n");
	return 0;
}

unsigned long pit_tsc_measure(u32 latch, unsigned long ms, int loopmin)
{
	if (!pic_is_present()) {
		// Take the time the PIT loop would have taken.
		for (int i = 0; i < 5; i++)
			udelay(10000);
		return ULONG_MAX;
	}
	pit_ch2_gate_on();
	pit_out(0xb0, PIT_MODE);
	pit_out((u8)(latch & 0xff), PIT_CH2);
	pit_out((u8)(latch >> 8), PIT_CH2);

	u64 t1 = rdtsc_read(), t2 = t1, prev = t1;
	u64 step_min = ~0ULL, step_max = 0;
	int loops = 0;
	while (!(pit_in(PIT_GATE_PORT) & PIT_GATE_TERMINAL_COUNT)) {
		t2 = rdtsc_read();
		u64 step = t2 - prev;
		prev = t2;
		if (step < step_min)
			step_min = step;
		if (step > step_max)
			step_max = step;
		loops++;
	}
	// Too few loops, or one read took far longer than the rest (an SMI or a virtual CPU
	// descheduled): the measurement is disturbed.
	if (loops < loopmin || step_max > 10 * step_min)
		return ULONG_MAX;
	return (unsigned long)div_u64(t2 - t1, (u32)ms);
}

u32 pmtmr_read_raw(void)
{
	// No PM timer driver yet: the reference reads 0, which the calibration takes as absent.
	return 0;
}

u64 tsc_reference_read(bool hpet)
{
	return hpet ? hpet_readl(HPET_COUNTER) : pmtmr_read_raw();
}

// {TSC, reference, TSC} until the two TSC reads lie close together.
u64 tsc_read_with_reference(u64 *ref, bool hpet)
{
	u64 thresh = tsc_khz ? tsc_khz >> 5 : 0x20000;

	for (int i = 0; i < 5; i++) {
		u64 t1 = rdtsc_read();
		*ref = tsc_reference_read(hpet);
		u64 t2 = rdtsc_read();
		if (t2 - t1 < thresh)
			return t2;
	}
	return TSC_REF_INVALID;
}

// kHz from a TSC delta (already times 10^6) over a reference interval; ULONG_MAX when the
// interval is empty.
unsigned long tsc_khz_from_reference(u64 deltatsc, u64 ref1, u64 ref2, bool hpet)
{
	u64 ns;

	if (hpet) {
		if (ref2 < ref1)
			ref2 += 0x100000000ULL;
		ns = div_u64((ref2 - ref1) * hpet_readl(HPET_PERIOD), 1000000);
	} else {
		if (!ref1 && !ref2)
			return ULONG_MAX;
		if (ref2 < ref1)
			ref2 += 0x1000000;
		ns = div_u64((ref2 - ref1) * 1000000000ULL, PMTMR_TICKS_PER_SEC);
	}
	if (!ns)
		return ULONG_MAX;
	u64 khz = div64_u64(deltatsc, ns);
	return khz >= ULONG_MAX ? ULONG_MAX : (unsigned long)khz;
}

unsigned long pit_reference_calibrate(void)
{
	bool hpet = is_hpet_enabled();
	unsigned long pit_min = ULONG_MAX, ref_min = ULONG_MAX;
	u32 latch = 11931;
	unsigned long ms = 10;
	int loopmin = 1000;
	u64 ref1 = 0, ref2 = 0;

	for (int i = 0; i < 3; i++) {
		unsigned long flags;
		local_irq_save(flags);
		u64 tsc1 = tsc_read_with_reference(&ref1, hpet);
		unsigned long pit_khz = pit_tsc_measure(latch, ms, loopmin);
		u64 tsc2 = tsc_read_with_reference(&ref2, hpet);
		local_irq_restore(flags);

		if (pit_khz < pit_min)
			pit_min = pit_khz;

		if (ref1 != ref2 && tsc1 != TSC_REF_INVALID && tsc2 != TSC_REF_INVALID) {
			unsigned long ref_khz = tsc_khz_from_reference((tsc2 - tsc1) * 1000000, ref1, ref2, hpet);
			if (ref_khz < ref_min)
				ref_min = ref_khz;
			// A zero reference result cannot be compared with anything.
			if (ref_min && ref_min != ULONG_MAX) {
				u64 ratio = div64_u64((u64)pit_min * 100, ref_min);
				if (ratio >= 90 && ratio <= 110) {
					pr_info("PIT calibration matches %s. %d loops\n",
						hpet ? "HPET" : "PMTIMER", i + 1);
					return ref_min;
				}
			}
		}
		// Two rounds without any PIT value: try the longer measurement.
		if (i == 1 && pit_min == ULONG_MAX) {
			latch = 59659;
			ms = 50;
			loopmin = 5000;
		}
	}

	if (pit_min == ULONG_MAX) {
		pr_warn("Unable to calibrate against PIT\n");
		if (!hpet && !ref1 && !ref2) {
			pr_notice("No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (ref_min == ULONG_MAX) {
			pr_warn("HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("using %s reference calibration\n", hpet ? "HPET" : "PMTIMER");
		return ref_min;
	}
	if (!hpet && !ref1 && !ref2) {
		pr_info("Using PIT calibration value\n");
		return pit_min;
	}
	if (ref_min == ULONG_MAX) {
		pr_warn("HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return pit_min;
	}
	pr_warn("PIT calibration deviates from %s: %lu %lu\n", hpet ? "HPET" : "PMTIMER", pit_min,
		ref_min);
	pr_info("Using PIT calibration value\n");
	return pit_min;
}
