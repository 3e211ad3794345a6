// Sleepable RCU: per-domain grace periods that flip the readers' counter index and wait for the
// old index's lock and unlock counts to match, processed in work items on "rcu_gp"; callbacks
// wait on per-CPU segmented lists and run from a per-CPU work item.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/srcu.h>
#include <zantor/timekeeping.h>
#include <asm/delay.h>

#include "../../init/start_calls.h"
#include "rcu_seq.h"
#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "srcutree."

constexpr unsigned long SRCU_DEFAULT_EXP_HOLDOFF = 25000;
constexpr unsigned long SRCU_DEFAULT_RETRY_CHECK_DELAY = 5;
constexpr unsigned long SRCU_DEFAULT_MAX_NODELAY = 400;
constexpr int SRCU_SIZING_NONE = 0;
constexpr int SRCU_SIZING_INIT = 1;
constexpr int SRCU_SIZING_AUTO = 3;
constexpr int SRCU_SIZING_CONTEND = 0x10;
constexpr unsigned long SRCU_MAX_INTERVAL = 10;
// The CPU whose list a small domain uses.
constexpr unsigned int SRCU_BOOT_CPU = 0;

static unsigned long exp_holdoff = SRCU_DEFAULT_EXP_HOLDOFF;
module_param(exp_holdoff, ulong, 0444);
static unsigned long counter_wrap_check = 0x3fffffff;
module_param(counter_wrap_check, ulong, 0444);
static int convert_to_big = SRCU_SIZING_AUTO;
module_param(convert_to_big, int, 0444);
static int big_cpu_lim = 128;
module_param(big_cpu_lim, int, 0444);
static int small_contention_lim = 100;
module_param(small_contention_lim, int, 0444);
static unsigned long srcu_retry_check_delay = SRCU_DEFAULT_RETRY_CHECK_DELAY;
module_param(srcu_retry_check_delay, ulong, 0444);
static unsigned long srcu_max_nodelay_phase = SRCU_DEFAULT_MAX_NODELAY;
module_param(srcu_max_nodelay_phase, ulong, 0444);
static unsigned long srcu_max_nodelay = SRCU_DEFAULT_MAX_NODELAY;
module_param(srcu_max_nodelay, ulong, 0444);

// Domains that asked for grace-period work before "rcu_gp" existed; start-up queues them.
static bool srcu_init_done;
static struct srcu_domain_state *srcu_boot_list;
static DEFINE_SPINLOCK(srcu_boot_lock);

static const char *const srcu_size_state_names[] = {
	"SRCU_SIZE_SMALL",      "SRCU_SIZE_ALLOC",      "SRCU_SIZE_WAIT_BARRIER",
	"SRCU_SIZE_WAIT_CALL",  "SRCU_SIZE_WAIT_CBS1",  "SRCU_SIZE_WAIT_CBS2",
	"SRCU_SIZE_WAIT_CBS3",  "SRCU_SIZE_WAIT_CBS4",  "SRCU_SIZE_BIG",
};

static void srcu_invoke_callbacks(struct work_item *work);
static void process_srcu(struct work_item *work);

static inline struct srcu_data *srcu_cpu_data(struct srcu_struct *ssp, unsigned int cpu)
{
	return per_cpu_ptr(ssp->per_cpu_data, cpu);
}

static void srcu_delay_timer(struct timer_entry *t)
{
	struct srcu_data *sdp = container_of(t, struct srcu_data, delay_timer);

	(void)queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->cb_work);
}

static void srcu_queue_cb_work(struct srcu_data *sdp, unsigned long delay)
{
	if (!delay) {
		(void)queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->cb_work);
		return;
	}
	if (!timer_pending(&sdp->delay_timer))
		(void)mod_timer(&sdp->delay_timer, jiffies + delay);
}

static void srcu_queue_gp_work(struct srcu_domain_state *sup, unsigned long delay)
{
	if (!READ_ONCE(srcu_init_done)) {
		unsigned long flags;

		spin_lock_irqsave(&srcu_boot_lock, flags);
		if (!sup->boot_next && srcu_boot_list != sup) {
			sup->boot_next = srcu_boot_list ? srcu_boot_list : sup;
			srcu_boot_list = sup;
		}
		spin_unlock_irqrestore(&srcu_boot_lock, flags);
		return;
	}
	(void)queue_delayed_work(rcu_gp_wq, &sup->gp_work, delay);
}

