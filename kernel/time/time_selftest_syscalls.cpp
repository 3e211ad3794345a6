// Start-up cases of the time system-call handlers, called directly through a test-only user
// window: one user page mapped at a fixed address in the current page directory, the page after
// it unmapped, so that the user-access primitives see real user memory and a real fault. The
// window is read back through its kernel address (a kernel load from a user page faults with
// SMAP). The zone rows set the zone for the first time, so they hold once per boot.
#include <asm/msr.h>
#include <asm/tsc.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/string.h>
#include <zantor/time.h>
#include <zantor/time_conv.h>
#include <zantor/timekeeping.h>

#include "../boottest/boottest.h"
#include "time_selftest.h"

constexpr unsigned long WINDOW = 0xb0000000ul;            // mapped, user, writable
constexpr unsigned long WINDOW_HOLE = WINDOW + 0x1000ul;  // unmapped
constexpr unsigned long PAGE_OFFSET_VA = 0xc0000000ul;
static u32 window_pt[1024] __aligned(4096);
static u8 window_page[4096] __aligned(4096);

static u32 *window_pde(void)
{
	unsigned long cr3;

	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	return (u32 *)(cr3 + PAGE_OFFSET_VA) + (WINDOW >> 22);
}

static void window_tlb_flush(void)
{
	__asm__ __volatile__("movl %%cr3, %%eax; movl %%eax, %%cr3" ::: "eax", "memory");
}

static bool window_map(void)
{
	u32 *pde = window_pde();

	if (*pde & 1)
		return false;
	memset(window_pt, 0, sizeof(window_pt));
	memset(window_page, 0xee, sizeof(window_page));
	// Present, writable, user.
	window_pt[(WINDOW >> 12) & 1023] = (u32)((unsigned long)window_page - PAGE_OFFSET_VA) | 0x7;
	*pde = (u32)((unsigned long)window_pt - PAGE_OFFSET_VA) | 0x7;
	window_tlb_flush();
	return true;
}

static void window_unmap(void)
{
	*window_pde() = 0;
	window_tlb_flush();
}

template <typename T>
static user_ptr<T> uptr(unsigned long offset)
{
	return user_ptr<T>(WINDOW + offset);
}

static s32 window_s32(unsigned long offset)
{
	s32 v;

	memcpy(&v, window_page + offset, sizeof(v));
	return v;
}

static void window_put(unsigned long offset, const void *src, size_t n)
{
	memcpy(window_page + offset, src, n);
}

struct syscall_row {
	const char *what;
	long got, want;
	bool extra_ok;  // the row's own check of what the call changed
};

static void syscall_rows_report(const char *name, const struct syscall_row *rows, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		if (rows[i].got != rows[i].want || !rows[i].extra_ok) {
			boottest_fail(name, "%s: returned %ld (want %ld)%s", rows[i].what, rows[i].got,
				      rows[i].want, rows[i].extra_ok ? "" : ", wrong effect");
			return;
		}
	}
	boottest_pass(name);
}

// Seconds the real clock moved across a call (the call's own time included).
static s64 real_moved(time64_t before, time64_t after)
{
	return after - before;
}

