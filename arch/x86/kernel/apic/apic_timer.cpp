// The local APIC timer: each CPU's clock-event device (the divided bus-clock counter or the
// TSC-deadline register), its boot-time calibration against the TSC, the PM timer and the
// tick, the per-CPU registration and the timer interrupt.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/clockchips.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/tick.h>

const struct lapic_timer_hw_ops *lapic_timer_hw;

static u32 driver_read(u32 reg) { return apic_read(reg); }
static void driver_write(u32 reg, u32 value) { apic_write(reg, value); }
static void driver_eoi(void) { apic_eoi(); }
static void driver_send_ipi_mask(const struct cpumask *mask, unsigned int vector)
{
	apic->send_IPI_mask(mask, vector);
}
static void driver_vector_update(unsigned int cpu, unsigned int vector, bool set)
{
	if (apic->vector_update_hook)
		apic->vector_update_hook(cpu, vector, set);
}

// The 82489DX reports no version in bits 4-7 of its version register.
static struct lapic_timer_hw_ops driver_timer_hw = {
	.read = driver_read,
	.write = driver_write,
	.eoi = driver_eoi,
	.send_ipi_mask = driver_send_ipi_mask,
	.vector_update = driver_vector_update,
	.integrated = true,
	.mode_usable = true,
};

void lapic_timer_attach(void)
{
	driver_timer_hw.integrated = (boot_cpu_lapic_version & 0xf0) != 0;
	lapic_timer_hw = &driver_timer_hw;
}
unsigned int lapic_ticks_per_jiffy;
int lapic_timer_disabled;
// "apic=verbose" would set it; the calibration's detail lines are printed only then.
static bool lapic_verbose;

constexpr u32 APIC_DIVISOR = 16;
constexpr u32 TSC_DIVISOR = 8;
constexpr int LAPIC_CAL_LOOPS = HZ / 10;
constexpr u32 PMTMR_TICKS_PER_SEC = 3579545;
// 100 ms of PM-timer ticks and its 1 % window, both bounds excluded.
constexpr u32 PM_100MS = 357954;
constexpr u32 PM_100MS_LOW = 354375;
constexpr u32 PM_100MS_HIGH = 361533;

static DEFINE_PER_CPU(struct clock_event_device, lapic_timer_events);

#define apic_verbose(...)                                                         \
	do {                                                                      \
		if (lapic_verbose)                                                \
			pr_info(__VA_ARGS__);                                     \
	} while (0)

static u32 timer_reg_read(u32 reg) { return lapic_timer_hw->read(reg); }
static void timer_reg_write(u32 reg, u32 value) { lapic_timer_hw->write(reg, value); }

void lapic_timer_program_lvtt(u32 count, bool oneshot, bool irqen)
{
	u32 lvtt = LOCAL_TIMER_VECTOR;

	if (!oneshot)
		lvtt |= APIC_LVT_TIMER_PERIODIC;
	else if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		lvtt |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!lapic_timer_hw->integrated)
		lvtt |= APIC_LVT_TIMER_BASE_DIV;
	if (!irqen)
		lvtt |= APIC_LVT_MASKED;
	timer_reg_write(APIC_LVTT, lvtt);

	if (lvtt & APIC_LVT_TIMER_TSCDEADLINE) {
		// The deadline MSR write that follows must not pass the LVT write.
		__sync_synchronize();
		return;
	}
	// Divide by 16 (low bits 0b0011), keeping the reserved upper bits.
	timer_reg_write(APIC_TDCR, (timer_reg_read(APIC_TDCR) & ~0xfu) | 0x3);
	if (!oneshot)
		timer_reg_write(APIC_TMICT, count / APIC_DIVISOR);
}

static int lapic_timer_next_event(unsigned long delta, struct clock_event_device *)
{
	timer_reg_write(APIC_TMICT, (u32)delta);
	return 0;
}

static int lapic_timer_next_deadline(unsigned long delta, struct clock_event_device *)
{
	__sync_synchronize();
	u64 tsc = rdtsc_read();
	(void)wrmsr_safe(MSR_IA32_TSC_DEADLINE, tsc + (u64)delta * TSC_DIVISOR);
	return 0;
}