static void srcu_init_data(struct srcu_struct *ssp)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);

		spin_lock_init(&sdp->lock);
		rcu_segcblist_setup(&sdp->cblist);
		sdp->invoking_now = false;
		sdp->gp_seq_needed = SRCU_GP_SEQ_INITIAL;
		sdp->exp_gp_seq_needed = SRCU_GP_SEQ_INITIAL;
		timer_setup(&sdp->delay_timer, srcu_delay_timer, 0);
		INIT_WORK(&sdp->cb_work, srcu_invoke_callbacks);
		sdp->group_bit = 1ul << cpu;
		sdp->cpu = (int)cpu;
		sdp->owner = ssp;
	}
}

// Common set-up of a domain made by init_srcu_struct or defined statically.
static int init_srcu_struct_fields(struct srcu_struct *ssp, bool is_static)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;

	sup->size_stage = SRCU_SIZE_SMALL;
	sup->contention_jiffies = jiffies;
	sup->lock_retries = 0;
	__mutex_init(&sup->srcu_cb_mutex, "&ssp->srcu_sup->srcu_cb_mutex", nullptr);
	__mutex_init(&sup->srcu_gp_mutex, "&ssp->srcu_sup->srcu_gp_mutex", nullptr);
	sup->gp_seq = SRCU_GP_SEQ_INITIAL;
	sup->barrier_seq = 0;
	__mutex_init(&sup->srcu_barrier_mutex, "&ssp->srcu_sup->srcu_barrier_mutex", nullptr);
	__atomic_store_n(&sup->barrier_pending, 0, __ATOMIC_RELAXED);
	init_completion(&sup->barrier_done);
	INIT_DELAYED_WORK(&sup->gp_work, process_srcu);
	sup->is_static = is_static;
	sup->owner = ssp;
	sup->boot_next = nullptr;
	if (!is_static) {
		ssp->per_cpu_data = (struct srcu_data *)__alloc_percpu(sizeof(struct srcu_data),
									alignof(struct srcu_data));
		if (!ssp->per_cpu_data)
			return -ENOMEM;
	}
	sup->exp_gp_seq_needed = SRCU_GP_SEQ_INITIAL;
	sup->last_gp_end_ns = ktime_get_mono_fast_ns();
	srcu_init_data(ssp);
	WRITE_ONCE(ssp->current_counter, &ssp->per_cpu_data->counters[0]);
	// A domain without a node tree schedules every CPU's callbacks; big needs no allocation.
	if (convert_to_big == SRCU_SIZING_INIT ||
	    ((convert_to_big & SRCU_SIZING_AUTO) == SRCU_SIZING_AUTO && (int)nr_cpu_ids >= big_cpu_lim))
		sup->size_stage = SRCU_SIZE_BIG;
	// Zero phase bits mark the domain as set up.
	__atomic_store_n(&sup->gp_seq_needed, SRCU_GP_SEQ_INITIAL, __ATOMIC_RELEASE);
	return 0;
}

int init_srcu_struct(struct srcu_struct *ssp)
{
	ssp->srcu_sup = (struct srcu_domain_state *)kzalloc(sizeof(*ssp->srcu_sup), GFP_KERNEL);
	if (!ssp->srcu_sup)
		return -ENOMEM;
	ssp->per_cpu_data = nullptr;
	int err = init_srcu_struct_fields(ssp, false);
	if (err) {
		kfree(ssp->srcu_sup);
		ssp->srcu_sup = nullptr;
	}
	return err;
}

// A statically defined domain is set up at its first update-side use.
static void check_init_srcu_struct(struct srcu_struct *ssp)
{
	unsigned long flags;

	if (!rcu_seq_state(__atomic_load_n(&ssp->srcu_sup->gp_seq_needed, __ATOMIC_ACQUIRE)))
		return;
	spin_lock_irqsave(&srcu_boot_lock, flags);
	if (rcu_seq_state(ssp->srcu_sup->gp_seq_needed))
		WARN_ON_ONCE(init_srcu_struct_fields(ssp, true));
	spin_unlock_irqrestore(&srcu_boot_lock, flags);
}

