// The user-visible time page and the suspend-length histogram: the page is rewritten from the
// timekeeper at every update, under the timekeeping lock, bracketed by the records' sequence
// counters for the lock-free readers in user space.
#include <zantor/clocksource.h>
#include <zantor/hrtimer.h>
#include <zantor/smp.h>
#include <zantor/sprintf.h>
#include <zantor/time.h>
#include <zantor/timekeeping.h>
#include <zantor/vdso_time.h>

struct vdso_time_page vdso_time_page;

static u32 sleep_time_bin[SLEEP_TIME_BINS];
static unsigned long floor_swaps[NR_CPUS];  // plain per-CPU increments

// POSIX clock ids of the bases.
static constexpr unsigned int VDSO_REALTIME = 0, VDSO_MONOTONIC = 1, VDSO_MONOTONIC_RAW = 4,
			      VDSO_REALTIME_COARSE = 5, VDSO_MONOTONIC_COARSE = 6,
			      VDSO_BOOTTIME = 7, VDSO_TAI = 11;

static void vdso_seq_bump(void)
{
	struct vdso_clock *vc = vdso_time_page.clocks;

	WRITE_ONCE(vc[CS_HRES_COARSE].sequence, vc[CS_HRES_COARSE].sequence + 1);
	WRITE_ONCE(vc[CS_RAW].sequence, vc[CS_RAW].sequence + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static void vdso_reduce(u64 *sec, u64 *nsec, u32 shift)
{
	u64 one = (u64)NSEC_PER_SEC << shift;

	while (*nsec >= one) {
		*nsec -= one;
		(*sec)++;
	}
}

void vdso_publish_time(const struct timekeeper *tk)
{
	struct vdso_clock *vc = &vdso_time_page.clocks[CS_HRES_COARSE];
	struct vdso_clock *raw = &vdso_time_page.clocks[CS_RAW];
	const struct clocksource *cs = tk->mono.clock;
	s32 mode = cs ? (s32)cs->vdso_mode : 0;
	u32 shift = tk->mono.shift;

	vdso_seq_bump();
	vc->read_mode = raw->read_mode = mode;

	vc->base_times[VDSO_REALTIME].sec = tk->wall_sec;
	vc->base_times[VDSO_REALTIME].nsec = tk->mono.shifted_ns;
	vc->base_times[VDSO_REALTIME_COARSE].sec = tk->wall_sec;
	vc->base_times[VDSO_REALTIME_COARSE].nsec = tk->coarse_ns;

	u64 sec = tk->wall_sec + (u64)tk->wall_to_mono.tv_sec;
	u64 nsec = (u64)tk->coarse_ns + (u64)tk->wall_to_mono.tv_nsec;

	vdso_reduce(&sec, &nsec, 0);
	vc->base_times[VDSO_MONOTONIC_COARSE].sec = sec;
	vc->base_times[VDSO_MONOTONIC_COARSE].nsec = nsec;
	vdso_time_page.timer_res_ns = (u32)hrtimer_resolution_ns;

	if (mode) {
		vc->last_count = tk->mono.last_cycles;
		vc->count_mask = tk->mono.mask;
		vc->multiplier = tk->mono.mult;
		vc->shift_bits = tk->mono.shift;
		vc->max_delta = cs->max_cycles;
		raw->last_count = tk->raw.last_cycles;
		raw->count_mask = tk->raw.mask;
		raw->multiplier = tk->raw.mult;
		raw->shift_bits = tk->raw.shift;
		raw->max_delta = cs->max_cycles;

		sec = tk->wall_sec + (u64)tk->wall_to_mono.tv_sec;
		nsec = tk->mono.shifted_ns + ((u64)tk->wall_to_mono.tv_nsec << shift);
		vdso_reduce(&sec, &nsec, shift);
		vc->base_times[VDSO_MONOTONIC].sec = sec;
		vc->base_times[VDSO_MONOTONIC].nsec = nsec;

		sec += (u64)tk->mono_to_boot.tv_sec;
		nsec += (u64)tk->mono_to_boot.tv_nsec << shift;
		vdso_reduce(&sec, &nsec, shift);
		vc->base_times[VDSO_BOOTTIME].sec = sec;
		vc->base_times[VDSO_BOOTTIME].nsec = nsec;

		raw->base_times[VDSO_MONOTONIC_RAW].sec = tk->raw_sec;
		raw->base_times[VDSO_MONOTONIC_RAW].nsec = tk->raw.shifted_ns;

		vc->base_times[VDSO_TAI].sec = tk->wall_sec + (u64)(s64)tk->tai_seconds;
		vc->base_times[VDSO_TAI].nsec = tk->mono.shifted_ns;
	}
	vdso_seq_bump();
}

void vdso_publish_zone(void)
{
	WRITE_ONCE(vdso_time_page.tz_minuteswest, sys_tz.tz_minuteswest);
	WRITE_ONCE(vdso_time_page.tz_dsttime, sys_tz.tz_dsttime);
}

unsigned long vdso_write_begin(void)
{
	unsigned long flags = timekeeping_lock_irqsave();

	vdso_seq_bump();
	return flags;
}

void vdso_write_end(unsigned long flags)
{
	vdso_seq_bump();
	timekeeping_unlock_irqrestore(flags);
}

void timekeeping_note_floor_swap(void)
{
	floor_swaps[smp_processor_id()]++;
}

u64 timekeeping_floor_swaps(void)
{
	u64 sum = 0;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		sum += READ_ONCE(floor_swaps[cpu]);
	return sum;
}

void timekeeping_account_sleep(const struct timespec64 *slept)
{
	u32 low = (u32)slept->tv_sec;
	unsigned int bin = low ? 32 - (unsigned int)__builtin_clz(low) : 0;

	if (bin > SLEEP_TIME_BINS - 1)
		bin = SLEEP_TIME_BINS - 1;
	sleep_time_bin[bin]++;
}

u32 timekeeping_sleep_bin(unsigned int bin)
{
	return bin < SLEEP_TIME_BINS ? READ_ONCE(sleep_time_bin[bin]) : 0;
}

size_t timekeeping_sleep_report(char *buf, size_t size)
{
	size_t len = 0;

	len += (size_t)scnprintf(buf + len, size - len, "      time (secs)        count\n");
	len += (size_t)scnprintf(buf + len, size - len, "------------------------------\n");
	for (unsigned int bin = 0; bin < SLEEP_TIME_BINS; bin++) {
		u32 count = READ_ONCE(sleep_time_bin[bin]);

		if (!count)
			continue;
		len += (size_t)scnprintf(buf + len, size - len, "%10u - %-10u %4u\n",
					 bin ? 1u << (bin - 1) : 0u, bin ? 1u << bin : 1u, count);
	}
	return len;
}
