// The timekeeping core: one timekeeper advanced from the current clocksource in power-of-two
// chunks of ticks, its multiplier steered toward the NTP tick length, published under a
// sequence counter (and to two latched fast copies for readers that must never wait).
#include <zantor/bug.h>
#include <zantor/clocksource.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/math64.h>
#include <zantor/notifier.h>
#include <zantor/printk.h>
#include <zantor/seqlock.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>
#include <zantor/tick.h>
#include <zantor/time.h>
#include <zantor/timekeeping.h>
#include <zantor/vdso_time.h>

// hrtimer clock bases touched by a change of the real clock, and of the real and boot clocks.
static constexpr unsigned int CLOCK_SET_WALL = 0xAA;
static constexpr unsigned int CLOCK_SET_BOOT = 0xEE;

static constexpr unsigned int TK_CLEAR_NTP = 1;
static constexpr unsigned int TK_CLOCK_WAS_SET = 2;
static constexpr unsigned int TK_UPDATE_ALL = TK_CLEAR_NTP | TK_CLOCK_WAS_SET;

static struct {
	seqcount_t seq;
	struct timekeeper published;  // what readers see, inside seq
	struct timekeeper shadow;     // what writers change, under lock
	raw_spinlock_t lock;
} tk_core;

struct fast_timekeeper {
	seqcount_t seq;
	struct clock_read_base base[2];
};
static struct fast_timekeeper tk_fast_mono, tk_fast_raw;

static RAW_NOTIFIER_HEAD(pvclock_gtod_chain);  // under the core lock
// The latest fine-grained file time handed out, monotonic ns; changed only by compare-exchange.
static u64 mg_floor __aligned(8);
static int timekeeping_suspended;
static u64 suspend_cycles;
static bool persistent_clock_present;
static bool suspend_timing_needed;
static struct timespec64 suspend_wall, suspend_drift;

// Stands in the fast copies before a counter is bound and while suspended: a constant while
// suspended, the scheduler clock otherwise.
static u64 dummy_clock_read(struct clocksource *)
{
	return timekeeping_suspended ? suspend_cycles : local_clock();
}

static struct clocksource suspend_dummy_clock = {
	.read = dummy_clock_read,
	.mask = ~0ULL,
	.mult = 1,
	.shift = 0,
	.max_cycles = ~0ULL,
	.max_delta_cycles = ~0ULL,
	.name = "dummy-timekeeping",
};

// ((delta * mult) + shifted) >> shift with the sum kept in 96 bits.
static u64 tk_mul_add_shr(u64 delta, u32 mult, u64 shifted, u32 shift)
{
	u64 lo = (u64)(u32)delta * mult + (u32)shifted;
	u64 hi = (delta >> 32) * mult + (shifted >> 32) + (lo >> 32);

	lo &= 0xFFFFFFFFULL;
	if (shift < 32)
		return (lo >> shift) + (hi << (32 - shift));
	return hi >> (shift - 32);
}

static u64 read_base_delta_ns(const struct clock_read_base *rb, u64 cycles)
{
	u64 delta = (cycles - rb->last_cycles) & rb->mask;

	if (unlikely(delta > rb->clock->max_cycles)) {
		// Bits above the lower half of the mask: the counter went backwards. Stand still.
		if (delta & ~(rb->mask >> 1))
			return rb->shifted_ns >> rb->shift;
		return tk_mul_add_shr(delta, rb->mult, rb->shifted_ns, rb->shift);
	}
	return (delta * rb->mult + rb->shifted_ns) >> rb->shift;
}

static u64 read_base_ns(const struct clock_read_base *rb)
{
	return read_base_delta_ns(rb, rb->clock->read(rb->clock));
}

static void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;

	set_normalized_timespec64(&tmp, -tk->wall_to_mono.tv_sec, -(s64)tk->wall_to_mono.tv_nsec);
	WARN_ON_ONCE(tk->offset_real != timespec64_to_ns(&tmp));
	tk->wall_to_mono = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -(s64)wtm.tv_nsec);
	tk->offset_real = timespec64_to_ns(&tmp);
	tk->offset_tai = ktime_add_safe(tk->offset_real, (s64)tk->tai_seconds * NSEC_PER_SEC);
}

static struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	struct timespec64 ts = {
		.tv_sec = (time64_t)tk->wall_sec,
		.tv_nsec = (long)(tk->mono.shifted_ns >> tk->mono.shift),
	};
	return ts;
}

static void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->wall_sec = (u64)ts->tv_sec;
	tk->mono.shifted_ns = (u64)ts->tv_nsec << tk->mono.shift;
	tk->coarse_ns = (u32)ts->tv_nsec;
}

static void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->wall_sec += (u64)ts->tv_sec;
	tk->mono.shifted_ns += (u64)ts->tv_nsec << tk->mono.shift;
	while (tk->mono.shifted_ns >= ((u64)NSEC_PER_SEC << tk->mono.shift)) {
		tk->mono.shifted_ns -= (u64)NSEC_PER_SEC << tk->mono.shift;
		tk->wall_sec++;
	}
	tk->coarse_ns = (u32)(tk->mono.shifted_ns >> tk->mono.shift);
}