// Takes a CPU's data lock; a contended one counts retries and may ask the domain to grow.
static void spin_lock_irqsave_sdp_contention(struct srcu_struct *ssp, struct srcu_data *sdp,
					     unsigned long *flags)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;

	local_irq_save(*flags);
	if (spin_trylock(&sdp->lock))
		return;
	local_irq_restore(*flags);
	spin_lock_irqsave(&sup->lock, *flags);
	if (!(convert_to_big & SRCU_SIZING_CONTEND) || sup->size_stage != SRCU_SIZE_SMALL) {
		spin_unlock_irqrestore(&sup->lock, *flags);
		spin_lock_irqsave(&sdp->lock, *flags);
		return;
	}
	if (sup->contention_jiffies != jiffies) {
		sup->contention_jiffies = jiffies;
		sup->lock_retries = 0;
	}
	if (++sup->lock_retries > (unsigned long)small_contention_lim)
		WRITE_ONCE(sup->size_stage, SRCU_SIZE_ALLOC);
	spin_unlock_irqrestore(&sup->lock, *flags);
	spin_lock_irqsave(&sdp->lock, *flags);
}

void __srcu_check_read_flavor(struct srcu_struct *ssp, int read_flavor)
{
	if (read_flavor != SRCU_READ_FLAVOR_NMI) {
		WARN_ON_ONCE(in_nmi());
		WARN_ON_ONCE(read_flavor & (read_flavor - 1));
	}
	struct srcu_data *sdp = raw_cpu_ptr(ssp->per_cpu_data);
	int old = READ_ONCE(sdp->reader_kind);
	if (!old) {
		int expected = 0;
		if (__atomic_compare_exchange_n(&sdp->reader_kind, &expected, read_flavor, false,
						__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
			return;
		old = expected;
	}
	WARN_ONCE(old != read_flavor, "CPU %d old state %d new state %d\n", sdp->cpu, old, read_flavor);
}

// Lock minus unlock counts over every CPU for one index: true when no reader is left on it.
static bool srcu_readers_active_idx_check(struct srcu_struct *ssp, int idx, bool *fast_seen)
{
	unsigned long unlocks = 0, locks = 0;
	int kinds = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);
		unlocks += READ_ONCE(sdp->counters[idx].unlock_count);
		kinds |= READ_ONCE(sdp->reader_kind);
	}
	*fast_seen = kinds & SRCU_READ_FLAVOR_FAST;
	// Orders the unlock sum before the lock sum: a reader whose unlock we counted has its
	// lock counted too.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	for_each_possible_cpu(cpu)
		locks += READ_ONCE(srcu_cpu_data(ssp, cpu)->counters[idx].lock_count);
	return locks == unlocks;
}

static bool srcu_readers_active(struct srcu_struct *ssp)
{
	unsigned long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);
		for (int i = 0; i < 2; i++)
			sum += READ_ONCE(sdp->counters[i].lock_count) -
			       READ_ONCE(sdp->counters[i].unlock_count);
	}
	return sum != 0;
}

static bool srcu_gp_is_expedited(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;

	return rcu_seq_lt(READ_ONCE(sup->gp_seq), READ_ONCE(sup->exp_gp_seq_needed));
}

// Domain lock held.
static unsigned long srcu_get_delay(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long j = srcu_gp_is_expedited(ssp) ? 0 : 1;

	if (rcu_seq_state(READ_ONCE(sup->gp_seq))) {
		unsigned long gpstart = READ_ONCE(sup->gp_start);
		unsigned long elapsed = jiffies - 1 - gpstart;
		if ((long)elapsed > 0)
			j += elapsed;
		if (!j) {
			WRITE_ONCE(sup->exp_nodelay_count, READ_ONCE(sup->exp_nodelay_count) + 1);
			if (READ_ONCE(sup->exp_nodelay_count) > srcu_max_nodelay_phase)
				j = 1;
		}
	}
	return j > SRCU_MAX_INTERVAL ? SRCU_MAX_INTERVAL : j;
}

static bool try_check_zero(struct srcu_struct *ssp, int idx, int trycount)
{
	unsigned long delay = srcu_get_delay(ssp);

	if (!delay)
		trycount++;
	for (;;) {
		bool fast_seen;
		if (srcu_readers_active_idx_check(ssp, idx, &fast_seen)) {
			return true;
		}
		if (fast_seen) {
			// Readers that rely on normal RCU are ordered by a whole grace period.
			if (srcu_gp_is_expedited(ssp))
				synchronize_rcu_expedited();
			else
				synchronize_rcu();
			if (srcu_readers_active_idx_check(ssp, idx, &fast_seen))
				return true;
		}
		if (--trycount <= 0)
			return false;
		udelay(srcu_retry_check_delay);
	}
}

