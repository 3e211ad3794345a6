// Load-average arithmetic: per-run-queue samples folded into a global active count, the
// five-second update of the three averages, and the catch-up after tickless intervals.
#include <zantor/atomic.h>
#include <zantor/sched/loadavg.h>
#include <zantor/tick.h>

unsigned long load_averages[3];

static atomic_long_t load_active_count;
// The first update comes one interval after boot.
static unsigned long load_update_next = (unsigned long)INITIAL_JIFFIES + LOAD_FREQ;
// Contributions of CPUs that went tickless: the update reads slot (index & 1) while tickless
// CPUs write the other once the update is due.
static atomic_long_t load_nohz_slots[2];
static unsigned int load_fold_index;

static inline bool jiffies_before(unsigned long a, unsigned long b)
{
	return (long)(a - b) < 0;
}

void load_average_read(unsigned long *loads, unsigned long offset, int shift)
{
	for (unsigned int i = 0; i < 3; i++)
		loads[i] = (READ_ONCE(load_averages[i]) + offset) << shift;
}

void load_average_reset(unsigned long now)
{
	for (unsigned int i = 0; i < 3; i++)
		load_averages[i] = 0;
	atomic_long_set(&load_active_count, 0);
	atomic_long_set(&load_nohz_slots[0], 0);
	atomic_long_set(&load_nohz_slots[1], 0);
	load_fold_index = 0;
	WRITE_ONCE(load_update_next, now + LOAD_FREQ);
}

unsigned long load_update_time(void)
{
	return READ_ONCE(load_update_next);
}

long load_active_count_read(void)
{
	return atomic_long_read(&load_active_count);
}

void load_rq_sample_init(struct load_rq_sample *s)
{
	s->next_sample = READ_ONCE(load_update_next);
	s->active_reported = 0;
}

static long load_fold_active(struct load_rq_sample *s, long active)
{
	long delta = active - s->active_reported;

	s->active_reported = active;
	return delta;
}

void load_tick_sample(struct load_rq_sample *s, long active)
{
	if (jiffies_before(jiffies, s->next_sample))
		return;
	long delta = load_fold_active(s, active);
	if (delta)
		atomic_long_add(delta, &load_active_count);
	s->next_sample += LOAD_FREQ;
}

void load_nohz_enter(struct load_rq_sample *s, long active)
{
	long delta = load_fold_active(s, active);
	if (!delta)
		return;
	unsigned int idx = READ_ONCE(load_fold_index);
	// The update is due and may already have read the current slot: use the next one.
	if (!jiffies_before(jiffies, READ_ONCE(load_update_next)))
		idx++;
	atomic_long_add(delta, &load_nohz_slots[idx & 1]);
}

void load_nohz_exit(struct load_rq_sample *s)
{
	s->next_sample = READ_ONCE(load_update_next);
	if (jiffies_before(jiffies, s->next_sample))
		return;
	// Inside the window the update folded this CPU's slot already.
	if (jiffies_before(jiffies, s->next_sample + LOAD_WINDOW))
		s->next_sample += LOAD_FREQ;
}

unsigned long load_decay(unsigned long load, unsigned long exp, unsigned long active)
{
	unsigned long value = load * exp + active * (FIXED_1 - exp);

	// Round up while rising, so that a constant load is reached rather than approached.
	if (active >= load)
		value += FIXED_1 - 1;
	return value / FIXED_1;
}

// x to the n-th power in fixed point, each product rounded to nearest.
static unsigned long load_fixed_power(unsigned long x, unsigned int n)
{
	unsigned long result = FIXED_1;

	while (n) {
		if (n & 1) {
			result *= x;
			result += FIXED_1 / 2;
			result >>= FSHIFT;
		}
		n >>= 1;
		if (!n)
			break;
		x *= x;
		x += FIXED_1 / 2;
		x >>= FSHIFT;
	}
	return result;
}

unsigned long load_decay_n(unsigned long load, unsigned long exp, unsigned long active,
			   unsigned int n)
{
	return load_decay(load, load_fixed_power(exp, n), active);
}

static unsigned long load_active_fixed(void)
{
	long active = atomic_long_read(&load_active_count);

	return active > 0 ? (unsigned long)active * FIXED_1 : 0;
}

static const unsigned long load_exps[3] = { EXP_1, EXP_5, EXP_15 };

void load_global_update(void)
{
	unsigned long window = READ_ONCE(load_update_next);

	if (jiffies_before(jiffies, window + LOAD_WINDOW))
		return;

	long delta = atomic_xchg(&load_nohz_slots[load_fold_index & 1], 0);
	if (delta)
		atomic_long_add(delta, &load_active_count);

	unsigned long active = load_active_fixed();
	for (unsigned int i = 0; i < 3; i++)
		load_averages[i] = load_decay(load_averages[i], load_exps[i], active);
	window += LOAD_FREQ;
	WRITE_ONCE(load_update_next, window);

	// Intervals missed while every CPU was tickless: decay them in one step.
	if (!jiffies_before(jiffies, window + LOAD_WINDOW)) {
		unsigned int n = 1 + (unsigned int)((jiffies - window - LOAD_WINDOW) / LOAD_FREQ);
		active = load_active_fixed();
		for (unsigned int i = 0; i < 3; i++)
			load_averages[i] = load_decay_n(load_averages[i], load_exps[i], active, n);
		WRITE_ONCE(load_update_next, window + n * LOAD_FREQ);
	}
	// Tickless CPUs now fold into the other slot.
	WRITE_ONCE(load_fold_index, load_fold_index + 1);
}