static int lapic_timer_stop(struct clock_event_device *evt)
{
	if (evt->features & CE_FEAT_DUMMY)
		return 0;
	u32 v = timer_reg_read(APIC_LVTT);
	timer_reg_write(APIC_LVTT, v | APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	if (v & APIC_LVT_TIMER_TSCDEADLINE)
		(void)wrmsr_safe(MSR_IA32_TSC_DEADLINE, 0);
	else
		timer_reg_write(APIC_TMICT, 0);
	return 0;
}

static int lapic_timer_set_mode(struct clock_event_device *evt, bool oneshot)
{
	if (evt->features & CE_FEAT_DUMMY)
		return 0;
	lapic_timer_program_lvtt(lapic_ticks_per_jiffy, oneshot, true);
	return 0;
}

static int lapic_timer_set_periodic(struct clock_event_device *evt)
{
	return lapic_timer_set_mode(evt, false);
}

static int lapic_timer_set_oneshot(struct clock_event_device *evt)
{
	return lapic_timer_set_mode(evt, true);
}

static void lapic_timer_send_broadcast(const struct cpumask *mask)
{
	if (lapic_timer_hw)
		lapic_timer_hw->send_ipi_mask(mask, LOCAL_TIMER_VECTOR);
}

struct clock_event_device lapic_timer_template = {
	.set_next_event = lapic_timer_next_event,
	.shift = 32,
	.features = CE_FEAT_PERIODIC | CE_FEAT_ONESHOT | CE_FEAT_STOPS_IN_IDLE | CE_FEAT_DUMMY,
	.set_periodic = lapic_timer_set_periodic,
	.set_oneshot = lapic_timer_set_oneshot,
	.set_oneshot_stopped = lapic_timer_stop,
	.set_shutdown = lapic_timer_stop,
	.broadcast = lapic_timer_send_broadcast,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
	.bound_on = -1,
};

void lapic_timer_setup_cpu(void)
{
	unsigned int cpu = smp_processor_id();
	struct clock_event_device *evt = &per_cpu(lapic_timer_events, cpu);

	if (boot_cpu_has(X86_FEATURE_ARAT)) {
		lapic_timer_template.features &= ~CE_FEAT_STOPS_IN_IDLE;
		// Preferred over a per-CPU HPET channel once it keeps running in deep idle.
		lapic_timer_template.rating = 150;
	}
	*evt = lapic_timer_template;
	evt->cpumask = cpumask_of(cpu);

	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER)) {
		clockevents_register_device(evt);
	} else {
		evt->name = "lapic-deadline";
		evt->features &= ~(CE_FEAT_PERIODIC | CE_FEAT_DUMMY);
		evt->set_next_event = lapic_timer_next_deadline;
		clockevents_config_and_register(evt, tsc_khz * (1000 / TSC_DIVISOR), 0xf, ~0UL);
	}
	if (lapic_timer_hw && lapic_timer_hw->vector_update)
		lapic_timer_hw->vector_update(cpu, LOCAL_TIMER_VECTOR, true);
}

void lapic_timer_secondary_setup(void)
{
	lapic_timer_setup_cpu();
}

// The template's multiplier and limits from lapic_ticks_per_jiffy.
static void lapic_timer_template_fill(void)
{
	lapic_timer_template.mult =
		(u32)div_u64((u64)(lapic_ticks_per_jiffy / APIC_DIVISOR) << 32, TICK_NSEC);
	lapic_timer_template.max_delta_ns = clockevent_delta2ns(0x7fffffff, &lapic_timer_template);
	lapic_timer_template.max_delta_ticks = 0x7fffffff;
	lapic_timer_template.min_delta_ns = clockevent_delta2ns(0xf, &lapic_timer_template);
	lapic_timer_template.min_delta_ticks = 0xf;
}

bool lapic_pm_check(long *delta, long *tsc_delta, u32 pm)
{
	apic_verbose("... PM-Timer delta = %u\n", pm);
	if (!pm)
		return false;
	if (pm > PM_100MS_LOW && pm < PM_100MS_HIGH) {
		apic_verbose("... PM-Timer result ok\n");
		return true;
	}
	// The clocksource multiplier of the PM timer at shift 22.
	u32 mult = (u32)div_u64((1000000000ULL << 22) + PMTMR_TICKS_PER_SEC / 2, PMTMR_TICKS_PER_SEC);
	u64 ns = ((u64)pm * mult) >> 22;
	long ms = (long)div_u64(ns, 1000000);
	pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n", ms);

	long old = *delta;
	*delta = (long)div_u64((u64)(unsigned long)*delta * PM_100MS, pm);
	pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)*delta, old);
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		old = *tsc_delta;
		*tsc_delta = (long)div_u64((u64)(unsigned long)*tsc_delta * PM_100MS, pm);
		apic_verbose("TSC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)*tsc_delta, old);
	}
	return true;
}