static void srcu_flip(struct srcu_struct *ssp)
{
	struct srcu_data *base = ssp->per_cpu_data;
	int idx = (int)(READ_ONCE(ssp->current_counter) - &base->counters[0]);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(ssp->current_counter, &base->counters[!idx]);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static int srcu_current_idx(struct srcu_struct *ssp)
{
	return (int)(READ_ONCE(ssp->current_counter) - &ssp->per_cpu_data->counters[0]);
}

// Domain lock held.
static void srcu_gp_start(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;

	WARN_ON_ONCE(rcu_seq_ge(sup->gp_seq, sup->gp_seq_needed));
	WRITE_ONCE(sup->gp_start, jiffies);
	WRITE_ONCE(sup->exp_nodelay_count, 0ul);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	rcu_seq_start(&sup->gp_seq);
	WARN_ON_ONCE(rcu_seq_state(sup->gp_seq) != SRCU_STATE_SCAN1);
}

static void srcu_schedule_cbs(struct srcu_struct *ssp, unsigned long delay)
{
	unsigned int cpu;

	if (READ_ONCE(ssp->srcu_sup->size_stage) < SRCU_SIZE_WAIT_BARRIER) {
		srcu_queue_cb_work(srcu_cpu_data(ssp, SRCU_BOOT_CPU), delay);
		return;
	}
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);
		unsigned long flags;

		spin_lock_irqsave(&sdp->lock, flags);
		bool has_cbs = !rcu_segcblist_empty(&sdp->cblist);
		spin_unlock_irqrestore(&sdp->lock, flags);
		if (has_cbs)
			srcu_queue_cb_work(sdp, delay);
	}
}

static void srcu_gp_end(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags, gpseq, delay;
	unsigned int cpu;

	mutex_lock(&sup->srcu_cb_mutex);
	spin_lock_irqsave(&sup->lock, flags);
	WARN_ON_ONCE(rcu_seq_state(sup->gp_seq) != SRCU_STATE_SCAN2);
	delay = srcu_gp_is_expedited(ssp) ? 0 : 1;
	WRITE_ONCE(sup->last_gp_end_ns, ktime_get_mono_fast_ns());
	rcu_seq_end(&sup->gp_seq);
	gpseq = rcu_seq_current(&sup->gp_seq);
	if (rcu_seq_lt(sup->exp_gp_seq_needed, gpseq))
		WRITE_ONCE(sup->exp_gp_seq_needed, gpseq);
	spin_unlock_irqrestore(&sup->lock, flags);
	mutex_unlock(&sup->srcu_gp_mutex);

	srcu_schedule_cbs(ssp, delay);

	// Keep per-CPU needed numbers from falling so far behind that they look ahead.
	if (!(gpseq & counter_wrap_check)) {
		for_each_possible_cpu(cpu) {
			struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);
			spin_lock_irqsave(&sdp->lock, flags);
			if (rcu_seq_ge(gpseq, sdp->gp_seq_needed + 100))
				sdp->gp_seq_needed = gpseq;
			if (rcu_seq_ge(gpseq, sdp->exp_gp_seq_needed + 100))
				sdp->exp_gp_seq_needed = gpseq;
			spin_unlock_irqrestore(&sdp->lock, flags);
		}
	}

	mutex_unlock(&sup->srcu_cb_mutex);

	spin_lock_irqsave(&sup->lock, flags);
	if (!rcu_seq_state(gpseq) && rcu_seq_lt(gpseq, sup->gp_seq_needed)) {
		srcu_gp_start(ssp);
		spin_unlock_irqrestore(&sup->lock, flags);
		srcu_queue_gp_work(sup, 0);
	} else {
		spin_unlock_irqrestore(&sup->lock, flags);
	}

	int ss = READ_ONCE(sup->size_stage);
	if (ss && ss < SRCU_SIZE_BIG)
		// Every CPU's callbacks are scheduled at an end, so growing needs no node tree.
		__atomic_store_n(&sup->size_stage, ss + 1, __ATOMIC_RELEASE);
}

// Raises the domain's needed numbers to s and starts the grace period if none runs.
static void srcu_funnel_gp_start(struct srcu_struct *ssp, unsigned long s, bool do_norm)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags;

	spin_lock_irqsave(&sup->lock, flags);
	if (rcu_seq_lt(sup->gp_seq_needed, s))
		__atomic_store_n(&sup->gp_seq_needed, s, __ATOMIC_RELEASE);
	if (!do_norm && rcu_seq_lt(sup->exp_gp_seq_needed, s))
		WRITE_ONCE(sup->exp_gp_seq_needed, s);
	if (!WARN_ON_ONCE(rcu_seq_done(&sup->gp_seq, s)) && rcu_seq_state(sup->gp_seq) == SRCU_STATE_IDLE) {
		srcu_gp_start(ssp);
		unsigned long delay = srcu_get_delay(ssp) ? 1 : 0;
		spin_unlock_irqrestore(&sup->lock, flags);
		srcu_queue_gp_work(sup, delay);
		return;
	}
	spin_unlock_irqrestore(&sup->lock, flags);
}