static void timekeeping_bind_clocksource(struct timekeeper *tk, struct clocksource *clock)
{
	struct clocksource *old = tk->mono.clock;

	tk->source_change_seq++;
	tk->mono.clock = tk->raw.clock = clock;
	tk->mono.mask = tk->raw.mask = clock->mask;
	tk->mono.last_cycles = tk->raw.last_cycles = clock->read(clock);

	u64 interval = (u64)TICK_NSEC << clock->shift;
	u64 cycles = div_u64(interval + clock->mult / 2, clock->mult);

	if (!cycles)
		cycles = 1;
	tk->tick_cycles = cycles;
	tk->tick_shifted_ns = tk->tick_raw_shifted_ns = cycles * clock->mult;
	tk->tick_remainder = (s64)(interval - tk->tick_shifted_ns);

	if (old) {
		int diff = (int)clock->shift - (int)old->shift;

		if (diff < 0) {
			tk->mono.shifted_ns >>= -diff;
			tk->raw.shifted_ns >>= -diff;
		} else {
			tk->mono.shifted_ns <<= diff;
			tk->raw.shifted_ns <<= diff;
		}
	}
	tk->mono.shift = tk->raw.shift = clock->shift;
	tk->mono.mult = tk->raw.mult = clock->mult;
	tk->ntp_error = 0;
	tk->ntp_error_shift = 32 - clock->shift;
	tk->ntp_tick = interval << tk->ntp_error_shift;
	tk->ntp_error_mult = 0;
	tk->skip_next_second = 0;
}

static void tk_move_seconds(struct clock_read_base *rb, u64 *sec)
{
	u64 one = (u64)NSEC_PER_SEC << rb->shift;

	while (rb->shifted_ns >= one) {
		rb->shifted_ns -= one;
		(*sec)++;
	}
}

static void timekeeping_catch_up(struct timekeeper *tk)
{
	struct clocksource *clock = tk->mono.clock;
	u64 now = clock->read(clock);
	u64 delta = (now - tk->mono.last_cycles) & tk->mono.mask;

	if (delta > clock->max_delta_cycles)
		delta = 0;
	tk->mono.last_cycles = tk->raw.last_cycles = now;
	while (delta) {
		u64 chunk = delta < clock->max_cycles ? delta : clock->max_cycles;

		if (!chunk)
			break;
		tk->mono.shifted_ns += chunk * tk->mono.mult;
		tk->raw.shifted_ns += chunk * tk->raw.mult;
		tk_move_seconds(&tk->mono, &tk->wall_sec);
		tk_move_seconds(&tk->raw, &tk->raw_sec);
		delta -= chunk;
	}
	tk->coarse_ns = (u32)(tk->mono.shifted_ns >> tk->mono.shift);
}

static void fast_update(struct fast_timekeeper *tkf, const struct clock_read_base *rb)
{
	write_seqcount_begin(&tkf->seq);
	tkf->base[0] = *rb;
	write_seqcount_begin(&tkf->seq);
	tkf->base[1] = tkf->base[0];
}

static u64 fast_read(struct fast_timekeeper *tkf, bool real)
{
	unsigned int seq;
	u64 now;

	do {
		seq = READ_ONCE(tkf->seq.sequence);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		const struct clock_read_base *rb = &tkf->base[seq & 1];

		now = (u64)(real ? rb->base_real_ns : rb->base_ns) + read_base_ns(rb);
	} while (read_seqcount_retry(&tkf->seq, seq));
	return now;
}

