// Start-up cases of the clock reads: a million monotonic reads never decrease, also while the
// clocksource is switched hpet -> tsc -> hpet under them; a fast read never runs ahead of a
// normal read taken after it; the real-time seconds never tear across a second.
#include <asm/hpet.h>
#include <zantor/clocksource.h>
#include <zantor/string.h>
#include <zantor/time64.h>
#include <zantor/timekeeping.h>

#include "../boottest/boottest.h"
#include "clocksource_internal.h"
#include "time_selftest.h"

constexpr unsigned int MONO_READS = 1000000;

// Reads n times; false (with the pair) at the first read below the one before.
static bool mono_reads(unsigned int n, ktime_t *last, ktime_t *bad)
{
	for (unsigned int i = 0; i < n; i++) {
		ktime_t now = ktime_get();

		if (now < *last) {
			*bad = now;
			return false;
		}
		*last = now;
	}
	return true;
}

static bool clocksource_switch_to(const char *cs_name)
{
	(void)clocksource_current_store(cs_name, strlen(cs_name));
	struct clocksource *cs = clocksource_current();

	return cs && !strcmp(cs->name, cs_name);
}

static void clock_case_monotonic(void)
{
	const char *name = "time/ktime-monotonic";
	struct clocksource *start = clocksource_current();
	char start_name[CS_NAME_LEN];
	static const char *const order[] = { "hpet", "tsc", "hpet" };
	ktime_t last = ktime_get(), bad = 0;
	unsigned int step = MONO_READS / 4;
	bool switched = true;

	(void)strscpy(start_name, start ? start->name : "", sizeof(start_name));
	bool ok = mono_reads(step, &last, &bad);
	// Without an HPET the reads run on the current clocksource alone.
	for (unsigned int i = 0; ok && i < ARRAY_SIZE(order); i++) {
		if (!clocksource_switch_to(order[i])) {
			switched = false;
			break;
		}
		ok = mono_reads(step, &last, &bad);
	}
	if (ok && !switched)
		ok = mono_reads(MONO_READS - step, &last, &bad);
	if (start_name[0])
		(void)clocksource_switch_to(start_name);

	if (!ok)
		boottest_fail(name, "read %lld after %lld", bad, last);
	else if (!switched && is_hpet_enabled())
		boottest_fail(name, "could not switch between hpet and tsc");
	else if (start_name[0] && !clocksource_switch_to(start_name))
		boottest_fail(name, "could not switch back to %s", start_name);
	else
		boottest_pass(name);
}

static void clock_case_fast_read(void)
{
	const char *name = "time/ktime-fast-read";

	for (unsigned int i = 0; i < 100000; i++) {
		u64 fast = ktime_get_mono_fast_ns();
		ktime_t normal = ktime_get();

		if ((s64)fast > normal) {
			boottest_fail(name, "fast read %llu after a normal read of %lld", fast, normal);
			return;
		}
	}
	boottest_pass(name);
}

// The seconds are the tick's copy of the wall clock (read in one 64-bit piece under the
// sequence counter): between the coarse reads around them and never going back, across at least
// one change of second.
static void clock_case_real_seconds(void)
{
	const char *name = "time/real-seconds";
	struct timespec64 before, after;
	time64_t first = ktime_get_real_seconds(), s = first, prev = first;
	unsigned long reads = 0;

	do {
		ktime_get_coarse_real_ts64(&before);
		s = ktime_get_real_seconds();
		ktime_get_coarse_real_ts64(&after);
		if (s < prev || s < before.tv_sec || s > after.tv_sec) {
			boottest_fail(name, "%lld read after %lld, between %lld and %lld", s, prev,
				      before.tv_sec, after.tv_sec);
			return;
		}
		prev = s;
	} while (s == first && ++reads < 50000000UL);
	if (s == first)
		boottest_fail(name, "the real clock stayed at %lld s", s);
	else
		boottest_pass(name);
}

void time_selftest_clock_reads(void)
{
	clock_case_monotonic();
	clock_case_fast_read();
	clock_case_real_seconds();
}