static void srcu_funnel_exp_start(struct srcu_struct *ssp, unsigned long s)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags;

	spin_lock_irqsave(&sup->lock, flags);
	if (rcu_seq_lt(sup->exp_gp_seq_needed, s))
		WRITE_ONCE(sup->exp_gp_seq_needed, s);
	spin_unlock_irqrestore(&sup->lock, flags);
}

static unsigned long srcu_request_gp(struct srcu_struct *ssp, rcu_head *rhp, bool do_norm)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	bool needgp = false, needexp = false;
	unsigned long flags, s;

	check_init_srcu_struct(ssp);
	// A read section keeps gp_seq from wrapping meanwhile.
	int idx = __srcu_read_lock(ssp);
	struct srcu_data *sdp = READ_ONCE(sup->size_stage) < SRCU_SIZE_WAIT_CALL
		? srcu_cpu_data(ssp, SRCU_BOOT_CPU) : raw_cpu_ptr(ssp->per_cpu_data);
	spin_lock_irqsave_sdp_contention(ssp, sdp, &flags);
	if (rhp)
		rcu_segcblist_add_new(&sdp->cblist, rhp);
	s = rcu_seq_snap(&sup->gp_seq);
	if (rhp) {
		rcu_segcblist_promote_done(&sdp->cblist, rcu_seq_current(&sup->gp_seq));
		(void)rcu_segcblist_assign_gp(&sdp->cblist, s);
	}
	if (rcu_seq_lt(sdp->gp_seq_needed, s)) {
		sdp->gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && rcu_seq_lt(sdp->exp_gp_seq_needed, s)) {
		sdp->exp_gp_seq_needed = s;
		needexp = true;
	}
	spin_unlock_irqrestore(&sdp->lock, flags);

	if (needgp)
		srcu_funnel_gp_start(ssp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, s);
	__srcu_read_unlock(ssp, idx);
	return s;
}

static void srcu_reschedule(struct srcu_struct *ssp, unsigned long delay)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	bool pushgp = true;
	unsigned long flags;

	spin_lock_irqsave(&sup->lock, flags);
	if (rcu_seq_ge(sup->gp_seq, sup->gp_seq_needed)) {
		WARN_ON_ONCE(rcu_seq_state(sup->gp_seq));
		pushgp = false;
	} else if (!rcu_seq_state(sup->gp_seq)) {
		srcu_gp_start(ssp);
	}
	spin_unlock_irqrestore(&sup->lock, flags);
	if (pushgp)
		srcu_queue_gp_work(sup, delay);
}