// Core lock held.
static void timekeeping_publish(unsigned int flags)
{
	struct timekeeper *tk = &tk_core.shadow;

	write_seqcount_begin(&tk_core.seq);
	if (flags & TK_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	tk->next_leap = ntp_next_leap();
	if (tk->next_leap != KTIME_NEVER)
		tk->next_leap -= tk->offset_real;

	s64 sec = (s64)tk->wall_sec + tk->wall_to_mono.tv_sec;

	tk->mono.base_ns = sec * NSEC_PER_SEC + tk->wall_to_mono.tv_nsec;
	tk->mono_sec = (s32)sec;
	if ((u64)tk->wall_to_mono.tv_nsec + (tk->mono.shifted_ns >> tk->mono.shift) >= NSEC_PER_SEC)
		tk->mono_sec++;
	tk->raw.base_ns = (ktime_t)(tk->raw_sec * NSEC_PER_SEC);
	tk->mono.base_real_ns = tk->mono.base_ns + tk->offset_real;

	vdso_publish_time(tk);
	raw_notifier_call_chain(&pvclock_gtod_chain, flags & TK_CLOCK_WAS_SET, tk);
	fast_update(&tk_fast_mono, &tk->mono);
	fast_update(&tk_fast_raw, &tk->raw);

	if (flags & TK_CLOCK_WAS_SET)
		tk->clock_set_seq++;
	tk_core.published = *tk;
	write_seqcount_end(&tk_core.seq);
}

// Core lock held: throws away the shadow's changes.
static void timekeeping_restore_shadow(void)
{
	tk_core.shadow = tk_core.published;
}

static bool tk_second_overflow(struct timekeeper *tk)
{
	u64 one = (u64)NSEC_PER_SEC << tk->mono.shift;
	bool clock_set = false;

	while (tk->mono.shifted_ns >= one) {
		tk->mono.shifted_ns -= one;
		tk->wall_sec++;
		if (tk->skip_next_second) {
			tk->skip_next_second = 0;
			continue;
		}
		int leap = ntp_second_overflow((time64_t)tk->wall_sec);

		if (leap) {
			struct timespec64 wtm = tk->wall_to_mono;

			tk->wall_sec += leap;
			wtm.tv_sec -= leap;
			tk->tai_seconds -= leap;
			tk_set_wall_to_mono(tk, wtm);
			clock_set = true;
		}
	}
	return clock_set;
}

static void timekeeping_correct_mult(struct timekeeper *tk, u64 offset)
{
	u64 tl = ntp_tick_length();
	u32 m;

	if (tl == tk->ntp_tick) {
		m = tk->mono.mult - tk->ntp_error_mult;
	} else {
		tk->ntp_tick = tl;
		m = (u32)div64_u64((u64)((s64)(tl >> tk->ntp_error_shift) - tk->tick_remainder),
				   tk->tick_cycles);
	}
	tk->ntp_error_mult = tk->ntp_error > 0 ? 1 : 0;
	m += tk->ntp_error_mult;

	s32 adj = (s32)(m - tk->mono.mult);

	if (adj) {
		s64 interval = (s64)tk->tick_cycles * adj;
		s64 off = (s64)offset * adj;

		if (adj > 0 && (u64)tk->mono.mult + (u32)adj > 0xFFFFFFFFULL) {
			WARN_ONCE(1, "Adjusting %s more than 32 bits\n", tk->mono.clock->name);
			return;
		}
		tk->mono.mult += adj;
		tk->tick_shifted_ns += interval;
		tk->mono.shifted_ns -= off;
		tk->ntp_error += off << tk->ntp_error_shift;
	}

	struct clocksource *cs = tk->mono.clock;
	s64 dev = (s64)tk->mono.mult - cs->mult;

	if (cs->max_adjust && (dev < 0 ? -dev : dev) > cs->max_adjust) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_warn("Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
				(long)tk->mono.mult, (long)(cs->mult + cs->max_adjust));
		}
	}
	if ((s64)tk->mono.shifted_ns < 0) {
		tk->mono.shifted_ns += (u64)NSEC_PER_SEC << tk->mono.shift;
		tk->wall_sec--;
		tk->skip_next_second = 1;
	}
}

static int bit_length(u64 v)
{
	return v ? 64 - __builtin_clzll(v) : 0;
}

// Core lock held. True when a clock was set (a leap second was applied).
static bool timekeeping_accumulate(bool tick_mode)
{
	struct timekeeper *tk = &tk_core.shadow;
	bool clock_set = false, accumulated = false;

	if (unlikely(timekeeping_suspended))
		return false;

	struct clocksource *clock = tk->mono.clock;
	u64 offset = (clock->read(clock) - tk->mono.last_cycles) & tk->mono.mask;

	if (offset > clock->max_delta_cycles)
		offset = 0;
	if (tick_mode && offset < tk->tick_cycles)
		return false;

	int step = bit_length(offset) - bit_length(tk->tick_cycles);
	int max_step = 63 - bit_length(ntp_tick_length());

	if (step < 0)
		step = 0;
	if (step > max_step)
		step = max_step;

	while (offset >= tk->tick_cycles) {
		u64 chunk = tk->tick_cycles << step;

		if (offset >= chunk) {
			offset -= chunk;
			tk->mono.last_cycles += chunk;
			tk->raw.last_cycles += chunk;
			tk->mono.shifted_ns += tk->tick_shifted_ns << step;
			clock_set |= tk_second_overflow(tk);
			tk->raw.shifted_ns += tk->tick_raw_shifted_ns << step;
			tk_move_seconds(&tk->raw, &tk->raw_sec);
			tk->ntp_error += (s64)(tk->ntp_tick << step);
			tk->ntp_error -= (s64)(((u64)tk->tick_shifted_ns + (u64)tk->tick_remainder)
					       << (tk->ntp_error_shift + step));
			accumulated = true;
		}
		if (offset < chunk && step > 0)
			step--;
	}

	timekeeping_correct_mult(tk, offset);
	clock_set |= tk_second_overflow(tk);
	if (accumulated)
		tk->coarse_ns = (u32)(tk->mono.shifted_ns >> tk->mono.shift);
	timekeeping_publish(clock_set ? TK_CLOCK_WAS_SET : 0);
	return clock_set;
}

void timekeeping_tick(void)
{
	unsigned long flags;
	bool clock_set;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	clock_set = timekeeping_accumulate(true);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	if (clock_set)
		hrtimer_clocks_changed_later();
}

ktime_t ktime_get(void)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->mono.base_ns;
		nsecs = tk->mono.clock ? read_base_ns(&tk->mono) : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

