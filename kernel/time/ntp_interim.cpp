// Stand-in for the clock adjustment until the clock discipline lands: reading reports the boot
// state of an unsynchronised clock; a change is refused after the argument checks.
#include <zantor/errno.h>
#include <zantor/time.h>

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