static void srcu_advance_state(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags;

	mutex_lock(&sup->srcu_gp_mutex);
	unsigned long seq = READ_ONCE(sup->gp_seq);
	if (rcu_seq_state(seq) == SRCU_STATE_IDLE) {
		spin_lock_irqsave(&sup->lock, flags);
		if (rcu_seq_ge(sup->gp_seq, sup->gp_seq_needed)) {
			spin_unlock_irqrestore(&sup->lock, flags);
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		// A requester may have started it already; either way it is ours to scan now.
		if (rcu_seq_state(sup->gp_seq) == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		spin_unlock_irqrestore(&sup->lock, flags);
	}

	if (rcu_seq_state(READ_ONCE(sup->gp_seq)) == SRCU_STATE_SCAN1) {
		int idx = !srcu_current_idx(ssp);
		if (!try_check_zero(ssp, idx, 1)) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return;  // readers remain: the caller requeues
		}
		srcu_flip(ssp);
		spin_lock_irqsave(&sup->lock, flags);
		WRITE_ONCE(sup->gp_seq, (sup->gp_seq & ~RCU_SEQ_STATE_MASK) | SRCU_STATE_SCAN2);
		WRITE_ONCE(sup->exp_nodelay_count, 0ul);
		spin_unlock_irqrestore(&sup->lock, flags);
	}

	if (rcu_seq_state(READ_ONCE(sup->gp_seq)) == SRCU_STATE_SCAN2) {
		int idx = !srcu_current_idx(ssp);
		if (!try_check_zero(ssp, idx, 2)) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		WRITE_ONCE(sup->exp_nodelay_count, 0ul);
		srcu_gp_end(ssp);  // releases srcu_gp_mutex
		return;
	}
	mutex_unlock(&sup->srcu_gp_mutex);
}

static void process_srcu(struct work_item *work)
{
	struct delayed_work_item *dw = container_of(work, struct delayed_work_item, work);
	struct srcu_domain_state *sup = container_of(dw, struct srcu_domain_state, gp_work);
	struct srcu_struct *ssp = sup->owner;
	unsigned long flags, curdelay, j;

	srcu_advance_state(ssp);
	spin_lock_irqsave(&sup->lock, flags);
	curdelay = srcu_get_delay(ssp);
	spin_unlock_irqrestore(&sup->lock, flags);
	if (curdelay) {
		WRITE_ONCE(sup->nodelay_count, 0ul);
	} else {
		j = jiffies;
		if (READ_ONCE(sup->nodelay_jiffies) == j) {
			WRITE_ONCE(sup->nodelay_count, READ_ONCE(sup->nodelay_count) + 1);
			if (READ_ONCE(sup->nodelay_count) > srcu_max_nodelay)
				curdelay = 1;
		} else {
			WRITE_ONCE(sup->nodelay_count, 1ul);
			WRITE_ONCE(sup->nodelay_jiffies, j);
		}
	}
	srcu_reschedule(ssp, curdelay);
}

static void srcu_invoke_one(rcu_head *rhp)
{
	rcu_callback_t f = rhp->func;

	if (!f) {
		// The record is not usable: report it and skip it.
		pr_err("SRCU callback %p queued without a function, skipped\n", rhp);
		return;
	}
	WRITE_ONCE(rhp->func, (rcu_callback_t)nullptr);
	local_bh_disable();
	f(rhp);
	local_bh_enable();
}

static void srcu_invoke_callbacks(struct work_item *work)
{
	struct srcu_data *sdp = container_of(work, struct srcu_data, cb_work);
	struct srcu_struct *ssp = sdp->owner;
	struct rcu_cb_chain ready;
	unsigned long flags;
	rcu_head *rhp;
	long n = 0;

	rcu_cb_chain_init(&ready);
	spin_lock_irqsave(&sdp->lock, flags);
	WARN_ON_ONCE(!rcu_segcblist_segempty(&sdp->cblist, RCU_NEXT_TAIL));
	rcu_segcblist_promote_done(&sdp->cblist, rcu_seq_current(&ssp->srcu_sup->gp_seq));
	if (sdp->invoking_now || !rcu_segcblist_has_done(&sdp->cblist)) {
		spin_unlock_irqrestore(&sdp->lock, flags);
		return;
	}
	sdp->invoking_now = true;
	rcu_segcblist_take_done(&sdp->cblist, &ready);
	spin_unlock_irqrestore(&sdp->lock, flags);

	while ((rhp = rcu_cb_chain_pop(&ready))) {
		srcu_invoke_one(rhp);
		n++;
	}

	spin_lock_irqsave(&sdp->lock, flags);
	rcu_segcblist_adjust_len(&sdp->cblist, -n);
	sdp->invoking_now = false;
	bool more = rcu_segcblist_has_done(&sdp->cblist);
	spin_unlock_irqrestore(&sdp->lock, flags);
	if (more)
		srcu_queue_cb_work(sdp, 0);
}

void call_srcu(struct srcu_struct *ssp, rcu_head *rhp, rcu_callback_t func)
{
	rhp->func = func;
	(void)srcu_request_gp(ssp, rhp, true);
}

unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp)
{
	return srcu_request_gp(ssp, nullptr, true);
}

unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap(&ssp->srcu_sup->gp_seq);
}

bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie)
{
	if (cookie != RCU_GET_STATE_COMPLETED &&
	    !rcu_seq_done_exact(&ssp->srcu_sup->gp_seq, cookie))
		return false;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return true;
}

struct srcu_waiter {
	rcu_head head;
	struct completion_event done;
};

static void srcu_wakeme(rcu_head *rhp)
{
	complete(&container_of(rhp, struct srcu_waiter, head)->done);
}

