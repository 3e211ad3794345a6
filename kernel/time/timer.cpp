// The timer wheel: three wheels per CPU (pinned, movable, deferrable), bucket selection,
// arming, deletion, expiry in the timer softirq, and the round_jiffies family. Until the
// migration hierarchy exists, movable timers stay on the arming CPU.
#include <asm/processor.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/find.h>
#include <zantor/hrtimer.h>
#include <zantor/jiffies.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/time_conv.h>

#include "timer_internal.h"

static struct timer_wheel_base timer_bases[NR_CPUS][NR_TIMER_BASES];

// The list-poison value a cleared node's next carries.
static struct hlist_node *const TIMER_ENTRY_POISON = (struct hlist_node *)0x122;

enum timer_modify_options : unsigned int {
	MOD_TIMER_PENDING_ONLY = 1,
	MOD_TIMER_REDUCE = 2,
	MOD_TIMER_NOTPENDING = 4,
};

static inline bool time_before_eq32(unsigned long a, unsigned long b) { return (long)(a - b) <= 0; }
static inline bool time_after_eq32(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
static inline bool time_before32(unsigned long a, unsigned long b) { return (long)(a - b) < 0; }

struct timer_wheel_base *timer_wheel_of(unsigned int cpu, enum timer_base_kind kind)
{
	return &timer_bases[cpu][kind];
}

static enum timer_base_kind timer_kind(u32 tflags)
{
	if (tflags & TIMER_DEFERRABLE)
		return TIMER_BASE_DEFERRABLE;
	return (tflags & TIMER_PINNED) ? TIMER_BASE_LOCAL : TIMER_BASE_GLOBAL;
}

static struct timer_wheel_base *timer_base_of_flags(u32 tflags)
{
	return timer_wheel_of(tflags & TIMER_CPU_MASK, timer_kind(tflags));
}

static unsigned int timer_index(const struct timer_entry *timer)
{
	return timer->flags >> TIMER_INDEX_SHIFT;
}

static void timer_set_index(struct timer_entry *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ((1u << TIMER_INDEX_SHIFT) - 1)) | (idx << TIMER_INDEX_SHIFT);
}

// First delay of level n: 63 buckets of the level below (level 1 starts at 63 jiffies).
static constexpr unsigned long wheel_level_start(unsigned int lvl)
{
	return lvl == 0 ? 0 : (WHEEL_LEVEL_SIZE - 1) << ((lvl - 1) * WHEEL_CLK_SHIFT);
}
static_assert(wheel_level_start(2) == 504 && wheel_level_start(8) == 132120576);

// Rounds up to the next boundary of the level, so that no timer ever fires early.
static unsigned int wheel_calc_index(unsigned long expires, unsigned int lvl,
				     unsigned long *bucket_expiry)
{
	unsigned int shift = lvl * WHEEL_CLK_SHIFT;
	unsigned long e = (expires >> shift) + 1;

	*bucket_expiry = e << shift;
	return lvl * WHEEL_LEVEL_SIZE + (unsigned int)(e & (WHEEL_LEVEL_SIZE - 1));
}

unsigned int wheel_bucket_index(unsigned long expires, unsigned long clk,
				unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;
	unsigned int lvl;

	if ((long)delta < 0) {
		*bucket_expiry = clk;
		return (unsigned int)(clk & (WHEEL_LEVEL_SIZE - 1));
	}
	if (delta >= WHEEL_CUTOFF) {
		expires = clk + WHEEL_MAX_DELAY;
		lvl = WHEEL_DEPTH - 1;
	} else {
		lvl = 0;
		while (lvl < WHEEL_DEPTH - 1 && delta >= wheel_level_start(lvl + 1))
			lvl++;
	}
	return wheel_calc_index(expires, lvl, bucket_expiry);
}