static const ktime_t *tk_offset_of(const struct timekeeper *tk, enum tk_offsets which)
{
	switch (which) {
	case TK_OFFS_BOOT:
		return &tk->offset_boot;
	case TK_OFFS_TAI:
		return &tk->offset_tai;
	case TK_OFFS_REAL:
		break;
	}
	return &tk->offset_real;
}

ktime_t ktime_get_with_offset(enum tk_offsets which)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->mono.base_ns + *tk_offset_of(tk, which);
		nsecs = tk->mono.clock ? read_base_ns(&tk->mono) : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

ktime_t ktime_get_coarse_with_offset(enum tk_offsets which)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	ktime_t t;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		t = tk->mono.base_ns + *tk_offset_of(tk, which) + tk->coarse_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return t;
}

ktime_t ktime_mono_to_any(ktime_t t, enum tk_offsets which)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	ktime_t off;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		off = *tk_offset_of(tk, which);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return t + off;
}

ktime_t ktime_get_raw(void)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->raw.base_ns;
		nsecs = tk->raw.clock ? read_base_ns(&tk->raw) : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base + (ktime_t)nsecs;
}

u32 ktime_get_resolution_ns(void)
{
	WARN_ON(timekeeping_suspended);
	return tk_core.published.mono.mult >> tk_core.published.mono.shift;
}

time64_t ktime_get_seconds(void)
{
	WARN_ON(timekeeping_suspended);
	return READ_ONCE(tk_core.published.mono_sec);
}

time64_t ktime_get_real_seconds(void)
{
	unsigned int seq;
	u64 sec;

	// 64 bits on a 32-bit CPU: two loads, so only the sequence keeps them from tearing.
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = tk_core.published.wall_sec;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return (time64_t)sec;
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)tk->wall_sec;
		nsecs = tk->mono.clock ? read_base_ns(&tk->mono) : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	ts->tv_nsec = 0;
	set_normalized_timespec64(ts, ts->tv_sec, (s64)nsecs);
}

void ktime_get_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.published;
	struct timespec64 wtm;
	unsigned int seq;
	time64_t sec;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)tk->wall_sec;
		nsecs = tk->mono.clock ? read_base_ns(&tk->mono) : 0;
		wtm = tk->wall_to_mono;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec + wtm.tv_sec, (s64)nsecs + wtm.tv_nsec);
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	time64_t sec;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)tk->raw_sec;
		nsecs = tk->raw.clock ? read_base_ns(&tk->raw) : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec, (s64)nsecs);
}

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)tk_core.published.wall_sec;
		ts->tv_nsec = tk_core.published.coarse_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
}

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	struct timespec64 now, wtm;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now.tv_sec = (time64_t)tk_core.published.wall_sec;
		now.tv_nsec = tk_core.published.coarse_ns;
		wtm = tk_core.published.wall_to_mono;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + wtm.tv_sec, (s64)now.tv_nsec + wtm.tv_nsec);
}

void getboottime64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(tk_core.published.offset_real - tk_core.published.offset_boot);
}

u64 ktime_get_mono_fast_ns(void)
{
	return fast_read(&tk_fast_mono, false);
}

u64 ktime_get_raw_fast_ns(void)
{
	return fast_read(&tk_fast_raw, false);
}

u64 ktime_get_real_fast_ns(void)
{
	return fast_read(&tk_fast_mono, true);
}

u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.published.offset_boot);
}

u64 ktime_get_tai_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.published.offset_tai);
}

bool timekeeping_highres_capable(void)
{
	const struct clocksource *cs = READ_ONCE(tk_core.published.mono.clock);

	return cs && (cs->flags & CS_HIGHRES_OK);
}

u64 timekeeping_max_idle_ns(void)
{
	const struct clocksource *cs = READ_ONCE(tk_core.published.mono.clock);

	return cs ? cs->max_idle_ns : 0;
}

