// The clocksource list: conversion factors of each counter, registration ordered by rating,
// the selection of the counter timekeeping runs on (with the user's override), detaching,
// suspend timing, the jiffies counter and the timecounter helpers.
#include <zantor/bug.h>
#include <zantor/clocksource.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/math64.h>
#include <zantor/printk.h>
#include <zantor/string.h>
#include <zantor/time_conv.h>

#include "clocksource_internal.h"

DEFINE_MUTEX(clocksource_mutex);
LIST_HEAD(clocksource_list);
struct clocksource *current_clocksource;
bool clocksource_boot_done;

static struct clocksource *nonstop_clocksource;  // under clocksource_mutex
static u64 suspend_start_cycles;
static char override_clocksource_name[CS_NAME_LEN];  // under clocksource_mutex

static constexpr u32 CS_SKEW_MARGIN_MIN_NS = 250000;
static constexpr u32 CS_SKEW_MARGIN_DEFAULT_NS = 31250000;  // 1/32 s without a frequency
static constexpr u32 CS_MAXSEC_WIDE = 600;

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	u64 tmp = ((u64)from * maxsec) >> 32;
	u32 sft, sftacc = 32;
	u64 cand = 0;

	// The bits left for the multiplier once maxsec seconds of cycles are accounted for.
	while (tmp) {
		tmp >>= 1;
		sftacc--;
	}
	for (sft = 32; sft > 0; sft--) {
		cand = div_u64(((u64)to << sft) + from / 2, from);
		if ((cand >> sftacc) == 0)
			break;
	}
	*mult = (u32)cand;
	*shift = sft;
}

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	if (freq) {
		u64 sec = div_u64(div_u64(cs->mask, freq), scale);

		if (!sec)
			sec = 1;
		else if (sec > CS_MAXSEC_WIDE && cs->mask > 0xFFFFFFFFULL)
			sec = CS_MAXSEC_WIDE;
		// Past 2^32 seconds the scaled product below would not fit the argument anyway.
		if (sec > div_u64(0xFFFFFFFFULL, scale))
			sec = div_u64(0xFFFFFFFFULL, scale);
		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale,
				       (u32)sec * scale);
	}

	if (scale && freq && !cs->skew_margin_ns) {
		u64 div = (u64)scale * freq;

		cs->skew_margin_ns = (u32)div64_u64(NSEC_PER_SEC, div);
		if (cs->skew_margin_ns < CS_SKEW_MARGIN_MIN_NS)
			cs->skew_margin_ns = CS_SKEW_MARGIN_MIN_NS;
	} else if (!cs->skew_margin_ns) {
		cs->skew_margin_ns = CS_SKEW_MARGIN_DEFAULT_NS;
	} else {
		WARN_ONCE(cs->skew_margin_ns < CS_SKEW_MARGIN_MIN_NS,
			  "clocksource: %s skew margin %u below %u ns\n", cs->name,
			  cs->skew_margin_ns, CS_SKEW_MARGIN_MIN_NS);
	}

	cs->max_adjust = (u32)div_u64((u64)cs->mult * 11, 100);
	if (freq) {
		while (cs->shift && ((u64)cs->mult + cs->max_adjust > 0xFFFFFFFFULL ||
				     cs->mult < cs->max_adjust)) {
			cs->mult >>= 1;
			cs->shift--;
			cs->max_adjust = (u32)div_u64((u64)cs->mult * 11, 100);
		}
	} else {
		WARN_ONCE((u64)cs->mult + cs->max_adjust > 0xFFFFFFFFULL,
			  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);
	}

	u64 div = (u64)cs->mult + cs->max_adjust;

	cs->max_cycles = div ? div64_u64(~0ULL, div) : cs->mask;
	if (cs->max_cycles > cs->mask)
		cs->max_cycles = cs->mask;
	cs->max_idle_ns = clocksource_mul_u64_u32_shr(cs->max_cycles, cs->mult - cs->max_adjust,
						      cs->shift) >> 1;
	cs->max_delta_cycles = (cs->mask >> 1) + (cs->mask >> 2) + (cs->mask >> 3);

	pr_info("clocksource: %s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n",
		cs->name, cs->mask, cs->max_cycles, (long long)cs->max_idle_ns);
}

s64 clocksource_cycles_to_ns(const struct clocksource *cs, u64 start, u64 end)
{
	u64 delta = (end - start) & cs->mask;

	// A difference this large means the counter stepped backwards, not forwards.
	if (delta > cs->max_delta_cycles)
		return 0;
	if (delta < cs->max_cycles)
		return (s64)clocksource_cyc2ns(delta, cs->mult, cs->shift);
	return (s64)clocksource_mul_u64_u32_shr(delta, cs->mult, cs->shift);
}

void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;

	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

static bool clocksource_is_listed(const struct clocksource *cs)
{
	const struct clocksource *tmp;

	list_for_each_entry(tmp, &clocksource_list, list)
		if (tmp == cs)
			return true;
	return false;
}