static void __synchronize_srcu(struct srcu_struct *ssp, bool do_norm)
{
	struct srcu_waiter w;

	check_init_srcu_struct(ssp);
	if (rcu_scheduler_active == 0)
		return;  // one task, no readers to wait for
	init_completion(&w.done);
	w.head.func = srcu_wakeme;
	(void)srcu_request_gp(ssp, &w.head, do_norm);
	wait_for_completion(&w.done);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void synchronize_srcu_expedited(struct srcu_struct *ssp)
{
	__synchronize_srcu(ssp, rcu_gp_is_normal());
}

// An idle domain gets an expedited grace period: nobody is waiting in line behind it.
static bool srcu_might_be_idle(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags;

	check_init_srcu_struct(ssp);
	preempt_disable();
	struct srcu_data *sdp = this_cpu_ptr(ssp->per_cpu_data);
	if (READ_ONCE(sdp->reader_kind) & SRCU_READ_FLAVOR_FAST) {
		preempt_enable();
		return false;
	}
	local_irq_save(flags);
	bool pending = rcu_segcblist_has_pending(&sdp->cblist);
	local_irq_restore(flags);
	preempt_enable();
	if (pending)
		return false;
	u64 now = ktime_get_mono_fast_ns();
	if (!exp_holdoff || now < READ_ONCE(sup->last_gp_end_ns) + exp_holdoff)
		return false;
	unsigned long cur = READ_ONCE(sup->gp_seq);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (rcu_seq_lt(cur, READ_ONCE(sup->gp_seq_needed)))
		return false;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return cur == READ_ONCE(sup->gp_seq);
}

void synchronize_srcu(struct srcu_struct *ssp)
{
	if (srcu_might_be_idle(ssp) || rcu_gp_is_expedited())
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

static void srcu_barrier_cb(rcu_head *rhp)
{
	struct srcu_data *sdp = container_of(rhp, struct srcu_data, barrier_cb);
	struct srcu_domain_state *sup = sdp->owner->srcu_sup;

	if (__atomic_sub_fetch(&sup->barrier_pending, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&sup->barrier_done);
}

static void srcu_barrier_one_cpu(struct srcu_struct *ssp, struct srcu_data *sdp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags;

	spin_lock_irqsave(&sdp->lock, flags);
	__atomic_add_fetch(&sup->barrier_pending, 1, __ATOMIC_SEQ_CST);
	sdp->barrier_cb.func = srcu_barrier_cb;
	if (!rcu_segcblist_add_behind_pending(&sdp->cblist, &sdp->barrier_cb))
		__atomic_sub_fetch(&sup->barrier_pending, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irqrestore(&sdp->lock, flags);
}

void srcu_barrier(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned int cpu;

	check_init_srcu_struct(ssp);
	unsigned long s = rcu_seq_snap(&sup->barrier_seq);
	mutex_lock(&sup->srcu_barrier_mutex);
	if (rcu_seq_done(&sup->barrier_seq, s)) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		mutex_unlock(&sup->srcu_barrier_mutex);
		return;
	}
	rcu_seq_start(&sup->barrier_seq);
	init_completion(&sup->barrier_done);
	__atomic_store_n(&sup->barrier_pending, 1, __ATOMIC_SEQ_CST);
	int idx = __srcu_read_lock(ssp);
	if (READ_ONCE(sup->size_stage) < SRCU_SIZE_WAIT_BARRIER)
		srcu_barrier_one_cpu(ssp, srcu_cpu_data(ssp, SRCU_BOOT_CPU));
	else
		for_each_possible_cpu(cpu)
			srcu_barrier_one_cpu(ssp, srcu_cpu_data(ssp, cpu));
	__srcu_read_unlock(ssp, idx);
	if (__atomic_sub_fetch(&sup->barrier_pending, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&sup->barrier_done);
	wait_for_completion(&sup->barrier_done);
	rcu_seq_end(&sup->barrier_seq);
	mutex_unlock(&sup->srcu_barrier_mutex);
}

unsigned long srcu_batches_completed(struct srcu_struct *ssp)
{
	return READ_ONCE(ssp->srcu_sup->gp_seq);
}

void srcutorture_get_gp_data(struct srcu_struct *ssp, int *flags, unsigned long *gp_seq)
{
	*flags = 0;
	*gp_seq = rcu_seq_current(&ssp->srcu_sup->gp_seq);
}

void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	struct srcu_domain_state *sup = ssp->srcu_sup;
	unsigned long flags, delay;
	unsigned int cpu;

	spin_lock_irqsave(&sup->lock, flags);
	delay = srcu_get_delay(ssp);
	spin_unlock_irqrestore(&sup->lock, flags);
	// Leaked rather than freed while it may still be used.
	if (WARN_ON(!delay) || WARN_ON(srcu_readers_active(ssp)))
		return;
	(void)flush_delayed_work(&sup->gp_work);
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);
		(void)timer_delete_sync(&sdp->delay_timer);
		(void)flush_work(&sdp->cb_work);
		if (WARN_ON(rcu_segcblist_len(&sdp->cblist)))
			return;
	}
	if (WARN_ON(rcu_seq_state(READ_ONCE(sup->gp_seq)) != SRCU_STATE_IDLE) ||
	    WARN_ON(rcu_seq_current(&sup->gp_seq) != sup->gp_seq_needed) ||
	    WARN_ON(srcu_readers_active(ssp))) {
		pr_info("%s: Active srcu_struct %p read state: %d gp state: %lu/%lu\n",
			"cleanup_srcu_struct", ssp, (int)rcu_seq_state(READ_ONCE(sup->gp_seq)),
			rcu_seq_current(&sup->gp_seq), sup->gp_seq_needed);
		return;
	}
	sup->size_stage = SRCU_SIZE_SMALL;
	if (!sup->is_static) {
		free_percpu(ssp->per_cpu_data);
		ssp->per_cpu_data = nullptr;
		kfree(sup);
		ssp->srcu_sup = nullptr;
	}
}

void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf)
{
	int ss = READ_ONCE(ssp->srcu_sup->size_stage);
	const char *name = ss >= 0 && ss <= SRCU_SIZE_BIG ? srcu_size_state_names[ss] : "SRCU_SIZE_???";
	long s0 = 0, s1 = 0;
	unsigned int cpu;

	pr_alert("%s%s Tree SRCU g%ld state %d (%s)", tt, tf,
		 (long)rcu_seq_current(&ssp->srcu_sup->gp_seq), ss, name);
	if (!ssp->per_cpu_data) {
		pr_cont(" No per-CPU srcu_data structures (->sda == NULL).\n");
		return;
	}
	int idx = srcu_current_idx(ssp) & 1;
	pr_cont(" per-CPU(idx=%d):", idx);
	for_each_possible_cpu(cpu) {
		struct srcu_data *sdp = srcu_cpu_data(ssp, cpu);
		long c0 = (long)(READ_ONCE(sdp->counters[!idx].lock_count) -
				 READ_ONCE(sdp->counters[!idx].unlock_count));
		long c1 = (long)(READ_ONCE(sdp->counters[idx].lock_count) -
				 READ_ONCE(sdp->counters[idx].unlock_count));
		pr_cont(" %d(%ld,%ld %c)", cpu, c0, c1, rcu_segcblist_empty(&sdp->cblist) ? '.' : 'C');
		s0 += c0;
		s1 += c1;
	}
	pr_cont(" T(%ld,%ld)\n", s0, s1);
}

