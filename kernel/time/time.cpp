// The user interface of the wall clock: copies of the time records between user and kernel
// memory, the system time zone, and the legacy calls time, stime, gettimeofday, settimeofday
// and adjtimex. Faults are reported, never rolled back: what was written stays written.
#include <zantor/errno.h>
#include <zantor/string.h>
#include <zantor/time.h>

struct timezone sys_tz;

// Cleared by the first settimeofday that carries a zone: only that one may warp the clock.
static bool firsttime = true;

int get_timespec64(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> utp)
{
	struct __kernel_timespec kts;

	if (copy_from_user(&kts, utp, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	// The high half of the 64-bit field is ignored.
	ts->tv_nsec = (s32)kts.tv_nsec;
	return 0;
}

int put_timespec64(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> utp)
{
	struct __kernel_timespec kts = { ts->tv_sec, ts->tv_nsec };

	return copy_to_user(utp, &kts, sizeof(kts)) ? -EFAULT : 0;
}

int get_old_timespec32(struct timespec64 *ts, user_ptr<const struct old_timespec32> utp)
{
	struct old_timespec32 uts;

	if (copy_from_user(&uts, utp, sizeof(uts)))
		return -EFAULT;
	ts->tv_sec = uts.tv_sec;
	ts->tv_nsec = uts.tv_nsec;
	return 0;
}

int put_old_timespec32(const struct timespec64 *ts, user_ptr<struct old_timespec32> utp)
{
	struct old_timespec32 uts = { (s32)ts->tv_sec, ts->tv_nsec };

	return copy_to_user(utp, &uts, sizeof(uts)) ? -EFAULT : 0;
}

int get_itimerspec64(struct itimerspec64 *its, user_ptr<const struct __kernel_itimerspec> uits)
{
	int ret = get_timespec64(&its->it_interval, uits.cast<const struct __kernel_timespec>());

	if (ret)
		return ret;
	return get_timespec64(&its->it_value,
			      uits.byte_offset(__builtin_offsetof(struct __kernel_itimerspec, it_value))
				      .cast<const struct __kernel_timespec>());
}

int put_itimerspec64(const struct itimerspec64 *its, user_ptr<struct __kernel_itimerspec> uits)
{
	int ret = put_timespec64(&its->it_interval, uits.cast<struct __kernel_timespec>());

	if (ret)
		return ret;
	return put_timespec64(&its->it_value,
			      uits.byte_offset(__builtin_offsetof(struct __kernel_itimerspec, it_value))
				      .cast<struct __kernel_timespec>());
}

int get_old_itimerspec32(struct itimerspec64 *its, user_ptr<const struct old_itimerspec32> uits)
{
	int ret = get_old_timespec32(&its->it_interval, uits.cast<const struct old_timespec32>());

	if (ret)
		return ret;
	return get_old_timespec32(&its->it_value,
				  uits.byte_offset(__builtin_offsetof(struct old_itimerspec32, it_value))
					  .cast<const struct old_timespec32>());
}

int put_old_itimerspec32(const struct itimerspec64 *its, user_ptr<struct old_itimerspec32> uits)
{
	int ret = put_old_timespec32(&its->it_interval, uits.cast<struct old_timespec32>());

	if (ret)
		return ret;
	return put_old_timespec32(&its->it_value,
				  uits.byte_offset(__builtin_offsetof(struct old_itimerspec32, it_value))
					  .cast<struct old_timespec32>());
}

// tai and the reserved words are never taken from user space.
int timex32_from_user(struct __kernel_timex *txc, user_ptr<const struct old_timex32> utp)
{
	struct old_timex32 tx32;

	memset(txc, 0, sizeof(*txc));
	if (copy_from_user(&tx32, utp, sizeof(tx32)))
		return -EFAULT;
	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time.tv_sec;
	txc->time.tv_usec = tx32.time.tv_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	return 0;
}

int timex32_to_user(user_ptr<struct old_timex32> utp, const struct __kernel_timex *txc)
{
	struct old_timex32 tx32;

	memset(&tx32, 0, sizeof(tx32));
	tx32.modes = txc->modes;
	tx32.offset = (s32)txc->offset;
	tx32.freq = (s32)txc->freq;
	tx32.maxerror = (s32)txc->maxerror;
	tx32.esterror = (s32)txc->esterror;
	tx32.status = txc->status;
	tx32.constant = (s32)txc->constant;
	tx32.precision = (s32)txc->precision;
	tx32.tolerance = (s32)txc->tolerance;
	tx32.time.tv_sec = (s32)txc->time.tv_sec;
	tx32.time.tv_usec = (s32)txc->time.tv_usec;
	tx32.tick = (s32)txc->tick;
	tx32.ppsfreq = (s32)txc->ppsfreq;
	tx32.jitter = (s32)txc->jitter;
	tx32.shift = txc->shift;
	tx32.stabil = (s32)txc->stabil;
	tx32.jitcnt = (s32)txc->jitcnt;
	tx32.calcnt = (s32)txc->calcnt;
	tx32.errcnt = (s32)txc->errcnt;
	tx32.stbcnt = (s32)txc->stbcnt;
	tx32.tai = txc->tai;
	return copy_to_user(utp, &tx32, sizeof(tx32)) ? -EFAULT : 0;
}

int do_settime_and_zone(const struct timespec64 *ts, const struct timezone *tz)
{
	if (ts && (ts->tv_sec < 0 || (u32)ts->tv_nsec >= NSEC_PER_SEC ||
		   ts->tv_sec >= TIME_SETTOD_SEC_LIMIT))
		return -EINVAL;

	int err = security_settime_check(ts, tz);
	if (err)
		return err;

	if (tz) {
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		vdso_publish_zone();
		if (firsttime) {
			firsttime = false;
			if (!ts)
				timekeeping_warp_to_zone();
		}
	}
	if (ts)
		return do_settimeofday64(ts);
	return 0;
}

long sys_time32(user_ptr<old_time32_t> tloc)
{
	old_time32_t now = (old_time32_t)ktime_get_real_seconds();

	if (tloc && copy_to_user(tloc, &now, sizeof(now)))
		return -EFAULT;
	return now;
}

// Returns 0 even when the clock refused the time: the call has always answered so.
long sys_stime32(user_ptr<const old_time32_t> tptr)
{
	old_time32_t t;

	if (copy_from_user(&t, tptr, sizeof(t)))
		return -EFAULT;

	struct timespec64 ts = { t, 0 };
	int err = security_settime_check(&ts, nullptr);
	if (err)
		return err;
	(void)do_settimeofday64(&ts);
	return 0;
}

long sys_gettimeofday(user_ptr<struct __kernel_old_timeval> tv, user_ptr<struct timezone> tz)
{
	if (tv) {
		struct timespec64 ts;

		ktime_get_real_ts64(&ts);
		s32 sec = (s32)ts.tv_sec;
		s32 usec = ts.tv_nsec / (s32)NSEC_PER_USEC;
		if (copy_to_user(tv.cast<s32>(), &sec, sizeof(sec)) ||
		    copy_to_user(tv.byte_offset(__builtin_offsetof(struct __kernel_old_timeval, tv_usec))
					 .cast<s32>(),
				 &usec, sizeof(usec)))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

long sys_settimeofday(user_ptr<const struct __kernel_old_timeval> tv, user_ptr<const struct timezone> tz)
{
	struct timespec64 new_ts;
	struct timezone new_tz;

	if (tv) {
		struct __kernel_old_timeval utv;

		if (copy_from_user(&utv, tv, sizeof(utv)))
			return -EFAULT;
		if ((u32)utv.tv_usec >= USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = utv.tv_sec;
		new_ts.tv_nsec = utv.tv_usec * (s32)NSEC_PER_USEC;
	}
	if (tz && copy_from_user(&new_tz, tz, sizeof(new_tz)))
		return -EFAULT;
	return do_settime_and_zone(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

// The adjustment has taken effect even when the copy back faults.
long sys_adjtimex_time32(user_ptr<struct old_timex32> utp)
{
	struct __kernel_timex txc;
	int err = timex32_from_user(&txc, utp);

	if (err)
		return err;
	int ret = timekeeping_adjtimex(&txc);
	if (timex32_to_user(utp, &txc))
		return -EFAULT;
	return ret;
}