static void clocksource_select_locked(bool skip_current)
{
	bool one_shot = tick_oneshot_active();
	struct clocksource *best = nullptr, *cs;

	if (!clocksource_boot_done || list_empty(&clocksource_list))
		return;

	list_for_each_entry(cs, &clocksource_list, list) {
		if (skip_current && cs == current_clocksource)
			continue;
		if (one_shot && !(cs->flags & CS_HIGHRES_OK))
			continue;
		best = cs;
		break;
	}
	if (!best)
		return;

	if (override_clocksource_name[0]) {
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skip_current && cs == current_clocksource)
				continue;
			if (strcmp(cs->name, override_clocksource_name) != 0)
				continue;
			if (one_shot && !(cs->flags & CS_HIGHRES_OK)) {
				if (cs->flags & CS_UNSTABLE) {
					pr_warn("clocksource: Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_clocksource_name[0] = '\0';
				} else {
					pr_info("clocksource: Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (best != current_clocksource && !timekeeping_switch_clocksource(best)) {
		pr_info("clocksource: Switched to clocksource %s\n", best->name);
		current_clocksource = best;
	}
}

void clocksource_pick(bool skip_current)
{
	mutex_lock(&clocksource_mutex);
	clocksource_select_locked(skip_current);
	mutex_unlock(&clocksource_mutex);
}

static void clocksource_warn_nonstop_ops(const struct clocksource *cs)
{
	if (cs->suspend || cs->resume)
		pr_warn("clocksource: Nonstop clocksource %s should not supply suspend/resume interfaces\n",
			cs->name);
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	unsigned long flags;

	// The fast user-space read handles only full 64-bit counters.
	if (cs->vdso_mode && cs->mask != ~0ULL)
		cs->vdso_mode = 0;
	if (WARN_ON_ONCE(cs->id > CS_ID_MAX))
		cs->id = 0;
	if (cs->vdso_mode > CS_VDSO_MODE_MAX) {
		pr_warn("clocksource: clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n",
			cs->name, (int)cs->vdso_mode);
		cs->vdso_mode = 0;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	raw_spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);

	clocksource_select_locked(false);
	mutex_unlock(&clocksource_mutex);
	clocksource_pick_watchdog(false);

	if (cs->flags & CS_SUSPEND_NONSTOP) {
		mutex_lock(&clocksource_mutex);
		clocksource_warn_nonstop_ops(cs);
		if (!nonstop_clocksource || cs->rating > nonstop_clocksource->rating)
			nonstop_clocksource = cs;
		mutex_unlock(&clocksource_mutex);
	}
	return 0;
}

// clocksource_mutex held.
static int clocksource_detach(struct clocksource *cs)
{
	unsigned long flags;

	if (cs == clocksource_watchdog_current()) {
		clocksource_pick_watchdog(true);
		if (cs == clocksource_watchdog_current())
			return -EBUSY;
	}
	if (cs == current_clocksource) {
		clocksource_select_locked(true);
		if (cs == current_clocksource)
			return -EBUSY;
	}
	if (cs == nonstop_clocksource) {
		struct clocksource *tmp;

		nonstop_clocksource = nullptr;
		list_for_each_entry(tmp, &clocksource_list, list) {
			if (tmp == cs || !(tmp->flags & CS_SUSPEND_NONSTOP))
				continue;
			clocksource_warn_nonstop_ops(tmp);
			if (!nonstop_clocksource || tmp->rating > nonstop_clocksource->rating)
				nonstop_clocksource = tmp;
		}
	}

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_dequeue_watchdog(cs);
	list_del_init(&cs->list);
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
	return 0;
}

int clocksource_unregister(struct clocksource *cs)
{
	int ret = 0;

	mutex_lock(&clocksource_mutex);
	if (clocksource_is_listed(cs))
		ret = clocksource_detach(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

struct clocksource *clocksource_current(void)
{
	return READ_ONCE(current_clocksource);
}

void clocksource_suspend_timing_start(struct clocksource *cs, u64 start_cycles)
{
	if (!nonstop_clocksource)
		return;
	if (nonstop_clocksource == cs) {
		suspend_start_cycles = start_cycles;
		return;
	}
	if (nonstop_clocksource->enable && nonstop_clocksource->enable(nonstop_clocksource)) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_warn("clocksource: Failed to enable the non-suspend-able clocksource.\n");
		}
		return;
	}
	suspend_start_cycles = nonstop_clocksource->read(nonstop_clocksource);
}

u64 clocksource_suspend_timing_stop(struct clocksource *cs, u64 cycle_now)
{
	u64 now, nsec = 0;

	if (!nonstop_clocksource)
		return 0;
	now = nonstop_clocksource == cs ? cycle_now : nonstop_clocksource->read(nonstop_clocksource);
	if (now > suspend_start_cycles)
		nsec = (u64)clocksource_cycles_to_ns(nonstop_clocksource, suspend_start_cycles, now);
	if (nonstop_clocksource != cs && nonstop_clocksource->disable)
		nonstop_clocksource->disable(nonstop_clocksource);
	return nsec;
}

void clocksource_suspend_all(void)
{
	struct clocksource *cs;

	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume_all(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
	clocksource_watchdog_skip_next();
}

// The tick counter: one cycle per jiffy, so it only ever resolves whole ticks.
static u64 jiffies_read(struct clocksource *)
{
	return (u64)(u32)READ_ONCE(jiffies);
}

static constexpr u32 JIFFIES_SHIFT = 8;
static constexpr u32 NSEC_PER_JIFFY_VAL = 1000000;

static struct clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = 0xFFFFFFFFULL,
	.mult = NSEC_PER_JIFFY_VAL << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.skew_margin_ns = 32000000,
	.max_cycles = 10,
	// Timekeeping reads this record from start-up, before registration computes the limits:
	// without this bound every difference would count as a backwards step.
	.max_delta_cycles = 0xDFFFFFFFULL,
	.name = "jiffies",
	.rating = 1,
};

static struct clocksource refined_jiffies;

struct clocksource *clocksource_default_clock(void)
{
	return &clocksource_jiffies;
}

int jiffies_register_refined(u32 cycles_per_second)
{
	u64 nsec_per_tick, shift_hz;
	u32 cycles_per_tick;

	refined_jiffies = clocksource_jiffies;
	INIT_LIST_HEAD(&refined_jiffies.list);
	INIT_LIST_HEAD(&refined_jiffies.wd_list);
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	cycles_per_tick = (u32)div_u64((u64)cycles_per_second + 500, 1000);
	if (!cycles_per_tick)
		return -EINVAL;
	shift_hz = div_u64(((u64)cycles_per_second << 8) + cycles_per_tick / 2, cycles_per_tick);
	if (!(u32)shift_hz)
		return -EINVAL;
	nsec_per_tick = div_u64(((u64)NSEC_PER_SEC << 8) + (u32)shift_hz / 2, (u32)shift_hz);
	refined_jiffies.mult = (u32)(nsec_per_tick << JIFFIES_SHIFT);
	return __clocksource_register_scale(&refined_jiffies, 1, 0);
}

int clocksource_boot_done_init(void)
{
	mutex_lock(&clocksource_mutex);
	if (!clocksource_is_listed(&clocksource_jiffies)) {
		mutex_unlock(&clocksource_mutex);
		(void)__clocksource_register_scale(&clocksource_jiffies, 1, 0);
		mutex_lock(&clocksource_mutex);
	}
	current_clocksource = &clocksource_jiffies;
	clocksource_boot_done = true;
	if (clocksource_watchdog_rerate_pass())
		clocksource_select_locked(false);
	clocksource_select_locked(false);
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_boot_done_init);

static void clocksource_set_override(const char *name)
{
	mutex_lock(&clocksource_mutex);
	// A longer name is cut to what the list can hold, as the option promises.
	(void)strscpy(override_clocksource_name, name, sizeof(override_clocksource_name));
	mutex_unlock(&clocksource_mutex);
}

ssize_t clocksource_current_store(const char *buf, size_t count)
{
	size_t len = count;

	if (len && buf[len - 1] == '\n')
		len--;
	if (len == 0 || len >= CS_NAME_LEN)
		return -EINVAL;
	mutex_lock(&clocksource_mutex);
	memcpy(override_clocksource_name, buf, len);
	override_clocksource_name[len] = '\0';
	clocksource_select_locked(false);
	mutex_unlock(&clocksource_mutex);
	return (ssize_t)count;
}

int __init boot_override_clocksource(char *str)
{
	clocksource_set_override(str ? str : "");
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

int __init boot_override_clock(char *str)
{
	if (str && !strcmp(str, "pmtmr")) {
		pr_warn("clocksource: clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clocksource: clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);

void timecounter_init(struct timecounter *tc, const struct cycle_counter *cc, u64 start_ns)
{
	tc->cc = cc;
	tc->last_cycles = cc->read(cc);
	tc->ns_total = start_ns;
	tc->frac_mask = (1ULL << cc->shift) - 1;
	tc->frac_ns = 0;
}

u64 timecounter_read(struct timecounter *tc)
{
	const struct cycle_counter *cc = tc->cc;
	u64 now = cc->read(cc);
	u64 delta = (now - tc->last_cycles) & cc->mask;
	u64 t = delta * cc->mult + tc->frac_ns;

	tc->frac_ns = t & tc->frac_mask;
	tc->ns_total += t >> cc->shift;
	tc->last_cycles = now;
	return tc->ns_total;
}

u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_stamp)
{
	const struct cycle_counter *cc = tc->cc;
	u64 delta = (cycle_stamp - tc->last_cycles) & cc->mask;

	// More than half the mask ahead means the stamp is older than the last read.
	if (delta > cc->mask / 2) {
		delta = (tc->last_cycles - cycle_stamp) & cc->mask;
		return tc->ns_total - ((delta * cc->mult - tc->frac_ns) >> cc->shift);
	}
	return tc->ns_total + ((delta * cc->mult + tc->frac_ns) >> cc->shift);
}
