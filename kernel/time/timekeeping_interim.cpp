// Stand-ins for the timekeeping core, the clock adjustment, the user-visible time page and the
// security modules' time check, until each lands: a wall clock that does not advance by itself
// (it starts at 1970-01-01 00:00:00 UTC, as with no persistent clock), the clock-adjustment
// report of an unsynchronised clock, and no security module.
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/time.h>

#include "time_services.h"

static struct timespec64 interim_wall;
// Bumped at every wall-clock change: the timers' offsets follow it.
static unsigned int interim_clock_set_seq;

time64_t ktime_get_real_seconds(void)
{
	return READ_ONCE(interim_wall.tv_sec);
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	*ts = interim_wall;
}

// The monotonic clock reads 0 here, so no valid time lies before boot.
int do_settimeofday64(const struct timespec64 *ts)
{
	if (!timespec64_valid(ts) || ts->tv_sec >= TIME_SETTOD_SEC_LIMIT)
		return -EINVAL;
	interim_wall = *ts;
	interim_clock_set_seq++;
	return 0;
}

void timekeeping_warp_to_zone(void)
{
	if (!sys_tz.tz_minuteswest)
		return;
	interim_wall.tv_sec += (time64_t)sys_tz.tz_minuteswest * 60;
	interim_clock_set_seq++;
}

// The monotonic clock is the interim one (reading 0); the real-time offset is the wall clock.
ktime_t timekeeping_offsets_now(unsigned int *seq, ktime_t *offs_real, ktime_t *offs_boot,
				ktime_t *offs_tai)
{
	ktime_t mono = ktime_get();

	if (*seq != interim_clock_set_seq) {
		*seq = interim_clock_set_seq;
		*offs_real = timespec64_to_ns(&interim_wall) - mono;
		*offs_boot = 0;
		*offs_tai = *offs_real;
	}
	return mono;
}

// No softirq layer yet: a raise waits for it.
void softirq_raise_irqs_off(unsigned int nr)
{
	(void)nr;
}

// One-shot mode waits for the tickless tick.
int tick_oneshot_change_check(int allow)
{
	(void)allow;
	return 0;
}

void vdso_publish_zone(void)
{
}

int security_settime_check(const struct timespec64 *ts, const struct timezone *tz)
{
	(void)ts;
	(void)tz;
	return 0;
}

// Mode bits of the clock-adjustment record and its states.
constexpr u32 ADJ_OFFSET = 0x0001, ADJ_SETOFFSET = 0x0100, ADJ_NANO = 0x2000, ADJ_TICK = 0x4000,
	      ADJ_SLEW = 0x8000;
constexpr s32 STA_UNSYNC = 0x0040;
constexpr int TIME_ERROR = 5;
constexpr s64 NTP_PHASE_LIMIT = 16000000;

// Reading (modes 0) reports the boot state of an unsynchronised clock; any change waits for the
// clock discipline and is refused after the argument checks.
int timekeeping_adjtimex(struct __kernel_timex *txc)
{
	if (txc->modes & ADJ_SLEW) {
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
	} else if (txc->modes & ADJ_TICK) {
		if (txc->tick < 9000 || txc->tick > 11000)
			return -EINVAL;
	}
	if (txc->modes & ADJ_SETOFFSET) {
		s64 limit = (txc->modes & ADJ_NANO) ? NSEC_PER_SEC : USEC_PER_SEC;

		if (txc->time.tv_usec < 0 || txc->time.tv_usec >= limit)
			return -EINVAL;
	}
	if (txc->modes)
		return -EOPNOTSUPP;

	struct timespec64 now;
	ktime_get_real_ts64(&now);
	txc->offset = 0;
	txc->freq = 0;
	txc->maxerror = NTP_PHASE_LIMIT;
	txc->esterror = NTP_PHASE_LIMIT;
	txc->status = STA_UNSYNC;
	txc->constant = 2;
	txc->precision = 1;
	txc->tolerance = 32768000;
	txc->tick = USEC_PER_SEC / USER_TICKS_PER_SEC;
	txc->ppsfreq = txc->jitter = 0;
	txc->shift = 0;
	txc->stabil = txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	txc->tai = 0;
	txc->time.tv_sec = now.tv_sec;
	txc->time.tv_usec = now.tv_nsec / (s32)NSEC_PER_USEC;
	return TIME_ERROR;
}
