// The clocksource watchdog: counters that need verification are compared every 500 jiffies
// with a trusted counter and demoted when they drift; unstable ones lose their rating in a
// later rerate pass, since switching the timekeeper cannot happen from the timer.
#include <zantor/atomic.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/clocksource.h>
#include <zantor/cpumask.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/err.h>
#include <zantor/kernel.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>
#include <zantor/math64.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/start.h>
#include <zantor/timer.h>
#include <zantor/workqueue.h>

#include "clocksource_internal.h"

DEFINE_RAW_SPINLOCK(watchdog_lock);
static LIST_HEAD(watchdog_list);                // under watchdog_lock, newest first
static struct clocksource *watchdog_clocksource;  // under watchdog_lock
static bool watchdog_timer_armed;                // under watchdog_lock
static struct timer_entry watchdog_timer;
static atomic_t watchdog_reset_count;
static s64 watchdog_longest_interval;
// A rerate request waits here for the "kwatchdog" thread that runs it.
static bool watchdog_rerate_requested;

static constexpr unsigned long WATCHDOG_INTERVAL = 500;          // jiffies
static constexpr unsigned long WATCHDOG_BUSY_PAUSE = 300000;     // jiffies: 300 s
static constexpr s64 WATCHDOG_MAX_INTERVAL_NS = 1000000000;
static constexpr long WATCHDOG_READBACK_LIMIT_NS = 125000;


struct clocksource *clocksource_watchdog_current(void)
{
	return READ_ONCE(watchdog_clocksource);
}

bool clocksource_watchdog_rerate_pending(void)
{
	return READ_ONCE(watchdog_rerate_requested);
}

// The rerate takes the clocksource mutex, and a thread cannot be created from the watchdog
// timer: the timer queues this item, which starts "kwatchdog" for the pass.
static int clocksource_watchdog_kthread(void *data)
{
	(void)data;
	mutex_lock(&clocksource_mutex);
	bool select = clocksource_watchdog_rerate_pass();
	mutex_unlock(&clocksource_mutex);
	if (select)
		clocksource_pick(false);
	return 0;
}

static void clocksource_watchdog_work_fn(struct work_item *work)
{
	(void)work;
	struct task_struct *t = kthread_run(clocksource_watchdog_kthread, nullptr, "kwatchdog");
	// The request stays pending for the next watchdog report or selection.
	if (IS_ERR(t))
		pr_warn("clocksource: no kwatchdog thread (%ld)\n", PTR_ERR(t));
}

static DECLARE_WORK(watchdog_work, clocksource_watchdog_work_fn);

static void clocksource_watchdog_queue_rerate(void)
{
	if (!clocksource_boot_done)
		return;
	WRITE_ONCE(watchdog_rerate_requested, true);
	(void)queue_work(system_wq, &watchdog_work);
}

static void watchdog_clear_seen(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &watchdog_list, wd_list)
		cs->flags &= ~CS_WATCHDOG_SEEN;
}

// watchdog_lock held.
static void watchdog_start_timer(void)
{
	if (watchdog_timer_armed || !watchdog_clocksource || list_empty(&watchdog_list))
		return;
	watchdog_timer_armed = true;
	timer_setup(&watchdog_timer, clocksource_watchdog_run, 0);
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, cpumask_first(cpu_online_mask));
}

// watchdog_lock held.
static void watchdog_stop_timer(void)
{
	if (!watchdog_timer_armed)
		return;
	if (watchdog_clocksource && !list_empty(&watchdog_list))
		return;
	watchdog_timer_armed = false;
	(void)timer_delete(&watchdog_timer);
}

void clocksource_enqueue_watchdog(struct clocksource *cs)
{
	INIT_LIST_HEAD(&cs->wd_list);
	if (cs->flags & CS_MUST_VERIFY) {
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CS_WATCHDOG_SEEN;
	} else if (cs->flags & CS_CONTINUOUS) {
		// An unverified continuous counter is trusted at once.
		cs->flags |= CS_HIGHRES_OK;
	}
}

void clocksource_dequeue_watchdog(struct clocksource *cs)
{
	if (cs == watchdog_clocksource)
		return;
	if (cs->wd_list.next && !list_empty(&cs->wd_list))
		list_del_init(&cs->wd_list);
	watchdog_stop_timer();
}

void clocksource_pick_watchdog(bool fallback)
{
	struct clocksource *cs, *old, *best = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	old = watchdog_clocksource;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->flags & CS_MUST_VERIFY)
			continue;
		if (fallback && cs == old)
			continue;
		if (!best || cs->rating > best->rating)
			best = cs;
	}
	if (best)
		watchdog_clocksource = best;
	if (watchdog_clocksource != old)
		watchdog_clear_seen();
	watchdog_start_timer();
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
}

