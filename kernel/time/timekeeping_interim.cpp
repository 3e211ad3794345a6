// Stand-ins for the timekeeping core, the user-visible time page, the security modules' time
// check, the softirq raise and the tick's one-shot answer, until each lands: a wall clock that
// does not advance by itself (it starts at 1970-01-01 00:00:00 UTC, as with no persistent
// clock) and no security module.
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
