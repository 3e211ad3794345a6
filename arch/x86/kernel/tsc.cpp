// The time-stamp counter: frequency determination at start-up, the scheduler clock with its
// per-CPU nanosecond scale, the "tsc-early" and "tsc" clocksources, the unstable marking and
// the "tsc=", "notsc" and "tsc_early_khz=" options.
#define pr_fmt(fmt) "tsc: " fmt

#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/timer.h>
#include <asm/topology.h>
#include <asm/tsc.h>
#include <zantor/bug.h>
#include <zantor/clocksource.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/jump_label.h>
#include <zantor/kstrtox.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/string.h>
#include <zantor/tick.h>
#include <zantor/workqueue.h>

unsigned int tsc_khz;
unsigned int cpu_khz;
int tsc_sched_clock_key;

static bool tsc_unstable;
static bool tsc_clocksource_reliable;
static bool tsc_no_watchdog;
static bool tsc_as_watchdog;
static bool tsc_force_recalibrate;
static unsigned long tsc_early_khz;

static DEFINE_PER_CPU(struct tsc_ns_scale, tsc_ns_scales);

struct tsc_platform_hooks tsc_platform = {
	.calibrate_cpu = cpu_khz_early_calibrate,
	.calibrate_tsc = tsc_khz_from_cpuid,
};

// The scheduler clock's one indirection: a hypervisor layer may install another reader.
static u64 (*sched_clock_reader)(void) = tsc_sched_clock;

// Clock-mode bits of the time page that a TSC clocksource has put to use (bit 1: TSC).
static u32 vdso_clock_modes_used;

struct tsc_ns_scale *tsc_ns_scale_of(unsigned int cpu)
{
	return &per_cpu(tsc_ns_scales, cpu);
}

// Reads the record of cpu under its sequence latch; the 64-bit offset with interrupts off so
// that an interrupt on this CPU rescaling it cannot tear it.
static u64 tsc_cycles_to_ns_on(u64 cycles, unsigned int cpu)
{
	struct tsc_ns_scale *s = tsc_ns_scale_of(cpu);
	u32 seq, mult, shift;
	u64 offset;

	do {
		seq = READ_ONCE(s->seq);
		smp_rmb();
		const struct tsc_ns_copy *c = &s->copy[seq & 1];
		unsigned long flags;
		local_irq_save(flags);
		offset = c->offset;
		local_irq_restore(flags);
		mult = READ_ONCE(c->mult);
		shift = READ_ONCE(c->shift);
		smp_rmb();
	} while (seq != READ_ONCE(s->seq));
	return offset + clocksource_mul_u64_u32_shr(cycles, mult, shift);
}

u64 tsc_sched_clock(void)
{
	if (READ_ONCE(tsc_sched_clock_key) > 0)
		return tsc_cycles_to_ns_on(rdtsc_read(), raw_smp_processor_id());
	// jiffies_64 starts at INITIAL_JIFFIES, so this clock starts at 0 as well.
	return (get_jiffies_64() - INITIAL_JIFFIES) * TICK_NSEC;
}

u64 sched_clock_direct(void)
{
	return sched_clock_reader();
}

u64 sched_clock(void)
{
	preempt_disable();
	u64 ns = sched_clock_direct();
	preempt_enable();
	return ns;
}

u64 cycles_to_ns_for(u64 cycles)
{
	preempt_disable();
	u64 ns = tsc_cycles_to_ns_on(cycles, smp_processor_id());
	preempt_enable();
	return ns;
}

static void tsc_ns_copy_write(struct tsc_ns_scale *s, const struct tsc_ns_copy *c)
{
	// Readers follow the sequence: the copy they use is never the one being written.
	WRITE_ONCE(s->seq, s->seq + 1);
	smp_wmb();
	s->copy[0] = *c;
	smp_wmb();
	WRITE_ONCE(s->seq, s->seq + 1);
	smp_wmb();
	s->copy[1] = *c;
}