// watchdog_lock held.
static void clocksource_flag_unstable(struct clocksource *cs)
{
	cs->flags &= ~(CS_HIGHRES_OK | CS_WATCHDOG_SEEN);
	cs->flags |= CS_UNSTABLE;
	// Not yet registered: its rating alone keeps it from being chosen later.
	if (!cs->list.next || list_empty(&cs->list)) {
		cs->rating = 0;
		return;
	}
	if (cs->mark_unstable)
		cs->mark_unstable(cs);
	clocksource_watchdog_queue_rerate();
}

void clocksource_report_unstable(struct clocksource *cs)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CS_UNSTABLE)) {
		if (cs->list.next && !list_empty(&cs->list) && list_empty(&cs->wd_list))
			list_add(&cs->wd_list, &watchdog_list);
		clocksource_flag_unstable(cs);
	}
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
}

void clocksource_watchdog_skip_next(void)
{
	atomic_inc(&watchdog_reset_count);
}

bool clocksource_watchdog_rerate_pass(void)
{
	struct clocksource *cs, *tmp;
	unsigned long flags;
	bool select = false;

	WRITE_ONCE(watchdog_rerate_requested, false);
	raw_spin_lock_irqsave(&watchdog_lock, flags);
	list_for_each_entry_safe(cs, tmp, &watchdog_list, wd_list) {
		if (cs->flags & CS_UNSTABLE) {
			list_del_init(&cs->wd_list);
			cs->rating = 0;
			list_del(&cs->list);
			clocksource_enqueue(cs);
			select = true;
		}
		if (cs->flags & CS_RESELECT) {
			cs->flags &= ~CS_RESELECT;
			select = true;
		}
	}
	watchdog_stop_timer();
	raw_spin_unlock_irqrestore(&watchdog_lock, flags);
	return select;
}

// One set of reads: the watchdog before and twice after the record, so that a slow read of the
// record can be told from a busy system.
enum wd_read_status { WD_READ_SUCCESS, WD_READ_UNSTABLE, WD_READ_SKIP };

static enum wd_read_status cs_watchdog_read(struct clocksource *cs, struct clocksource *wd,
					    u64 *csnow, u64 *wdnow)
{
	unsigned int retries = (unsigned int)(fls(num_online_cpus() | 1) - 1) / 2 + 1;
	s64 wd_delay = 0, wd_seq_delay;
	u64 wd_end, wd_end2;
	unsigned int nretries;

	for (nretries = 0; nretries <= retries; nretries++) {
		unsigned long flags;

		local_irq_save(flags);
		*wdnow = wd->read(wd);
		*csnow = cs->read(cs);
		wd_end = wd->read(wd);
		wd_end2 = wd->read(wd);
		local_irq_restore(flags);

		wd_delay = clocksource_cycles_to_ns(wd, *wdnow, wd_end);
		if (wd_delay <= (s64)wd->skew_margin_ns + cs->skew_margin_ns) {
			if (nretries > 1 && nretries >= retries)
				pr_warn("clocksource: timekeeping watchdog on CPU%d: %s retried %d times before success\n",
					(int)smp_processor_id(), wd->name, (int)nretries);
			return WD_READ_SUCCESS;
		}
		wd_seq_delay = clocksource_cycles_to_ns(wd, wd_end, wd_end2);
		if (wd_seq_delay > (s64)wd->skew_margin_ns) {
			pr_info("clocksource: timekeeping watchdog on CPU%d: %s wd-wd read-back delay of %lldns\n",
				(int)smp_processor_id(), wd->name, (long long)wd_seq_delay);
			pr_info("clocksource: wd-%s-wd read-back delay of %lldns, clock-skew test skipped!\n",
				cs->name, (long long)wd_delay);
			return WD_READ_SKIP;
		}
	}
	pr_warn("clocksource: timekeeping watchdog on CPU%d: wd-%s-wd excessive read-back delay of %lldns vs. limit of %ldns, wd-wd read-back delay only %lldns, attempt %d, marking %s unstable\n",
		(int)smp_processor_id(), cs->name, (long long)wd_delay, WATCHDOG_READBACK_LIMIT_NS,
		(long long)clocksource_cycles_to_ns(wd, wd_end, wd_end2), (int)nretries, cs->name);
	return WD_READ_UNSTABLE;
}

static s64 watchdog_abs(s64 v)
{
	return v < 0 ? -v : v;
}