// Start-up: the banner and non-default parameters, the sizing policy, and the grace-period
// work that domains asked for before "rcu_gp" existed.
void srcu_init(void)
{
	unsigned long flags;

	pr_info("Hierarchical SRCU implementation.\n");
	if (exp_holdoff != SRCU_DEFAULT_EXP_HOLDOFF)
		pr_info("\tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	if (srcu_retry_check_delay != SRCU_DEFAULT_RETRY_CHECK_DELAY)
		pr_info("\tNon-default retry check delay of %lu us.\n", srcu_retry_check_delay);
	if (srcu_max_nodelay != SRCU_DEFAULT_MAX_NODELAY)
		pr_info("\tNon-default max no-delay of %lu.\n", srcu_max_nodelay);
	pr_info("\tMax phase no-delay instances is %lu.\n", srcu_max_nodelay_phase);

	if (convert_to_big == SRCU_SIZING_AUTO) {
		if ((int)nr_cpu_ids >= big_cpu_lim) {
			convert_to_big = SRCU_SIZING_INIT;
			pr_info("%s: Setting srcu_struct sizes to big.\n", "srcu_init");
		} else {
			convert_to_big = SRCU_SIZING_NONE | SRCU_SIZING_CONTEND;
			pr_info("%s: Setting srcu_struct sizes based on contention.\n", "srcu_init");
		}
	}

	spin_lock_irqsave(&srcu_boot_lock, flags);
	WRITE_ONCE(srcu_init_done, rcu_gp_wq != nullptr);
	struct srcu_domain_state *list = srcu_boot_list;
	srcu_boot_list = nullptr;
	spin_unlock_irqrestore(&srcu_boot_lock, flags);
	while (list) {
		struct srcu_domain_state *next = list->boot_next == list ? nullptr : list->boot_next;
		list->boot_next = nullptr;
		srcu_queue_gp_work(list, 0);
		list = next;
	}
}