void tsc_ns_scale_set(unsigned long khz, unsigned int cpu, u64 tsc_now)
{
	struct tsc_ns_scale *s = tsc_ns_scale_of(cpu);
	struct tsc_ns_copy c;
	unsigned long flags;

	if (!khz)
		return;
	local_irq_save(flags);
	u64 ns_now = tsc_cycles_to_ns_on(tsc_now, cpu);
	clocks_calc_mult_shift(&c.mult, &c.shift, (u32)khz, 1000000, 0);
	// A shift of 32 would leave no headroom in the 96-bit product's split.
	if (c.shift == 32) {
		c.shift = 31;
		c.mult >>= 1;
	}
	c.offset = ns_now - clocksource_mul_u64_u32_shr(tsc_now, c.mult, c.shift);
	tsc_ns_copy_write(s, &c);
	local_irq_restore(flags);
}

static void tsc_sched_clock_enable(void)
{
	loops_per_jiffy = (unsigned long)tsc_khz * 1000 / HZ;
	use_tsc_delay();
	unsigned int cpu = smp_processor_id();
	struct tsc_ns_scale *s = tsc_ns_scale_of(cpu);
	s->seq = 0;
	s->copy[0] = s->copy[1] = (struct tsc_ns_copy){ 0, 0, 0 };
	tsc_ns_scale_set(tsc_khz, cpu, rdtsc_read());
	WARN(!static_key_initialized, "static key used before initialisation\n");
	WRITE_ONCE(tsc_sched_clock_key, 1);
}

// Clocksources.

static u64 tsc_cs_read(struct clocksource *)
{
	return rdtsc_read();
}

static int tsc_cs_enable(struct clocksource *)
{
	vdso_clock_modes_used |= 1u << 1;
	return 0;
}

static void tsc_cs_resume(struct clocksource *)
{
	// The boot CPU's TSC_ADJUST check joins here once that register is looked after.
}

static void tsc_cs_unstable_hook(struct clocksource *)
{
	if (tsc_unstable)
		return;
	tsc_unstable = true;
	pr_info("Marking TSC unstable due to clocksource watchdog\n");
}

static void tsc_cs_tick_stable(struct clocksource *)
{
	// Nothing to tell yet: the scheduler clock keeps no stable state of its own.
}

static struct clocksource clocksource_tsc_early = {
	.read = tsc_cs_read,
	.mask = ~0ULL,
	.name = "tsc-early",
	.rating = 299,
	.id = 3,
	.vdso_mode = 1,
	.flags = CS_CONTINUOUS | CS_MUST_VERIFY,
	.enable = tsc_cs_enable,
	.resume = tsc_cs_resume,
	.mark_unstable = tsc_cs_unstable_hook,
	.tick_stable = tsc_cs_tick_stable,
};

static struct clocksource clocksource_tsc = {
	.read = tsc_cs_read,
	.mask = ~0ULL,
	.name = "tsc",
	.rating = 300,
	.id = 4,
	.vdso_mode = 1,
	.flags = CS_CONTINUOUS | CS_MUST_VERIFY | CS_HIGHRES_OK | CS_VERIFY_PERCPU,
	.enable = tsc_cs_enable,
	.resume = tsc_cs_resume,
	.mark_unstable = tsc_cs_unstable_hook,
	.tick_stable = tsc_cs_tick_stable,
};

static struct clocksource_base art_base;

// The scheduler's clock; host programs that test the TSC code alone link without it.
void sched_clock_mark_unstable(void) __attribute__((weak));

void mark_tsc_unstable(const char *reason)
{
	if (tsc_unstable)
		return;
	tsc_unstable = true;
	pr_info("Marking TSC unstable due to %s\n", reason);
	if (sched_clock_mark_unstable)
		sched_clock_mark_unstable();
	clocksource_report_unstable(&clocksource_tsc_early);
	clocksource_report_unstable(&clocksource_tsc);
}

bool tsc_unstable_query(void)
{
	return tsc_unstable;
}

bool tsc_watchdog_disabled(void)
{
	return tsc_as_watchdog && !(clocksource_tsc.flags & CS_MUST_VERIFY) && !tsc_no_watchdog;
}

static void tsc_watchdog_exempt(void)
{
	clocksource_tsc_early.flags &= ~CS_MUST_VERIFY;
	clocksource_tsc.flags &= ~CS_MUST_VERIFY;
}