static void watchdog_report_skew(struct clocksource *cs, struct clocksource *wd, u64 wdnow,
				 u64 csnow, s64 wd_nsec, s64 cs_nsec)
{
	struct clocksource *cur = current_clocksource;
	s64 skew = cs_nsec - wd_nsec;

	pr_warn("clocksource: timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
		(int)smp_processor_id(), cs->name);
	pr_warn("clocksource:                       '%s' wd_nsec: %lld wd_now: %llx wd_last: %llx mask: %llx\n",
		wd->name, (long long)wd_nsec, wdnow, cs->wd_last, wd->mask);
	pr_warn("clocksource:                       '%s' cs_nsec: %lld cs_now: %llx cs_last: %llx mask: %llx\n",
		cs->name, (long long)cs_nsec, csnow, cs->cs_last, cs->mask);
	pr_warn("clocksource:                       Clocksource '%s' skewed %lld ns (%lld ms) over watchdog '%s' interval of %lld ns (%lld ms)\n",
		cs->name, (long long)skew, (long long)div64_s64(skew, 1000000), wd->name,
		(long long)wd_nsec, (long long)div64_s64(wd_nsec, 1000000));
	if (cur == cs)
		pr_warn("clocksource:                       '%s' is current clocksource.\n", cs->name);
	else if (cur)
		pr_warn("clocksource:                       '%s' (not '%s') is current clocksource.\n",
			cur->name, cs->name);
	else
		pr_warn("clocksource:                       No current clocksource.\n");
}

void clocksource_watchdog_run(struct timer_entry *)
{
	struct clocksource *cs, *wd;
	unsigned long extra_wait = 0;
	bool reset_pending;
	u64 csnow, wdnow;

	raw_spin_lock(&watchdog_lock);
	if (!watchdog_timer_armed)
		goto out;
	reset_pending = atomic_read(&watchdog_reset_count) != 0;
	wd = watchdog_clocksource;

	list_for_each_entry(cs, &watchdog_list, wd_list) {
		if (cs->flags & CS_UNSTABLE) {
			clocksource_watchdog_queue_rerate();
			continue;
		}
		enum wd_read_status st = cs_watchdog_read(cs, wd, &csnow, &wdnow);

		if (st == WD_READ_UNSTABLE) {
			clocksource_flag_unstable(cs);
			continue;
		}
		if (st == WD_READ_SKIP) {
			watchdog_clear_seen();
			extra_wait = WATCHDOG_BUSY_PAUSE;
			break;
		}
		if (!(cs->flags & CS_WATCHDOG_SEEN) || atomic_read(&watchdog_reset_count)) {
			cs->flags |= CS_WATCHDOG_SEEN;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		s64 wd_nsec = clocksource_cycles_to_ns(wd, cs->wd_last, wdnow);
		s64 cs_nsec = clocksource_cycles_to_ns(cs, cs->cs_last, csnow);
		u64 wd_last = cs->wd_last, cs_last = cs->cs_last;

		cs->wd_last = wdnow;
		cs->cs_last = csnow;
		if (atomic_read(&watchdog_reset_count))
			continue;

		s64 interval = wd_nsec > cs_nsec ? wd_nsec : cs_nsec;

		if (interval > WATCHDOG_MAX_INTERVAL_NS) {
			if (system_state > SYSTEM_SCHEDULING &&
			    interval > 2 * watchdog_longest_interval) {
				watchdog_longest_interval = interval;
				pr_warn("clocksource: Long readout interval, skipping watchdog check: cs_nsec: %lld wd_nsec: %lld\n",
					(long long)cs_nsec, (long long)wd_nsec);
			}
			watchdog_timer.expires = jiffies;
			continue;
		}

		if (watchdog_abs(cs_nsec - wd_nsec) > (s64)cs->skew_margin_ns + wd->skew_margin_ns) {
			// The report shows the readings the judgement used.
			cs->wd_last = wd_last;
			cs->cs_last = cs_last;
			watchdog_report_skew(cs, wd, wdnow, csnow, wd_nsec, cs_nsec);
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			clocksource_flag_unstable(cs);
			continue;
		}

		if (cs == current_clocksource && cs->tick_stable)
			cs->tick_stable(cs);

		if (!(cs->flags & CS_HIGHRES_OK) && (cs->flags & CS_CONTINUOUS) &&
		    (wd->flags & CS_CONTINUOUS)) {
			cs->flags |= CS_HIGHRES_OK;
			if (clocksource_boot_done) {
				if (cs != current_clocksource) {
					cs->flags |= CS_RESELECT;
					clocksource_watchdog_queue_rerate();
				} else {
					tick_note_clock_change();
				}
			}
		}
	}

	if (reset_pending)
		atomic_dec(&watchdog_reset_count);

	if (!timer_pending(&watchdog_timer)) {
		unsigned int next = cpumask_next((int)smp_processor_id(), cpu_online_mask);

		if (next >= nr_cpu_ids)
			next = cpumask_first(cpu_online_mask);
		watchdog_timer.expires += WATCHDOG_INTERVAL + extra_wait;
		add_timer_on(&watchdog_timer, next);
	}
out:
	raw_spin_unlock(&watchdog_lock);
}