void ktime_get_snapshot(struct system_time_snapshot *snap)
{
	const struct timekeeper *tk = &tk_core.published;
	ktime_t base_real, base_boot, base_raw;
	u64 nsec_real, nsec_raw;
	unsigned int seq;

	WARN_ON_ONCE(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		struct clocksource *clock = tk->mono.clock;
		u64 now = clock ? clock->read(clock) : 0;

		snap->cycles = now;
		snap->cs_id = clock ? clock->id : 0;
		snap->cs_was_changed_seq = tk->source_change_seq;
		snap->clock_was_set_seq = tk->clock_set_seq;
		base_real = tk->mono.base_ns + tk->offset_real;
		base_boot = tk->mono.base_ns + tk->offset_boot;
		base_raw = tk->raw.base_ns;
		nsec_real = clock ? read_base_delta_ns(&tk->mono, now) : 0;
		nsec_raw = clock ? read_base_delta_ns(&tk->raw, now) : 0;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	snap->real = base_real + (ktime_t)nsec_real;
	snap->boot = base_boot + (ktime_t)nsec_real;
	snap->raw = base_raw + (ktime_t)nsec_raw;
}

bool timekeeping_clocksource_has_base(u32 id)
{
	const struct clocksource *cs = READ_ONCE(tk_core.published.mono.clock);

	return cs && cs->base && cs->base->id == id;
}

// a * b / c, false when the product does not fit 64 bits.
static bool tk_scale(u64 a, u64 b, u64 c, u64 *res)
{
	if (!c || (b && a > div64_u64(~0ULL, b)))
		return false;
	*res = div64_u64(a * b, c);
	return true;
}

// A sample converted to the current counter's cycles (inside the core sequence).
static int tk_convert_sample(const struct clocksource *cs, const struct system_counterval *sv,
			     u64 *cycles)
{
	if (!sv->cs_id)
		return -ENODEV;
	if (sv->cs_id == cs->id) {
		*cycles = sv->cycles;
		return 0;
	}
	if (!cs->base || cs->base->id != sv->cs_id)
		return -ENODEV;

	u64 num = sv->use_nsecs ? cs->khz : cs->base->numerator;
	u64 den = sv->use_nsecs ? 1000000 : cs->base->denominator;

	if (!num || !den || !tk_scale(sv->cycles, num, den, cycles))
		return -ENODEV;
	*cycles += cs->base->offset;
	return 0;
}

static bool tk_cycle_between(u64 before, u64 test, u64 after)
{
	if (test > before && test < after)
		return true;
	// The counter wrapped between before and after.
	return before > after && (test > before || test < after);
}

// Moves the times taken at the last update back to the sample, from whichever end of the
// history interval lies nearer.
static int tk_adjust_historical(const struct system_time_snapshot *history, u64 partial,
				u64 whole, bool clock_set, struct system_device_crosststamp *ts)
{
	const struct timekeeper *tk = &tk_core.published;
	bool forward = partial > whole / 2;
	u64 corr_raw, corr_real;

	if (forward)
		partial = whole - partial;
	if (!tk_scale((u64)(ts->sys_monoraw - history->raw), partial, whole, &corr_raw))
		return -EOVERFLOW;
	if (!clock_set) {
		if (!tk_scale((u64)(ts->sys_realtime - history->real), partial, whole, &corr_real))
			return -EOVERFLOW;
	} else if (!tk_scale(corr_raw, tk->mono.mult, tk->raw.mult, &corr_real)) {
		return -EOVERFLOW;
	}
	if (forward) {
		ts->sys_monoraw = history->raw + (ktime_t)corr_raw;
		ts->sys_realtime = history->real + (ktime_t)corr_real;
	} else {
		ts->sys_monoraw -= (ktime_t)corr_raw;
		ts->sys_realtime -= (ktime_t)corr_real;
	}
	return 0;
}

int get_device_system_crosststamp(crosststamp_fn_t get_time_fn, void *ctx,
				  const struct system_time_snapshot *history,
				  struct system_device_crosststamp *xtstamp)
{
	const struct timekeeper *tk = &tk_core.published;
	struct system_counterval sv;
	u64 cycles, last = 0, interval_start;
	u32 clock_set_seq = 0;
	u8 source_seq = 0;
	bool interpolate;
	unsigned int seq;
	int ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = get_time_fn(&xtstamp->device, &sv, ctx);
		if (ret)
			return ret;
		struct clocksource *clock = tk->mono.clock;

		ret = tk_convert_sample(clock, &sv, &cycles);
		if (ret)
			return ret;
		u64 now = clock->read(clock);

		interval_start = tk->mono.last_cycles;
		interpolate = !tk_cycle_between(interval_start, cycles, now) && cycles != interval_start;
		if (interpolate) {
			last = interval_start;
			clock_set_seq = tk->clock_set_seq;
			source_seq = tk->source_change_seq;
			cycles = interval_start;
		}
		xtstamp->sys_realtime = tk->mono.base_ns + tk->offset_real +
					(ktime_t)read_base_delta_ns(&tk->mono, cycles);
		xtstamp->sys_monoraw = tk->raw.base_ns + (ktime_t)read_base_delta_ns(&tk->raw, cycles);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	if (!interpolate)
		return 0;
	// The sample came before the last update: interpolate within the history interval.
	if (!history || history->cs_was_changed_seq != source_seq ||
	    !tk_cycle_between(history->cycles, sv.cycles, last))
		return -EINVAL;
	u64 mask = tk->mono.mask;

	return tk_adjust_historical(history, (last - sv.cycles) & mask,
				    (last - history->cycles) & mask,
				    history->clock_was_set_seq != clock_set_seq, xtstamp);
}

bool ktime_real_to_base_clock(ktime_t treal, u32 base_id, u64 *cycles)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int seq;
	bool ok;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		const struct clocksource *cs = tk->mono.clock;

		ok = false;
		if (!cs || !cs->base || cs->base->id != base_id || treal < tk->mono.base_real_ns)
			continue;
		// Nanoseconds past the last update, back to counter cycles.
		u64 delta = (u64)(treal - tk->mono.base_real_ns);

		if (delta >> (64 - tk->mono.shift))
			continue;
		u64 shifted = delta << tk->mono.shift;

		if (shifted < tk->mono.shifted_ns)
			continue;
		u64 c = tk->mono.last_cycles +
			div64_u64(shifted - tk->mono.shifted_ns, tk->mono.mult);
		if (c < cs->base->offset)
			continue;
		ok = tk_scale(c - cs->base->offset, cs->base->denominator, cs->base->numerator,
			      cycles);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ok;
}