bool lapic_calibration_apply(long delta)
{
	lapic_ticks_per_jiffy = (unsigned int)((unsigned long)delta * APIC_DIVISOR / LAPIC_CAL_LOOPS);
	lapic_timer_template_fill();
	apic_verbose("..... delta %ld\n", delta);
	apic_verbose("..... mult: %u\n", lapic_timer_template.mult);
	apic_verbose("..... calibration result: %u\n", lapic_ticks_per_jiffy);
	if (lapic_ticks_per_jiffy < 1000) {
		local_irq_enable();
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return false;
	}
	return true;
}

bool lapic_jiffies_delta_ok(unsigned long jiffies_delta)
{
	return jiffies_delta >= 98 && jiffies_delta <= 102;
}

// Calibration samples, written by the sampling step (also from the timer interrupt while
// verifying).
static struct {
	int loop;
	u32 count[2];
	u64 tsc[2];
	u32 pm[2];
	unsigned long jif[2];
} lapic_cal;

static void lapic_cal_sample(struct clock_event_device *)
{
	u32 count = timer_reg_read(APIC_TMCCT);
	u32 pm = pmtmr_read_raw();
	u64 tsc = boot_cpu_has(X86_FEATURE_TSC) ? rdtsc_read() : 0;
	int slot = lapic_cal.loop == 0 ? 0 : lapic_cal.loop == LAPIC_CAL_LOOPS ? 1 : -1;

	if (slot >= 0) {
		lapic_cal.count[slot] = count;
		lapic_cal.tsc[slot] = tsc;
		lapic_cal.pm[slot] = pm & 0xffffff;
		lapic_cal.jif[slot] = jiffies;
		if (slot == 1 && lapic_cal.pm[1] < lapic_cal.pm[0])
			lapic_cal.pm[1] += 1u << 24;
	}
	lapic_cal.loop++;
}

static bool lapic_timer_calibrate(void)
{
	struct clock_event_device *levt = &per_cpu(lapic_timer_events, smp_processor_id());

	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return true;
	if (lapic_ticks_per_jiffy) {
		lapic_timer_template_fill();
		apic_verbose("lapic timer already calibrated %d\n", lapic_ticks_per_jiffy);
		lapic_timer_template.features &= ~CE_FEAT_DUMMY;
		return true;
	}
	apic_verbose("Using local APIC timer interrupts. Calibrating APIC timer ...\n");

	local_irq_disable();
	lapic_timer_program_lvtt(0xffffffff, false, false);
	u64 tsc_perj = 0, tsc_start = 0;
	unsigned long jif_start = jiffies;
	if (tsc_khz) {
		tsc_start = rdtsc_read();
		tsc_perj = (u64)tsc_khz * 1000 / HZ;
	}
	lapic_cal.loop = 0;
	local_irq_enable();

	while (lapic_cal.loop <= LAPIC_CAL_LOOPS) {
		if (tsc_perj) {
			while (rdtsc_read() - tsc_start < tsc_perj)
				cpu_relax();
			tsc_start += tsc_perj;
		} else {
			while (jiffies == jif_start)
				cpu_relax();
			jif_start = jiffies;
		}
		local_irq_disable();
		lapic_cal_sample(nullptr);
		local_irq_enable();
	}

	local_irq_disable();
	long delta = (long)(lapic_cal.count[0] - lapic_cal.count[1]);
	apic_verbose("... lapic delta = %ld\n", delta);
	long tsc_delta = (long)(lapic_cal.tsc[1] - lapic_cal.tsc[0]);
	bool pm_referenced = lapic_pm_check(&delta, &tsc_delta, lapic_cal.pm[1] - lapic_cal.pm[0]);

	if (!lapic_calibration_apply(delta))
		return false;
	if (boot_cpu_has(X86_FEATURE_TSC))
		apic_verbose("..... CPU clock speed is %ld.%04ld MHz.\n", (tsc_delta / LAPIC_CAL_LOOPS) / 1000,
			     (tsc_delta / LAPIC_CAL_LOOPS) % 1000);
	apic_verbose("..... host bus clock speed is %u.%04u MHz.\n", lapic_ticks_per_jiffy / 1000,
		     lapic_ticks_per_jiffy % 1000);

	levt->features &= ~CE_FEAT_DUMMY;
	if (!pm_referenced && global_clock_event) {
		apic_verbose("... verify APIC timer\n");
		*levt = lapic_timer_template;
		levt->features &= ~CE_FEAT_DUMMY;
		levt->event_handler = lapic_cal_sample;
		(void)lapic_timer_set_periodic(levt);
		lapic_cal.loop = -1;
		local_irq_enable();
		while (READ_ONCE(lapic_cal.loop) <= LAPIC_CAL_LOOPS)
			cpu_relax();
		local_irq_disable();
		(void)lapic_timer_stop(levt);
		levt->event_handler = nullptr;
		unsigned long jif_delta = lapic_cal.jif[1] - lapic_cal.jif[0];
		apic_verbose("... jiffies delta = %lu\n", jif_delta);
		if (lapic_jiffies_delta_ok(jif_delta))
			apic_verbose("... jiffies result ok\n");
		else
			levt->features |= CE_FEAT_DUMMY;
	}
	local_irq_enable();
	if (levt->features & CE_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return false;
	}
	return true;
}