bool tsc_unsynchronized(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || tsc_unstable)
		return true;
	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC) || tsc_clocksource_reliable)
		return false;
	if (boot_cpu_data.vendor != X86_VENDOR_INTEL)
		return __max_logical_packages > 1;
	return false;
}

// Frequency determination.

unsigned long cpu_khz_early_calibrate(void)
{
	unsigned long khz = 0;

	if (boot_cpu_data.vendor == X86_VENDOR_INTEL && boot_cpu_data.cpuid_level >= 0x16)
		khz = (unsigned long)cpuid_eax(0x16) * 1000;
	if (!khz)
		khz = tsc_khz_from_msr();
	if (!khz) {
		unsigned long flags;
		local_irq_save(flags);
		khz = pit_quick_calibrate();
		local_irq_restore(flags);
	}
	return khz;
}

unsigned long cpu_khz_full_calibrate(void)
{
	unsigned long khz = cpu_khz_early_calibrate();
	return khz ? khz : pit_reference_calibrate();
}

unsigned long tsc_khz_from_cpuid(void)
{
	if (boot_cpu_data.vendor != X86_VENDOR_INTEL || boot_cpu_data.cpuid_level < 0x15)
		return 0;
	struct cpuid_regs r = cpuid(0x15);
	u32 denominator = r.eax, numerator = r.ebx;
	if (!denominator || !numerator)
		return 0;
	u32 crystal_khz = r.ecx / 1000;
	if (!crystal_khz && vendor_family_model(&boot_cpu_data) == VFM_MAKE(X86_VENDOR_INTEL, 6, 0x5f))
		crystal_khz = 25000;
	if (crystal_khz)
		feature_force(X86_FEATURE_TSC_KNOWN_FREQ);
	if (!crystal_khz && boot_cpu_data.cpuid_level >= 0x16) {
		u64 base_khz = (u64)cpuid_eax(0x16) * 1000;
		crystal_khz = (u32)div_u64(base_khz * denominator, numerator);
	}
	if (!crystal_khz)
		return 0;
	if (vendor_family_model(&boot_cpu_data) == VFM_MAKE(X86_VENDOR_INTEL, 6, 0x5c))
		feature_force(X86_FEATURE_TSC_RELIABLE);
	lapic_ticks_per_jiffy = crystal_khz * 1000 / HZ;
	return (unsigned long)div_u64((u64)crystal_khz * numerator, denominator);
}

bool tsc_determine_frequencies(bool early)
{
	WARN(cpu_khz || tsc_khz, "TSC frequency already determined\n");
	if (early) {
		cpu_khz = (unsigned int)tsc_platform.calibrate_cpu();
		if (tsc_early_khz)
			tsc_khz = (unsigned int)tsc_early_khz;
		else
			tsc_khz = (unsigned int)tsc_platform.calibrate_tsc();
		clocksource_tsc.khz = tsc_khz;
	} else {
		WARN_ON(tsc_platform.calibrate_cpu != cpu_khz_full_calibrate);
		cpu_khz = (unsigned int)pit_reference_calibrate();
	}

	if (!tsc_khz) {
		tsc_khz = cpu_khz;
	} else {
		u32 diff = cpu_khz > tsc_khz ? cpu_khz - tsc_khz : tsc_khz - cpu_khz;
		if ((u64)diff * 10 > tsc_khz)
			cpu_khz = tsc_khz;
	}
	if (!tsc_khz)
		return false;
	pr_info("Detected %lu.%03lu MHz processor\n", (unsigned long)cpu_khz / 1000,
		(unsigned long)cpu_khz % 1000);
	if (cpu_khz != tsc_khz)
		pr_info("Detected %lu.%03lu MHz TSC\n", (unsigned long)tsc_khz / 1000,
			(unsigned long)tsc_khz % 1000);
	return true;
}

// Start-up.

void tsc_setup_early(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (!tsc_determine_frequencies(true))
		return;
	tsc_sched_clock_enable();
}