// 64-bit compare-exchange on a 32-bit CPU; returns the value found (== old on success).
static inline u64 mg_cmpxchg(u64 *ptr, u64 old, u64 val)
{
	__asm__ __volatile__("lock cmpxchg8b %1"
			     : "+A"(old), "+m"(*ptr)
			     : "b"((u32)val), "c"((u32)(val >> 32))
			     : "memory");
	return old;
}

static u64 mg_floor_read(void)
{
	// A compare-exchange that stores only what it found reads all 64 bits at once.
	return mg_cmpxchg(&mg_floor, 0, 0);
}

void ktime_get_coarse_real_ts64_floor(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.published;
	ktime_t offs_real, coarse;
	unsigned int seq;
	u64 floor;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		floor = mg_floor_read();
		offs_real = tk->offset_real;
		coarse = (ktime_t)tk->wall_sec * NSEC_PER_SEC + tk->coarse_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	if ((ktime_t)floor + offs_real > coarse)
		coarse = (ktime_t)floor + offs_real;
	*ts = ns_to_timespec64(coarse);
}

void ktime_get_real_ts64_floor(struct timespec64 *ts)
{
	const struct timekeeper *tk = &tk_core.published;
	ktime_t offs_real, mono;
	unsigned int seq;
	u64 old;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		old = mg_floor_read();
		offs_real = tk->offset_real;
		mono = tk->mono.base_ns + (tk->mono.clock ? (ktime_t)read_base_ns(&tk->mono) : 0);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	if ((u64)mono > old) {
		u64 found = mg_cmpxchg(&mg_floor, old, (u64)mono);

		if (found == old)
			timekeeping_note_floor_swap();
		else if (found > (u64)mono)
			mono = (ktime_t)found;  // another CPU handed out a later time: adopt it
	}
	*ts = ns_to_timespec64(mono + offs_real);
}

void ktime_get_clock_ts64(int clock_id, struct timespec64 *ts)
{
	ts->tv_sec = -1;
	ts->tv_nsec = 0;
	switch (clock_id) {
	case 0:
		ktime_get_real_ts64(ts);
		return;
	case 1:
		ktime_get_ts64(ts);
		return;
	case 4:
		ktime_get_raw_ts64(ts);
		return;
	default:
		break;
	}
	// 16..23 are the auxiliary clocks, which this build does not have.
	WARN_ONCE(clock_id < 16 || clock_id > 23, "Invalid clock id %d\n", clock_id);
}

unsigned long random_get_entropy_fallback(void)
{
	struct clocksource *clock = READ_ONCE(tk_core.published.mono.clock);

	return clock ? (unsigned long)clock->read(clock) : 0;
}

bool timekeeping_rtc_resume_unneeded(void)
{
	return !suspend_timing_needed;
}

bool timekeeping_rtc_suspend_unneeded(void)
{
	return persistent_clock_present;
}

const struct timekeeper *timekeeping_published(void)
{
	return &tk_core.published;
}

int pvclock_gtod_register_notifier(struct notifier_entry *nb)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	if (!ret)
		raw_notifier_call_chain(&pvclock_gtod_chain, 1, &tk_core.published);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	return ret;
}

int pvclock_gtod_unregister_notifier(struct notifier_entry *nb)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	(void)raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	return 0;
}

unsigned long timekeeping_lock_irqsave(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	return flags;
}

void timekeeping_unlock_irqrestore(unsigned long flags)
{
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
}

ktime_t timekeeping_offsets_now(unsigned int *seq, ktime_t *offs_real, ktime_t *offs_boot,
				ktime_t *offs_tai)
{
	const struct timekeeper *tk = &tk_core.published;
	unsigned int s;
	ktime_t now;

	do {
		s = read_seqcount_begin(&tk_core.seq);
		now = tk->mono.base_ns + (tk->mono.clock ? (ktime_t)read_base_ns(&tk->mono) : 0);
		if (*seq != tk->clock_set_seq) {
			*seq = tk->clock_set_seq;
			*offs_real = tk->offset_real;
			*offs_boot = tk->offset_boot;
			*offs_tai = tk->offset_tai;
		}
		// Timers see a pending leap second before the accumulation applies it.
		if (unlikely(now >= tk->next_leap))
			*offs_real = tk->offset_real - NSEC_PER_SEC;
	} while (read_seqcount_retry(&tk_core.seq, s));
	return now;
}

static bool tk_time_settable(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && ts->tv_sec < TIME_SETTOD_SEC_LIMIT && ts->tv_nsec >= 0 &&
	       ts->tv_nsec < (long)NSEC_PER_SEC;
}