static void syscall_case_time_of_day(void)
{
	struct syscall_row rows[10];
	unsigned int n = 0;
	time64_t s0, s1;

	s0 = ktime_get_real_seconds();
	long t = sys_time32(uptr<old_time32_t>(0x10));
	s1 = ktime_get_real_seconds();
	rows[n++] = { "time with tloc", t >= s0 && t <= s1 ? 0 : t, 0, window_s32(0x10) == t };
	s0 = ktime_get_real_seconds();
	t = sys_time32(user_ptr<old_time32_t>());
	s1 = ktime_get_real_seconds();
	rows[n++] = { "time without tloc", t >= s0 && t <= s1 ? 0 : t, 0, true };
	rows[n++] = { "gettimeofday(NULL, NULL)",
		      sys_gettimeofday(user_ptr<struct __kernel_old_timeval>(), user_ptr<struct timezone>()),
		      0, true };

	struct timezone tz = { 901, 0 };
	window_put(0x20, &tz, sizeof(tz));
	s0 = ktime_get_real_seconds();
	long r = sys_settimeofday(user_ptr<const struct __kernel_old_timeval>(),
				  uptr<const struct timezone>(0x20));
	s1 = ktime_get_real_seconds();
	rows[n++] = { "settimeofday with a zone of 901", r, -EINVAL, real_moved(s0, s1) < 10 };

	// The first zone ever set, without a time: the clock was kept in local time, so it moves
	// by the zone's 900 minutes.
	tz.tz_minuteswest = 900;
	window_put(0x20, &tz, sizeof(tz));
	s0 = ktime_get_real_seconds();
	r = sys_settimeofday(user_ptr<const struct __kernel_old_timeval>(), uptr<const struct timezone>(0x20));
	s1 = ktime_get_real_seconds();
	rows[n++] = { "first settimeofday with a zone of 900", r, 0,
		      real_moved(s0, s1) >= 54000 && real_moved(s0, s1) < 54010 && sys_tz.tz_minuteswest == 900 };
	s0 = ktime_get_real_seconds();
	r = sys_settimeofday(user_ptr<const struct __kernel_old_timeval>(), uptr<const struct timezone>(0x20));
	s1 = ktime_get_real_seconds();
	rows[n++] = { "second settimeofday with a zone of 900", r, 0, real_moved(s0, s1) < 10 };

	struct __kernel_old_timeval tv = { (s32)s1, -1 };
	window_put(0x30, &tv, sizeof(tv));
	s0 = ktime_get_real_seconds();
	r = sys_settimeofday(uptr<const struct __kernel_old_timeval>(0x30), user_ptr<const struct timezone>());
	s1 = ktime_get_real_seconds();
	rows[n++] = { "settimeofday with tv_usec -1", r, -EINVAL, real_moved(s0, s1) < 10 };

	old_time32_t neg = -5;
	window_put(0x40, &neg, sizeof(neg));
	s0 = ktime_get_real_seconds();
	r = sys_stime32(uptr<const old_time32_t>(0x40));
	s1 = ktime_get_real_seconds();
	rows[n++] = { "stime of a negative time", r, 0, s1 >= s0 && real_moved(s0, s1) < 10 };

	// tv in the last bytes of the window, tz in the hole: tv is written, then the fault.
	unsigned long tv_at = WINDOW_HOLE - WINDOW - sizeof(struct __kernel_old_timeval);
	s0 = ktime_get_real_seconds();
	r = sys_gettimeofday(uptr<struct __kernel_old_timeval>(tv_at),
			     user_ptr<struct timezone>(WINDOW_HOLE));
	s1 = ktime_get_real_seconds();
	s32 got_sec = window_s32(tv_at), got_usec = window_s32(tv_at + 4);
	rows[n++] = { "gettimeofday with tz unmapped", r, -EFAULT,
		      got_sec >= (s32)s0 && got_sec <= (s32)s1 && got_usec >= 0 && got_usec < 1000000 };

	syscall_rows_report("time/syscall-time-of-day", rows, n);

	// Back to UTC and the clock before the warp (the zone is no longer set for the first time).
	tz.tz_minuteswest = 0;
	window_put(0x20, &tz, sizeof(tz));
	(void)sys_settimeofday(user_ptr<const struct __kernel_old_timeval>(), uptr<const struct timezone>(0x20));
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	now.tv_sec -= 54000;
	(void)do_settimeofday64(&now);
}