static void tsc_art_detect(void)
{
	if (boot_cpu_data.cpuid_level <= 0x14 || boot_cpu_has(X86_FEATURE_HYPERVISOR) ||
	    !boot_cpu_has(X86_FEATURE_NONSTOP_TSC) || !boot_cpu_has(X86_FEATURE_TSC_ADJUST))
		return;
	struct cpuid_regs r = cpuid(0x15);
	art_base.denominator = r.eax;
	art_base.numerator = r.ebx;
	art_base.freq_khz = r.ecx / 1000;
	if (!art_base.denominator)
		return;
	u64 adjust;
	if (rdmsr_safe(0x3b, &adjust))
		adjust = 0;
	art_base.offset = adjust;
	feature_force(X86_FEATURE_ART);
}

void tsc_setup_late(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return;
	if (tsc_platform.calibrate_cpu == cpu_khz_early_calibrate)
		tsc_platform.calibrate_cpu = cpu_khz_full_calibrate;

	if (!tsc_khz) {
		if (!tsc_determine_frequencies(false)) {
			mark_tsc_unstable("could not calculate TSC khz");
			feature_clear_everywhere(X86_FEATURE_TSC_DEADLINE_TIMER);
			return;
		}
		tsc_sched_clock_enable();
	}

	unsigned int boot = smp_processor_id(), cpu;
	for_each_possible_cpu(cpu) {
		if (cpu != boot)
			*tsc_ns_scale_of(cpu) = *tsc_ns_scale_of(boot);
	}
	lpj_timer_fine = (unsigned long)tsc_khz * 1000 / HZ;

	if (boot_cpu_data.vendor == X86_VENDOR_AMD && boot_cpu_data.family == 5 &&
	    boot_cpu_data.model == 10) {
		u64 v;
		if (!rdmsr_safe(0x1900, &v) && (v & 0x100))
			tsc_clocksource_reliable = true;
	}
	if (boot_cpu_has(X86_FEATURE_TSC_RELIABLE))
		tsc_clocksource_reliable = true;

	if (boot_cpu_has(X86_FEATURE_CONSTANT_TSC) && boot_cpu_has(X86_FEATURE_NONSTOP_TSC) &&
	    boot_cpu_has(X86_FEATURE_TSC_ADJUST) && __max_logical_packages <= 4)
		tsc_watchdog_exempt();

	if (tsc_unsynchronized()) {
		mark_tsc_unstable("TSCs unsynchronized");
		return;
	}
	if (tsc_clocksource_reliable || tsc_no_watchdog)
		tsc_watchdog_exempt();

	(void)clocksource_register_khz(&clocksource_tsc_early, tsc_khz);
	tsc_art_detect();
}

// Registers "tsc" at the final frequency and retires "tsc-early".
static void tsc_register_final(void)
{
	if (tsc_unstable) {
		(void)clocksource_unregister(&clocksource_tsc_early);
		return;
	}
	if (boot_cpu_has(X86_FEATURE_ART))
		clocksource_tsc.base = &art_base;
	(void)clocksource_register_khz(&clocksource_tsc, tsc_khz);
	(void)clocksource_unregister(&clocksource_tsc_early);
}

// The one-second refinement against the HPET or PM timer: the first run takes the start
// pair, the run a second later the stop pair; the reference chosen first is kept.
static void tsc_refine_work(struct work_item *work);
static struct delayed_work_item tsc_refine_dwork;
static u64 tsc_refine_start = TSC_REF_INVALID;
static u64 tsc_refine_ref_start;
static bool tsc_refine_hpet;
static bool tsc_refine_ref_chosen;