int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.shadow;
	unsigned long flags;

	if (!tk_time_settable(ts))
		return -EINVAL;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	timekeeping_catch_up(tk);
	struct timespec64 xt = tk_xtime(tk);
	struct timespec64 delta, wtm;

	set_normalized_timespec64(&delta, ts->tv_sec - xt.tv_sec, (s64)ts->tv_nsec - xt.tv_nsec);
	// The new time would lie before boot.
	if (timespec64_to_ns(&tk->wall_to_mono) > timespec64_to_ns(&delta)) {
		timekeeping_restore_shadow();
		raw_spin_unlock_irqrestore(&tk_core.lock, flags);
		return -EINVAL;
	}
	set_normalized_timespec64(&wtm, tk->wall_to_mono.tv_sec - delta.tv_sec,
				  (s64)tk->wall_to_mono.tv_nsec - delta.tv_nsec);
	tk_set_wall_to_mono(tk, wtm);
	tk_set_xtime(tk, ts);
	timekeeping_publish(TK_UPDATE_ALL);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);

	hrtimer_clocks_changed(CLOCK_SET_WALL);
	return 0;
}

int timekeeping_shift_wall(const struct timespec64 *delta)
{
	struct timekeeper *tk = &tk_core.shadow;
	struct timespec64 now, wtm;

	if (delta->tv_nsec < 0 || delta->tv_nsec >= (long)NSEC_PER_SEC)
		return -EINVAL;
	timekeeping_catch_up(tk);
	struct timespec64 xt = tk_xtime(tk);

	set_normalized_timespec64(&now, xt.tv_sec + delta->tv_sec, (s64)xt.tv_nsec + delta->tv_nsec);
	if (!tk_time_settable(&now) ||
	    timespec64_to_ns(&tk->wall_to_mono) > timespec64_to_ns(delta)) {
		timekeeping_restore_shadow();
		return -EINVAL;
	}
	tk_xtime_add(tk, delta);
	set_normalized_timespec64(&wtm, tk->wall_to_mono.tv_sec - delta->tv_sec,
				  (s64)tk->wall_to_mono.tv_nsec - delta->tv_nsec);
	tk_set_wall_to_mono(tk, wtm);
	timekeeping_publish(TK_UPDATE_ALL);
	return 0;
}

static bool persistent_clock_is_local;

void timekeeping_warp_to_zone(void)
{
	struct timespec64 delta = { .tv_sec = (time64_t)sys_tz.tz_minuteswest * 60, .tv_nsec = 0 };
	unsigned long flags;
	int ret;

	if (!sys_tz.tz_minuteswest)
		return;
	persistent_clock_is_local = true;
	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ret = timekeeping_shift_wall(&delta);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	if (!ret)
		hrtimer_clocks_changed(CLOCK_SET_WALL);
}

static void tk_inject_sleeptime(struct timekeeper *tk, const struct timespec64 *delta)
{
	struct timespec64 wtm;

	if (!timespec64_valid(delta) || delta->tv_sec >= KTIME_SEC_LIMIT) {
		printk_deferred_emit(KERN_WARNING
				     "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	set_normalized_timespec64(&wtm, tk->wall_to_mono.tv_sec - delta->tv_sec,
				  (s64)tk->wall_to_mono.tv_nsec - delta->tv_nsec);
	tk_set_wall_to_mono(tk, wtm);
	tk->offset_boot += timespec64_to_ns(delta);
	tk->offset_tai = ktime_add_safe(tk->offset_real, (s64)tk->tai_seconds * NSEC_PER_SEC);
	tk->mono_to_boot = ns_to_timespec64(tk->offset_boot);
	timekeeping_account_sleep(delta);
}

void timekeeping_add_sleep(const struct timespec64 *delta)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	suspend_timing_needed = false;
	timekeeping_catch_up(&tk_core.shadow);
	tk_inject_sleeptime(&tk_core.shadow, delta);
	timekeeping_publish(TK_UPDATE_ALL);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
	hrtimer_clocks_changed(CLOCK_SET_BOOT);
}

int timekeeping_switch_clocksource(struct clocksource *cs)
{
	struct timekeeper *tk = &tk_core.shadow;
	struct clocksource *old;
	unsigned long flags;

	if (tk->mono.clock == cs)
		return 0;
	// With one CPU at work, interrupts off stands for stopping every CPU.
	local_irq_save(flags);
	if (cs->enable && cs->enable(cs)) {
		local_irq_restore(flags);
		return -1;
	}
	raw_spin_lock(&tk_core.lock);
	old = tk->mono.clock;
	timekeeping_catch_up(tk);
	timekeeping_bind_clocksource(tk, cs);
	timekeeping_publish(TK_UPDATE_ALL);
	raw_spin_unlock(&tk_core.lock);
	if (old && old->disable)
		old->disable(old);
	local_irq_restore(flags);
	tick_note_clock_change();
	return 0;
}

// The fast copies of a suspended timekeeper read a constant through the dummy clock.
static void fast_freeze(void)
{
	const struct timekeeper *tk = &tk_core.shadow;
	struct clock_read_base rb;

	suspend_cycles = local_clock();
	rb = tk->mono;
	rb.clock = &suspend_dummy_clock;
	rb.mask = ~0ULL;
	rb.mult = 1;
	rb.shift = 0;
	rb.last_cycles = suspend_cycles;
	rb.base_ns += (ktime_t)read_base_ns(&tk->mono);
	rb.shifted_ns = 0;
	rb.base_real_ns = rb.base_ns + tk->offset_real;
	fast_update(&tk_fast_mono, &rb);
	rb = tk->raw;
	rb.clock = &suspend_dummy_clock;
	rb.mask = ~0ULL;
	rb.mult = 1;
	rb.shift = 0;
	rb.last_cycles = suspend_cycles;
	rb.base_ns += (ktime_t)read_base_ns(&tk->raw);
	rb.shifted_ns = 0;
	fast_update(&tk_fast_raw, &rb);
}