static void wheel_enqueue(struct timer_wheel_base *base, struct timer_entry *timer,
			  unsigned int idx, unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, &base->buckets[idx]);
	__set_bit(idx, base->pending_bits);
	timer_set_index(timer, idx);

	// Tickless-timers-active stays off until the tickless tick exists, so no idle CPU needs a
	// kick here.
	if (time_before32(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->has_pending = true;
		base->expiry_stale = false;
	}
}

static void wheel_add_timer(struct timer_wheel_base *base, struct timer_entry *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx = wheel_bucket_index(timer->expires, base->clk, &bucket_expiry);

	wheel_enqueue(base, timer, idx, bucket_expiry);
}

// The clock never moves backwards, and never past the next expiry.
static void wheel_forward_clk(struct timer_wheel_base *base, unsigned long basej)
{
	if (!time_before32(base->clk, basej))
		return;
	if (time_after_eq32(base->next_expiry, basej + 1)) {
		base->clk = basej;
	} else {
		if (WARN_ON_ONCE(time_before32(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

static void timer_detach(struct timer_entry *timer, bool clear)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear)
		entry->pprev = nullptr;
	entry->next = TIMER_ENTRY_POISON;
}

static int timer_detach_if_pending(struct timer_entry *timer, struct timer_wheel_base *base,
				   bool clear)
{
	unsigned int idx = timer_index(timer);

	if (!timer_pending(timer))
		return 0;
	if (timer->entry.pprev == &base->buckets[idx].first && !timer->entry.next) {
		__clear_bit(idx, base->pending_bits);
		base->expiry_stale = true;
	}
	timer_detach(timer, clear);
	return 1;
}

// Spins while the timer moves between wheels; returns its wheel locked, interrupts saved.
static struct timer_wheel_base *timer_lock_base(struct timer_entry *timer, unsigned long *flags)
{
	for (;;) {
		u32 tf = READ_ONCE(timer->flags);

		if (!(tf & TIMER_MIGRATING)) {
			struct timer_wheel_base *base = timer_base_of_flags(tf);

			*flags = _raw_spin_lock_irqsave(&base->lock);
			if (READ_ONCE(timer->flags) == tf)
				return base;
			raw_spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

void timer_init_key(struct timer_entry *timer, timer_func_t func, u32 flags, const char *name,
		    void *key)
{
	(void)name;
	(void)key;
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->function = func;
	timer->flags = flags | raw_smp_processor_id();
}

static int timer_modify(struct timer_entry *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, flags, bucket_expiry = 0;
	unsigned int idx = ~0u;
	struct timer_wheel_base *base, *new_base;
	int ret = 0;

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		// Unlocked: a racing change only means the caller sees the state just before it.
		if (READ_ONCE(timer->expires) == expires)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && time_before_eq32(timer->expires, expires))
			return 1;

		base = timer_lock_base(timer, &flags);
		if (!timer->function)
			goto out_unlock;
		wheel_forward_clk(base, jiffies);

		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) &&
		    time_before_eq32(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}
		clk = base->clk;
		idx = wheel_bucket_index(expires, clk, &bucket_expiry);
		if (idx == timer_index(timer)) {
			if (!(options & MOD_TIMER_REDUCE) || time_before32(expires, timer->expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = timer_lock_base(timer, &flags);
		if (!timer->function)
			goto out_unlock;
		wheel_forward_clk(base, jiffies);
	}

	ret = timer_detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = timer_wheel_of(raw_smp_processor_id(), timer_kind(timer->flags));
	if (base != new_base) {
		// A running timer stays where it is, so that timer_delete_sync can see it running.
		if (base->running_timer != timer) {
			WRITE_ONCE(timer->flags, timer->flags | TIMER_MIGRATING);
			raw_spin_unlock(&base->lock);
			base = new_base;
			raw_spin_lock(&base->lock);
			WRITE_ONCE(timer->flags,
				   (timer->flags & ~(TIMER_CPU_MASK | TIMER_MIGRATING)) | base->cpu);
			wheel_forward_clk(base, jiffies);
		}
	}

	timer->expires = expires;
	if (idx != ~0u && clk == base->clk)
		wheel_enqueue(base, timer, idx, bucket_expiry);
	else
		wheel_add_timer(base, timer);

out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int mod_timer(struct timer_entry *timer, unsigned long expires)
{
	return timer_modify(timer, expires, 0);
}

int mod_timer_pending(struct timer_entry *timer, unsigned long expires)
{
	return timer_modify(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int timer_reduce(struct timer_entry *timer, unsigned long expires)
{
	return timer_modify(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(struct timer_entry *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	(void)timer_modify(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_local(struct timer_entry *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer->flags |= TIMER_PINNED;
	(void)timer_modify(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_global(struct timer_entry *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer->flags &= ~TIMER_PINNED;
	(void)timer_modify(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_on(struct timer_entry *timer, unsigned int cpu)
{
	struct timer_wheel_base *new_base, *base;
	unsigned long flags;

	if (WARN_ON_ONCE(timer_pending(timer)) || WARN_ON_ONCE(cpu >= NR_CPUS))
		return;
	timer->flags |= TIMER_PINNED;
	new_base = timer_wheel_of(cpu, timer_kind(timer->flags));

	base = timer_lock_base(timer, &flags);
	if (!timer->function)
		goto out_unlock;
	if (base != new_base) {
		WRITE_ONCE(timer->flags, timer->flags | TIMER_MIGRATING);
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~(TIMER_CPU_MASK | TIMER_MIGRATING)) | cpu);
	}
	wheel_forward_clk(base, jiffies);
	wheel_add_timer(base, timer);
out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
}

int timer_delete(struct timer_entry *timer)
{
	unsigned long flags;
	int ret;

	if (!timer_pending(timer))
		return 0;
	struct timer_wheel_base *base = timer_lock_base(timer, &flags);
	ret = timer_detach_if_pending(timer, base, true);
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int timer_shutdown(struct timer_entry *timer)
{
	unsigned long flags;
	struct timer_wheel_base *base = timer_lock_base(timer, &flags);
	int ret = timer_detach_if_pending(timer, base, true);

	timer->function = nullptr;
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

// One pass: -1 while the callback runs, else the detach result.
static int timer_delete_pass(struct timer_entry *timer, bool shutdown)
{
	unsigned long flags;
	struct timer_wheel_base *base = timer_lock_base(timer, &flags);
	int ret = -1;

	if (base->running_timer != timer) {
		ret = timer_detach_if_pending(timer, base, true);
		if (shutdown)
			timer->function = nullptr;
	}
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int timer_delete_sync_try(struct timer_entry *timer)
{
	return timer_delete_pass(timer, false);
}

// Waiting from hard-interrupt context could deadlock against the callback this CPU
// interrupted; only IRQSAFE timers (whose callbacks run with interrupts off) are safe.
static int timer_delete_wait(struct timer_entry *timer, bool shutdown)
{
	int ret;

	WARN_ON(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));
	while ((ret = timer_delete_pass(timer, shutdown)) < 0)
		cpu_relax();
	return ret;
}

int timer_delete_sync(struct timer_entry *timer)
{
	return timer_delete_wait(timer, false);
}

int timer_shutdown_sync(struct timer_entry *timer)
{
	return timer_delete_wait(timer, true);
}

// Distance from the level's bucket at clk to its next pending bucket, wrapping; -1 if none.
static int wheel_next_pending_bucket(const struct timer_wheel_base *base, unsigned int offset,
				     unsigned int clk)
{
	unsigned int start = offset + clk, end = offset + WHEEL_LEVEL_SIZE;
	unsigned long pos = find_next_bit(base->pending_bits, end, start);

	if (pos < end)
		return (int)(pos - start);
	pos = find_next_bit(base->pending_bits, start, offset);
	return pos < start ? (int)(pos + WHEEL_LEVEL_SIZE - start) : -1;
}

void wheel_recalc_next_expiry(struct timer_wheel_base *base)
{
	unsigned long clk = base->clk;
	unsigned long next = clk + TIMER_NEXT_MAX_DELTA;
	unsigned int lvl, offset = 0;

	for (lvl = 0; lvl < WHEEL_DEPTH; lvl++, offset += WHEEL_LEVEL_SIZE) {
		int pos = wheel_next_pending_bucket(base, offset, clk & (WHEEL_LEVEL_SIZE - 1));
		unsigned long lvl_clk = clk & (WHEEL_CLK_DIV - 1);

		if (pos >= 0) {
			unsigned long tmp = (clk + (unsigned long)pos) << (lvl * WHEEL_CLK_SHIFT);

			if (time_before32(tmp, next))
				next = tmp;
			// The next level's buckets lie at or after the end of this level's current
			// group of eight: an earlier find here cannot be beaten there.
			if ((unsigned long)pos <= ((WHEEL_CLK_DIV - lvl_clk) & (WHEEL_CLK_DIV - 1)))
				break;
		}
		clk >>= WHEEL_CLK_SHIFT;
		clk += lvl_clk != 0;
	}
	base->next_expiry = next;
	base->expiry_stale = false;
	base->has_pending = next != base->clk + TIMER_NEXT_MAX_DELTA;
}

static void timer_call_callback(struct timer_entry *timer, timer_func_t fn)
{
	static bool leak_reported;
	int count = preempt_count();

	fn(timer);
	if (unlikely(count != preempt_count())) {
		if (!leak_reported) {
			leak_reported = true;
			pr_warn("timer: %pS preempt leak: %08x -> %08x\n", (void *)fn, count,
				preempt_count());
		}
		*preempt_count_ptr() = count;
	}
}

static void wheel_expire_list(struct timer_wheel_base *base, struct hlist_head *head)
{
	while (!hlist_empty(head)) {
		struct timer_entry *timer = hlist_entry(head->first, struct timer_entry, entry);
		timer_func_t fn = timer->function;

		base->running_timer = timer;
		timer_detach(timer, true);
		if (WARN_ON_ONCE(!fn)) {
			base->running_timer = nullptr;
			continue;
		}
		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			timer_call_callback(timer, fn);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			timer_call_callback(timer, fn);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

// Moves the due buckets of every level at next_expiry onto heads; returns the levels looked at.
static unsigned int wheel_collect_expired(struct timer_wheel_base *base, struct hlist_head *heads)
{
	unsigned long clk = base->clk = base->next_expiry;
	unsigned int lvl, levels = 0;

	for (lvl = 0; lvl < WHEEL_DEPTH; lvl++) {
		unsigned int idx = (unsigned int)(clk & (WHEEL_LEVEL_SIZE - 1)) + lvl * WHEEL_LEVEL_SIZE;

		if (__test_and_clear_bit(idx, base->pending_bits)) {
			struct hlist_head *bucket = &base->buckets[idx];

			heads[lvl].first = bucket->first;
			if (bucket->first)
				bucket->first->pprev = &heads[lvl].first;
			bucket->first = nullptr;
			levels = lvl + 1;
		}
		if (clk & (WHEEL_CLK_DIV - 1))
			break;
		clk >>= WHEEL_CLK_SHIFT;
	}
	return levels;
}

static void wheel_run_expired(struct timer_wheel_base *base)
{
	struct hlist_head heads[WHEEL_DEPTH];

	lockdep_assert_held(&base->lock);
	if (base->running_timer)
		return;
	while (time_after_eq32(jiffies, base->clk) && time_after_eq32(jiffies, base->next_expiry)) {
		for (struct hlist_head &h : heads)
			h.first = nullptr;
		unsigned int levels = wheel_collect_expired(base, heads);

		WARN_ON_ONCE(!levels && !base->expiry_stale && base->has_pending);
		base->clk++;
		wheel_recalc_next_expiry(base);
		while (levels--)
			wheel_expire_list(base, &heads[levels]);
	}
}

void timer_softirq_handler(void)
{
	unsigned int cpu = raw_smp_processor_id();

	for (unsigned int kind = 0; kind < NR_TIMER_BASES; kind++) {
		struct timer_wheel_base *base = timer_wheel_of(cpu, (enum timer_base_kind)kind);

		if (time_after_eq32(jiffies, READ_ONCE(base->next_expiry))) {
			raw_spin_lock_irq(&base->lock);
			wheel_run_expired(base);
			raw_spin_unlock_irq(&base->lock);
		}
	}
}

bool timer_wheels_due(void)
{
	unsigned int cpu = raw_smp_processor_id();

	for (unsigned int kind = 0; kind < NR_TIMER_BASES; kind++) {
		if (time_after_eq32(jiffies, READ_ONCE(timer_wheel_of(cpu, (enum timer_base_kind)kind)->next_expiry)))
			return true;
	}
	return false;
}

static constexpr u64 TIMER_EVENT_NONE = 0x7FFFFFFFFFFFFFFFULL;

// The wheel's next expiry, recomputed if stale; basej + TIMER_NEXT_MAX_DELTA when empty.
static unsigned long wheel_next_expiry(struct timer_wheel_base *base, unsigned long basej)
{
	if (base->expiry_stale)
		wheel_recalc_next_expiry(base);
	return base->has_pending ? base->next_expiry : basej + TIMER_NEXT_MAX_DELTA;
}

static u64 jiffies_event(u64 basem, unsigned long basej, unsigned long j)
{
	return basem + (u64)(j - basej) * NSEC_PER_JIFFY;
}

// Until the migration hierarchy exists its answer is "unavailable": this CPU's global timers
// stay its own, so their first expiry counts like a local one.
static u64 timer_next_event_for_idle(unsigned long basej, u64 basem, bool *idle)
{
	unsigned int cpu = raw_smp_processor_id();
	struct timer_wheel_base *local = timer_wheel_of(cpu, TIMER_BASE_LOCAL);
	struct timer_wheel_base *global = timer_wheel_of(cpu, TIMER_BASE_GLOBAL);
	u64 local_evt = TIMER_EVENT_NONE, global_evt = TIMER_EVENT_NONE;

	if (WARN_ON_ONCE(!cpu_online(cpu))) {
		if (idle)
			*idle = true;
		return TIMER_EVENT_NONE;
	}

	raw_spin_lock(&local->lock);
	raw_spin_lock(&global->lock);
	unsigned long lnext = wheel_next_expiry(local, basej);
	unsigned long gnext = wheel_next_expiry(global, basej);
	bool local_first = time_before_eq32(lnext, gnext);
	unsigned long nextevt = local_first ? lnext : gnext;

	if (time_before_eq32(nextevt, basej + 1)) {
		if (time_before32(nextevt, basej))
			nextevt = basej;
		local_evt = jiffies_event(basem, basej, nextevt);
		if (!local_first)
			global_evt = local_evt;
	} else {
		if (!local_first && global->has_pending)
			global_evt = jiffies_event(basem, basej, gnext);
		if (local->has_pending)
			local_evt = jiffies_event(basem, basej, lnext);
		if (global_evt < local_evt) {
			local_evt = global_evt > basem ? global_evt : basem;
			nextevt = basej + (unsigned long)div_u64(local_evt - basem, NSEC_PER_JIFFY);
		}
	}

	wheel_forward_clk(local, basej);
	wheel_forward_clk(global, basej);

	if (idle) {
		if (!local->is_idle && time_before32(basej + 1, nextevt))
			local->is_idle = true;
		*idle = local->is_idle;
	}
	raw_spin_unlock(&global->lock);
	raw_spin_unlock(&local->lock);

	u64 h = (u64)hrtimer_next_event_lowres();
	if (local_evt <= h)
		return local_evt;
	if (h <= basem)
		return basem;
	u32 rem;
	u64 q = div_u64_rem(h, NSEC_PER_JIFFY, &rem);
	return rem ? (q + 1) * NSEC_PER_JIFFY : h;
}

u64 timer_get_next_event(unsigned long basej, u64 basem)
{
	return timer_next_event_for_idle(basej, basem, nullptr);
}

u64 timer_try_set_idle(unsigned long basej, u64 basem, bool *idle)
{
	if (*idle)
		return TIMER_EVENT_NONE;
	return timer_next_event_for_idle(basej, basem, idle);
}

void timer_clear_base_idle(void)
{
	WRITE_ONCE(timer_wheel_of(raw_smp_processor_id(), TIMER_BASE_LOCAL)->is_idle, false);
}

// Whole seconds with a per-CPU skew of 3 jiffies, so that CPUs do not all wake at once.
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	unsigned long skew = (unsigned long)cpu * 3;
	unsigned long rem;

	j += skew;
	rem = j % 1000;
	if (rem < 250 && !force_up)
		j -= rem;
	else
		j = j - rem + 1000;
	j -= skew;
	return time_before32(jiffies, j) ? j : original;
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, (int)raw_smp_processor_id());
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, true) - j0;
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, (int)raw_smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, (int)raw_smp_processor_id());
}

int timers_cpu_prepare(unsigned int cpu)
{
	for (unsigned int kind = 0; kind < NR_TIMER_BASES; kind++) {
		struct timer_wheel_base *base = timer_wheel_of(cpu, (enum timer_base_kind)kind);

		base->clk = jiffies;
		base->next_expiry = base->clk + TIMER_NEXT_MAX_DELTA;
		base->has_pending = false;
		base->expiry_stale = false;
		base->is_idle = false;
	}
	return 0;
}

// Runs on a surviving CPU: every timer of the dead CPU is re-bucketed against this wheel's
// clock, keeping its expiry.
int timers_cpu_dead(unsigned int cpu)
{
	unsigned int self = raw_smp_processor_id();

	for (unsigned int kind = 0; kind < NR_TIMER_BASES; kind++) {
		struct timer_wheel_base *old_base = timer_wheel_of(cpu, (enum timer_base_kind)kind);
		struct timer_wheel_base *new_base = timer_wheel_of(self, (enum timer_base_kind)kind);

		raw_spin_lock_irq(&new_base->lock);
		raw_spin_lock(&old_base->lock);
		wheel_forward_clk(new_base, jiffies);
		if (WARN_ON_ONCE(old_base->running_timer))
			old_base->running_timer = nullptr;
		for (unsigned int i = 0; i < WHEEL_BUCKETS; i++) {
			struct hlist_head *head = &old_base->buckets[i];

			while (head->first) {
				struct timer_entry *timer = hlist_entry(head->first, struct timer_entry, entry);

				timer_detach(timer, false);
				timer->flags = (timer->flags & ~TIMER_CPU_MASK) | self;
				wheel_add_timer(new_base, timer);
			}
			__clear_bit(i, old_base->pending_bits);
		}
		old_base->next_expiry = old_base->clk + TIMER_NEXT_MAX_DELTA;
		old_base->has_pending = false;
		raw_spin_unlock(&old_base->lock);
		raw_spin_unlock_irq(&new_base->lock);
	}
	return 0;
}

// Boot (and host tests): every wheel of every CPU empty, its clock at jiffies. The timer
// softirq is handed timer_softirq_handler once softirqs exist.
void timers_init(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		for (unsigned int kind = 0; kind < NR_TIMER_BASES; kind++) {
			struct timer_wheel_base *base = timer_wheel_of(cpu, (enum timer_base_kind)kind);

			raw_spin_lock_init(&base->lock);
			base->cpu = cpu;
			base->running_timer = nullptr;
			for (struct hlist_head &h : base->buckets)
				h.first = nullptr;
			for (unsigned long &w : base->pending_bits)
				w = 0;
		}
		(void)timers_cpu_prepare(cpu);
	}
}
