// The tick-length half of the NTP clock model: the length of one tick handed to timekeeping,
// and the once-per-second step that runs the leap-second machine, grows the error estimate and
// slews the phase offset and any one-shot adjustment into the next second's ticks.
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/math64.h>
#include <zantor/printk.h>
#include <zantor/timekeeping.h>

#include "ntp_internal.h"

static struct ntp_state ntp_data = {
	.user_tick_us = 10000,
	.time_state = TIME_OK,
	.time_status = STA_UNSYNC_BIT,
	.time_constant = 2,
	.time_maxerror = NTP_PHASE_LIMIT_US,
	.time_esterror = NTP_PHASE_LIMIT_US,
	.leap_at_sec = NTP_LEAP_NONE,
};

struct ntp_state *ntp_state_of(unsigned int)
{
	return &ntp_data;
}

void ntp_update_frequency(struct ntp_state *ntp)
{
	u64 second_length = ((u64)ntp->user_tick_us * 100000) << NTP_SCALE_SHIFT;

	second_length += (u64)ntp->ntp_tick_adj;
	second_length += (u64)ntp->time_freq;
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);

	ntp->tick_length += new_base - ntp->tick_length_base;
	ntp->tick_length_base = new_base;
}

void ntp_clear(void)
{
	struct ntp_state *ntp = &ntp_data;

	ntp->slew_remaining_us = 0;
	ntp->time_status |= STA_UNSYNC_BIT;
	ntp->time_maxerror = NTP_PHASE_LIMIT_US;
	ntp->time_esterror = NTP_PHASE_LIMIT_US;
	ntp_update_frequency(ntp);
	ntp->tick_length = ntp->tick_length_base;
	ntp->time_offset = 0;
	ntp->leap_at_sec = NTP_LEAP_NONE;
}

void ntp_setup(void)
{
	// The copy of system time into the real-time clock arrives with its driver.
	ntp_clear();
}

u64 ntp_tick_length(void)
{
	return ntp_data.tick_length;
}

ktime_t ntp_next_leap(void)
{
	const struct ntp_state *ntp = &ntp_data;

	if (ntp->time_state != TIME_INS || !(ntp->time_status & STA_INS))
		return KTIME_NEVER;
	if (ntp->leap_at_sec >= KTIME_SEC_LIMIT || ntp->leap_at_sec <= -KTIME_SEC_LIMIT)
		return KTIME_NEVER;
	return ntp->leap_at_sec * NSEC_PER_SEC;
}

// s mod 86400 for any sign, in [0, 86400).
static s64 ntp_day_rem(s64 s)
{
	s32 rem;

	div_s64_rem(s, 86400, &rem);
	return rem < 0 ? rem + 86400 : rem;
}

static int ntp_leap_step(struct ntp_state *ntp, s64 secs)
{
	int leap = 0;

	switch (ntp->time_state) {
	case TIME_OK:
		if (ntp->time_status & STA_INS) {
			ntp->time_state = TIME_INS;
			ntp->leap_at_sec = secs - ntp_day_rem(secs) + 86400;
		} else if (ntp->time_status & STA_DEL) {
			ntp->time_state = TIME_DEL;
			ntp->leap_at_sec = secs - ntp_day_rem(secs + 1) + 86400;
		}
		break;
	case TIME_INS:
		if (!(ntp->time_status & STA_INS)) {
			ntp->time_state = TIME_OK;
			ntp->leap_at_sec = NTP_LEAP_NONE;
		} else if (secs == ntp->leap_at_sec) {
			leap = -1;
			ntp->time_state = TIME_OOP;
			printk_deferred_emit(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(ntp->time_status & STA_DEL)) {
			ntp->time_state = TIME_OK;
			ntp->leap_at_sec = NTP_LEAP_NONE;
		} else if (secs == ntp->leap_at_sec) {
			leap = 1;
			ntp->leap_at_sec = NTP_LEAP_NONE;
			ntp->time_state = TIME_WAIT;
			printk_deferred_emit(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntp->leap_at_sec = NTP_LEAP_NONE;
		ntp->time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(ntp->time_status & (STA_INS | STA_DEL)))
			ntp->time_state = TIME_OK;
		break;
	}
	return leap;
}

int ntp_second_overflow(time64_t secs)
{
	struct ntp_state *ntp = &ntp_data;
	int leap = ntp_leap_step(ntp, secs);

	ntp->time_maxerror += NTP_MAXERROR_STEP_US;
	if (ntp->time_maxerror > NTP_PHASE_LIMIT_US) {
		ntp->time_maxerror = NTP_PHASE_LIMIT_US;
		ntp->time_status |= STA_UNSYNC_BIT;
	}

	// A fraction of the remaining phase per second; the shift truncates toward zero for
	// negative offsets too.
	ntp->tick_length = ntp->tick_length_base;
	unsigned int sh = (unsigned int)(ntp->time_constant + 2);
	s64 delta = ntp->time_offset < 0 ? -(s64)((u64)-ntp->time_offset >> sh)
					 : (s64)((u64)ntp->time_offset >> sh);

	ntp->time_offset -= delta;
	ntp->tick_length += (u64)delta;

	if (ntp->slew_remaining_us > NTP_MAX_SLEW_US) {
		ntp->slew_remaining_us -= NTP_MAX_SLEW_US;
		ntp->tick_length += (u64)NTP_MAX_SLEW_US << NTP_SCALE_SHIFT;
	} else if (ntp->slew_remaining_us < -NTP_MAX_SLEW_US) {
		ntp->slew_remaining_us += NTP_MAX_SLEW_US;
		ntp->tick_length -= (u64)NTP_MAX_SLEW_US << NTP_SCALE_SHIFT;
	} else {
		ntp->tick_length += (u64)((s64)ntp->slew_remaining_us << NTP_SCALE_SHIFT);
		ntp->slew_remaining_us = 0;
	}
	return leap;
}

int __init ntp_tick_adj_setup(char *str)
{
	s64 adj;
	int rc = kstrtos64(str, 0, &adj);

	if (rc)
		return rc;
	ntp_data.ntp_tick_adj = (s64)((u64)adj << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);