static void tsc_refine_work(struct work_item *work)
{
	(void)work;
	if (tsc_unstable) {
		(void)clocksource_unregister(&clocksource_tsc_early);
		return;
	}
	if (tsc_refine_start == TSC_REF_INVALID) {
		if (!tsc_refine_ref_chosen) {
			tsc_refine_hpet = is_hpet_enabled();
			tsc_refine_ref_chosen = true;
		}
		tsc_refine_start = tsc_read_with_reference(&tsc_refine_ref_start, tsc_refine_hpet);
		(void)schedule_delayed_work(&tsc_refine_dwork, HZ);
		return;
	}
	u64 ref_stop;
	u64 stop = tsc_read_with_reference(&ref_stop, tsc_refine_hpet);
	if (tsc_refine_ref_start != ref_stop) {
		if (stop == TSC_REF_INVALID) {
			tsc_refine_start = TSC_REF_INVALID;
			tsc_refine_work(work);
			return;
		}
		unsigned long freq = tsc_khz_from_reference((stop - tsc_refine_start) * 1000000ULL,
						 tsc_refine_ref_start, ref_stop, tsc_refine_hpet);
		if (boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ)) {
			unsigned long diff = freq > tsc_khz ? freq - tsc_khz : tsc_khz - freq;
			if (diff > (tsc_khz >> 11)) {
				pr_warn("Warning: TSC freq calibrated by CPUID/MSR differs from what is calibrated by HW timer, please check with vendor!!\n");
				pr_info("Previous calibrated TSC freq:\t %lu.%03lu MHz\n",
					(unsigned long)tsc_khz / 1000, (unsigned long)tsc_khz % 1000);
			}
			pr_info("TSC freq recalibrated by [%s]:\t %lu.%03lu MHz\n",
				tsc_refine_hpet ? "HPET" : "PM_TIMER", freq / 1000, freq % 1000);
			return;
		}
		unsigned long diff = freq > tsc_khz ? freq - tsc_khz : tsc_khz - freq;
		if (freq != ULONG_MAX && diff <= tsc_khz / 100) {
			tsc_khz = (unsigned int)freq;
			pr_info("Refined TSC clocksource calibration: %lu.%03lu MHz\n",
				freq / 1000, freq % 1000);
			lapic_timer_update_tsc_freq();
			unsigned long flags;
			unsigned int cpu;
			local_irq_save(flags);
			for_each_possible_cpu(cpu)
				tsc_ns_scale_set(tsc_khz, cpu, stop);
			local_irq_restore(flags);
		}
	}
	tsc_register_final();
}

int tsc_clocksource_late_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC) || !tsc_khz)
		return 0;
	if (tsc_unstable) {
		(void)clocksource_unregister(&clocksource_tsc_early);
		return 0;
	}
	if (boot_cpu_has(X86_FEATURE_NONSTOP_TSC_S3))
		clocksource_tsc.flags |= CS_SUSPEND_NONSTOP;
	INIT_DELAYED_WORK(&tsc_refine_dwork, tsc_refine_work);
	if (boot_cpu_has(X86_FEATURE_TSC_KNOWN_FREQ)) {
		tsc_register_final();
		if (tsc_force_recalibrate)
			(void)schedule_delayed_work(&tsc_refine_dwork, 0);
		return 0;
	}
	(void)queue_delayed_work(system_percpu_wq, &tsc_refine_dwork, 0);
	return 0;
}
device_initcall(tsc_clocksource_late_init);

unsigned long calibrate_delay_known(unsigned int cpu)
{
	if (!boot_cpu_has(X86_FEATURE_CONSTANT_TSC))
		return 0;
	unsigned int other;
	for_each_online_cpu(other) {
		if (other == cpu)
			continue;
		if (per_cpu(cpu_info, other).topo.pkg_id == per_cpu(cpu_info, cpu).topo.pkg_id &&
		    per_cpu(cpu_info, other).loops_per_jiffy)
			return per_cpu(cpu_info, other).loops_per_jiffy;
	}
	return 0;
}

// Frequency changes of a TSC without constant rate: the first change's old frequency, loops
// per jiffy and TSC rate are the references every later change scales from.
static unsigned int tsc_ref_freq;
static unsigned long tsc_ref_lpj;
static unsigned int tsc_ref_khz;

static unsigned long tsc_freq_scale(unsigned long old, unsigned int div, unsigned int mult)
{
	return div ? (unsigned long)div_u64((u64)old * mult, div) : old;
}

