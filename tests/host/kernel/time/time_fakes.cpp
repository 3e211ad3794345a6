// Host fake of the timekeeping services: the clocks are plain values the tests set; the
// setters apply the timekeeping core's own range rule (no time before boot, boot at 0 s).
#include "time_fakes.h"

#include <string.h>

#include <zantor/errno.h>
#include <zantor/jiffies.h>

#include "../../../../kernel/time/time_services.h"

struct time_fake_state time_fake;

void time_fake_reset()
{
	memset(&time_fake, 0, sizeof(time_fake));
}

time64_t ktime_get_real_seconds(void)
{
	return time_fake.wall.tv_sec;
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	*ts = time_fake.wall;
}

int do_settimeofday64(const struct timespec64 *ts)
{
	time_fake.settime_calls++;
	if (ts->tv_sec < 0 || (u32)ts->tv_nsec >= NSEC_PER_SEC || ts->tv_sec >= TIME_SETTOD_SEC_LIMIT)
		return -EINVAL;
	time_fake.wall = *ts;
	return 0;
}

void timekeeping_warp_to_zone(void)
{
	time_fake.warp_calls++;
	time_fake.wall.tv_sec += (time64_t)sys_tz.tz_minuteswest * 60;
}

void vdso_publish_zone(void)
{
	time_fake.publish_zone_calls++;
}

int security_settime_check(const struct timespec64 *, const struct timezone *)
{
	return time_fake.security_answer;
}

s64 ktime_get(void)
{
	return time_fake.mono_ns;
}

ktime_t timekeeping_offsets_now(unsigned int *seq, ktime_t *offs_real, ktime_t *offs_boot,
				ktime_t *offs_tai)
{
	if (*seq != time_fake.clock_set_seq) {
		*seq = time_fake.clock_set_seq;
		*offs_real = time_fake.offs_real;
		*offs_boot = time_fake.offs_boot;
		*offs_tai = time_fake.offs_tai;
	}
	return time_fake.mono_ns;
}

void softirq_raise_irqs_off(unsigned int nr)
{
	time_fake.softirq_raised |= 1u << nr;
}

int tick_oneshot_change_check(int)
{
	return time_fake.oneshot_offered;
}