int timekeeping_enter_suspend(void)
{
	struct timekeeper *tk = &tk_core.shadow;
	struct timespec64 persistent, boot_offset;
	unsigned long flags;

	platform_persistent_clock_read(&persistent, &boot_offset);
	if (persistent.tv_sec || persistent.tv_nsec)
		persistent_clock_present = true;
	suspend_timing_needed = true;

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	timekeeping_catch_up(tk);
	timekeeping_suspended = 1;
	clocksource_suspend_timing_start(tk->mono.clock, tk->mono.last_cycles);
	suspend_wall = persistent;
	if (persistent_clock_present) {
		struct timespec64 xt = tk_xtime(tk), d, dd;

		set_normalized_timespec64(&d, xt.tv_sec - persistent.tv_sec,
					  (s64)xt.tv_nsec - persistent.tv_nsec);
		set_normalized_timespec64(&dd, d.tv_sec - suspend_drift.tv_sec,
					  (s64)d.tv_nsec - suspend_drift.tv_nsec);
		s64 ddn = timespec64_to_ns(&dd);

		if (ddn >= 2LL * NSEC_PER_SEC || ddn <= -2LL * NSEC_PER_SEC)
			suspend_drift = d;
		else
			set_normalized_timespec64(&suspend_wall, suspend_wall.tv_sec + dd.tv_sec,
						  (s64)suspend_wall.tv_nsec + dd.tv_nsec);
	}
	timekeeping_publish(0);
	fast_freeze();
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);

	tick_system_suspend();
	clocksource_suspend_all();
	clockevents_suspend_all();
	return 0;
}

void timekeeping_leave_suspend(void)
{
	struct timekeeper *tk = &tk_core.shadow;
	struct timespec64 persistent, boot_offset;
	unsigned long flags;

	platform_persistent_clock_read(&persistent, &boot_offset);
	clockevents_resume_all();
	clocksource_resume_all();

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	struct clocksource *clock = tk->mono.clock;
	u64 now = clock->read(clock);
	u64 slept_ns = clocksource_suspend_timing_stop(clock, now);
	struct timespec64 slept = { 0, 0 };
	bool inject = false;

	if (slept_ns) {
		slept = ns_to_timespec64((s64)slept_ns);
		inject = true;
	} else if (timespec64_to_ns(&persistent) > timespec64_to_ns(&suspend_wall)) {
		set_normalized_timespec64(&slept, persistent.tv_sec - suspend_wall.tv_sec,
					  (s64)persistent.tv_nsec - suspend_wall.tv_nsec);
		inject = true;
	}
	if (inject) {
		tk_inject_sleeptime(tk, &slept);
		suspend_timing_needed = false;
	}
	tk->mono.last_cycles = tk->raw.last_cycles = now;
	tk->ntp_error = 0;
	timekeeping_suspended = 0;
	timekeeping_publish(TK_CLOCK_WAS_SET);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);

	tick_system_resume();
}

void timekeeping_start(void)
{
	struct timekeeper *tk = &tk_core.shadow;
	struct timespec64 wall, boot_offset, wtm;
	struct clocksource *clock;
	unsigned long flags;

	tk_fast_mono.base[0].clock = tk_fast_mono.base[1].clock = &suspend_dummy_clock;
	tk_fast_raw.base[0].clock = tk_fast_raw.base[1].clock = &suspend_dummy_clock;
	tk_core.shadow.clock_valid = tk_core.published.clock_valid = 1;

	platform_persistent_clock_read(&wall, &boot_offset);
	if (tk_time_settable(&wall) && (wall.tv_sec || wall.tv_nsec)) {
		persistent_clock_present = true;
	} else if (wall.tv_sec || wall.tv_nsec) {
		pr_warn("Persistent clock returned invalid value\n");
		wall = (struct timespec64){ 0, 0 };
	}
	if (timespec64_to_ns(&boot_offset) > timespec64_to_ns(&wall))
		boot_offset = (struct timespec64){ 0, 0 };
	set_normalized_timespec64(&wtm, boot_offset.tv_sec - wall.tv_sec,
				  (s64)boot_offset.tv_nsec - wall.tv_nsec);

	raw_spin_lock_irqsave(&tk_core.lock, flags);
	ntp_setup();
	clock = clocksource_default_clock();
	if (clock->enable)
		(void)clock->enable(clock);
	timekeeping_bind_clocksource(tk, clock);
	tk_set_xtime(tk, &wall);
	tk->raw_sec = 0;
	// The offsets follow wall_to_mono from here on; start them consistent with it.
	tk->offset_real = 0;
	tk->wall_to_mono = (struct timespec64){ 0, 0 };
	tk_set_wall_to_mono(tk, wtm);
	timekeeping_publish(TK_CLOCK_WAS_SET);
	raw_spin_unlock_irqrestore(&tk_core.lock, flags);
}