int tsc_cpufreq_notifier(unsigned long event, const struct tsc_freq_change *f)
{
	if (num_online_cpus() > 1) {
		mark_tsc_unstable("cpufreq changes on SMP");
		return 0;
	}
	if (!tsc_ref_freq) {
		tsc_ref_freq = f->old_khz;
		tsc_ref_lpj = loops_per_jiffy;
		tsc_ref_khz = tsc_khz;
	}
	if ((event == TSC_FREQ_PRECHANGE && f->old_khz < f->new_khz) ||
	    (event == TSC_FREQ_POSTCHANGE && f->old_khz > f->new_khz)) {
		loops_per_jiffy = tsc_freq_scale(tsc_ref_lpj, tsc_ref_freq, f->new_khz);
		tsc_khz = (unsigned int)tsc_freq_scale(tsc_ref_khz, tsc_ref_freq, f->new_khz);
		if (!(f->flags & TSC_FREQ_CONST_LOOPS))
			mark_tsc_unstable("cpufreq changes");
		tsc_ns_scale_set(tsc_khz, f->cpu, rdtsc_read());
	}
	return 0;
}

// The frequency-change notifier is registered here once the frequency-scaling core exists;
// only a TSC without constant rate needs it.
static int tsc_cpufreq_register(void)
{
	return 0;
}
core_initcall(tsc_cpufreq_register);

// Suspend: the scheduler clock continues from where it stopped.
static u64 tsc_saved_sched_clock;

void tsc_sched_clock_save(void)
{
	tsc_saved_sched_clock = sched_clock_direct();
}

void tsc_sched_clock_restore(void)
{
	if (sched_clock_reader != tsc_sched_clock)
		return;
	unsigned long flags;
	unsigned int cpu;

	local_irq_save(flags);
	struct tsc_ns_scale *own = tsc_ns_scale_of(smp_processor_id());
	own->copy[0].offset = own->copy[1].offset = 0;
	u64 offset = tsc_saved_sched_clock - sched_clock_direct();
	for_each_possible_cpu(cpu) {
		struct tsc_ns_scale *s = tsc_ns_scale_of(cpu);
		struct tsc_ns_copy c = s->copy[s->seq & 1];
		c.offset = offset;
		tsc_ns_copy_write(s, &c);
	}
	local_irq_restore(flags);
}

void tsc_state_reset(void)
{
	tsc_khz = cpu_khz = 0;
	tsc_sched_clock_key = 0;
	tsc_unstable = tsc_clocksource_reliable = tsc_no_watchdog = false;
	tsc_as_watchdog = tsc_force_recalibrate = false;
	tsc_early_khz = 0;
	tsc_ref_freq = 0;
	tsc_platform = { cpu_khz_early_calibrate, tsc_khz_from_cpuid };
	clocksource_tsc_early.flags = CS_CONTINUOUS | CS_MUST_VERIFY;
	clocksource_tsc.flags = CS_CONTINUOUS | CS_MUST_VERIFY | CS_HIGHRES_OK | CS_VERIFY_PERCPU;
	clocksource_tsc.khz = 0;
}

// Options.

int tsc_option(char *str)
{
	if (!strcmp(str, "reliable")) {
		tsc_clocksource_reliable = true;
	} else if (!strcmp(str, "noirqtime")) {
		// Accepted for compatibility: interrupt time is not accounted separately.
	} else if (!strcmp(str, "unstable")) {
		mark_tsc_unstable("boot parameter");
	} else if (!strcmp(str, "nowatchdog")) {
		if (tsc_as_watchdog)
			pr_alert("%s: Overriding earlier tsc=watchdog with tsc=nowatchdog\n", "tsc_setup");
		tsc_no_watchdog = true;
		tsc_as_watchdog = false;
	} else if (!strcmp(str, "recalibrate")) {
		tsc_force_recalibrate = true;
	} else if (!strcmp(str, "watchdog")) {
		if (tsc_no_watchdog)
			pr_alert("%s: tsc=watchdog overridden by earlier tsc=nowatchdog\n", "tsc_setup");
		else
			tsc_as_watchdog = true;
	}
	return 1;
}
__setup("tsc=", tsc_option);

int notsc_option(char *)
{
	mark_tsc_unstable("boot parameter notsc");
	return 1;
}
__setup("notsc", notsc_option);

int tsc_early_khz_option(char *value)
{
	// A malformed value leaves the preload unset.
	if (!value || kstrtoul(value, 0, &tsc_early_khz))
		tsc_early_khz = 0;
	return 0;
}
early_param("tsc_early_khz", tsc_early_khz_option);