static void syscall_case_nanosleep(void)
{
	struct syscall_row rows[7];
	unsigned int n = 0;
	struct old_timespec32 req = { 0, 1000000000 };

	window_put(0x50, &req, sizeof(req));
	rows[n++] = { "nanosleep of 1,000,000,000 ns",
		      sys_nanosleep_time32(uptr<const struct old_timespec32>(0x50),
					   user_ptr<struct old_timespec32>()),
		      -EINVAL, true };
	req.tv_nsec = 10000000;
	window_put(0x50, &req, sizeof(req));
	ktime_t m0 = ktime_get();
	u64 c0 = rdtsc_read();
	long r = sys_nanosleep_time32(uptr<const struct old_timespec32>(0x50),
				      uptr<struct old_timespec32>(0x58));
	u64 cycles = rdtsc_read() - c0;
	ktime_t slept = ktime_get() - m0;
	rows[n++] = { "nanosleep of 10 ms", r, 0,
		      // 1 % off for the error of the calibrated TSC rate
		      slept >= 9900000 && (!tsc_khz || cycles >= (u64)tsc_khz * 10 - (u64)tsc_khz / 10) };
	struct nanosleep_restart *restart = nanosleep_restart_current();
	rows[n++] = { "nanosleep records where the remainder goes", restart->type, NANOSLEEP_COPY_32,
		      restart->rmtp == WINDOW + 0x58 };
	rows[n++] = { "nanosleep with the request in the hole",
		      sys_nanosleep_time32(user_ptr<const struct old_timespec32>(WINDOW_HOLE),
					   user_ptr<struct old_timespec32>()),
		      -EFAULT, true };
	req = { -1, 0 };
	window_put(0x50, &req, sizeof(req));
	rows[n++] = { "nanosleep of -1 s",
		      sys_nanosleep_time32(uptr<const struct old_timespec32>(0x50),
					   user_ptr<struct old_timespec32>()),
		      -EINVAL, true };

	// The copy-out of an interrupted sleep: -516 once the remainder is written, else -EFAULT.
	struct nanosleep_restart rec = {};
	struct timespec64 left = { 3, 250 };
	rec.type = NANOSLEEP_COPY_32;
	rec.rmtp = WINDOW + 0x60;
	long r2 = nanosleep_copy_remaining(&rec, &left);
	rows[n++] = { "remainder copied out", r2, -ERESTART_RESTARTBLOCK,
		      window_s32(0x60) == 3 && window_s32(0x64) == 250 };
	rec.rmtp = WINDOW_HOLE;
	rows[n++] = { "remainder into the hole", nanosleep_copy_remaining(&rec, &left), -EFAULT, true };
	syscall_rows_report("time/syscall-nanosleep", rows, n);
}

static void syscall_case_adjtimex(void)
{
	struct syscall_row rows[2];
	unsigned int n = 0;
	constexpr unsigned long AT = 0x100;
	u32 modes = 0;

	memset(window_page + AT, 0xee, 132);
	window_put(AT, &modes, sizeof(modes));
	long r = sys_adjtimex_time32(uptr<struct old_timex32>(AT));
	struct old_timex32 tx;
	memcpy(&tx, window_page + AT, sizeof(tx));
	// The padding after tai is written too (as zeroes); the byte after the record is not.
	bool all_written = true;
	for (unsigned long i = __builtin_offsetof(struct old_timex32, tai) + 4; i < sizeof(tx); i++)
		all_written = all_written && window_page[AT + i] == 0;
	rows[n++] = { "adjtimex reading (modes 0)", r, 5,
		      tx.precision == 1 && tx.tolerance == 32768000 && tx.tick == 10000 && all_written &&
			      window_page[AT + sizeof(tx)] == 0xee };
	rows[n++] = { "adjtimex with the record across the hole",
		      sys_adjtimex_time32(user_ptr<struct old_timex32>(WINDOW_HOLE - 64)), -EFAULT, true };
	syscall_rows_report("time/syscall-adjtimex", rows, n);
}

void time_selftest_syscalls(void)
{
	if (!window_map()) {
		boottest_fail("time/syscall-window", "the window's page-table slot is in use");
		return;
	}
	syscall_case_time_of_day();
	syscall_case_nanosleep();
	syscall_case_adjtimex();
	window_unmap();
}