// The timer can use the APIC driver once the interrupt mode routes through a mapped local
// APIC (not PIC mode, not virtual wire without a configuration).
static bool lapic_timer_mode_ok(void)
{
	return !lapic_disabled && apic_mmio_base && interrupt_mode != INTR_MODE_PIC &&
	       interrupt_mode != INTR_MODE_VIRTUAL_WIRE_NO_CONFIG;
}

void lapic_timer_boot_setup(void)
{
	if (!lapic_timer_hw && lapic_timer_mode_ok())
		lapic_timer_attach();
	if (lapic_timer_disabled) {
		pr_info("Disabling APIC timer\n");
		if (num_possible_cpus() > 1 && lapic_timer_hw) {
			lapic_timer_template.mult = 1;
			lapic_timer_setup_cpu();
		}
		return;
	}
	// No usable local APIC: the global device keeps the tick.
	if (!lapic_timer_hw || !lapic_timer_hw->mode_usable)
		return;
	if (!lapic_timer_calibrate()) {
		if (num_possible_cpus() > 1)
			lapic_timer_setup_cpu();
		return;
	}
	lapic_timer_template.features &= ~CE_FEAT_DUMMY;
	lapic_timer_setup_cpu();
}

void lapic_timer_interrupt(struct pt_regs *)
{
	struct clock_event_device *evt = &per_cpu(lapic_timer_events, smp_processor_id());

	lapic_timer_hw->eoi();
	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", (int)smp_processor_id());
		(void)lapic_timer_stop(evt);
		return;
	}
	evt->event_handler(evt);
}

void lapic_timer_update_tsc_freq(void)
{
	// Cross-CPU calls do not exist yet; only the calling CPU's deadline device is rescaled.
	if (!boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER) || !lapic_timer_hw)
		return;
	struct clock_event_device *evt = &per_cpu(lapic_timer_events, smp_processor_id());
	if (evt->event_handler)
		(void)clockevents_change_frequency(evt, tsc_khz * (1000 / TSC_DIVISOR));
}

bool lapic_timer_needs_pit(void)
{
	if (!tsc_khz || !cpu_khz)
		return true;
	if (!lapic_timer_hw || !lapic_timer_hw->mode_usable)
		return true;
	if (!boot_cpu_has(X86_FEATURE_ARAT))
		return true;
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		return false;
	if (lapic_timer_disabled)
		return true;
	return lapic_ticks_per_jiffy == 0;
}

static int lapic_timer_off_option(char *)
{
	lapic_timer_disabled = 1;
	return 1;
}
__setup("noapictimer", lapic_timer_off_option);

static int nolapic_timer_option(char *)
{
	lapic_timer_disabled = 1;
	return 1;
}
__setup("nolapic_timer", nolapic_timer_option);
