// Deferred freeing after a grace period: pointers collect per CPU in page-sized blocks (one
// channel for slab memory, one for vmalloc) or, without a page, on a list through the objects'
// own heads; a monitor hands them to batches that a work item frees after a grace period.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/gfp.h>
#include <zantor/hrtimer.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/kernel.h>
#include <zantor/kmem_cache.h>
#include <zantor/moduleparam.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/shrinker.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/time_conv.h>
#include <zantor/vmalloc.h>
#include <zantor/workqueue.h>

#include "../../init/start_calls.h"
#include "kvfree_rcu.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "slab_common."

static int rcu_min_cached_objs = 5;
module_param(rcu_min_cached_objs, int, 0444);
static int rcu_delay_page_cache_fill_msec = 5000;
module_param(rcu_delay_page_cache_fill_msec, int, 0444);

constexpr int KVFREE_DELAY_FILL_MAX_MS = 100000;
constexpr gfp_t KVFREE_PAGE_GFP = GFP_KERNEL | __GFP_NORETRY | __GFP_NOMEMALLOC;

struct kvfree_rcu_cpu;

struct kvfree_rcu_batch {
	struct rcu_work_item rcu_work;
	rcu_head *head_free;                           // detached single list
	struct rcu_gp_cookie_pair head_free_gp_snap;
	struct list_head bulk_head_free[KVFREE_NR_CHANNELS];
	struct kvfree_rcu_cpu *krcp;
};

struct kvfree_rcu_cpu {
	rcu_head *head;                                // lock: newest object of the single list
	unsigned long head_gp_snap;
	int head_count;                                // atomic
	struct list_head bulk_head[KVFREE_NR_CHANNELS];// lock: newest block first
	int bulk_count[KVFREE_NR_CHANNELS];            // atomic
	struct kvfree_rcu_batch batch[2];
	raw_spinlock_t lock;                           // taken with interrupts off
	struct delayed_work_item monitor_work;
	bool initialized;
	struct delayed_work_item page_cache_work;
	int backoff_page_cache_fill;                   // atomic
	int work_in_progress;                          // atomic
	struct hrtimer_entry hrtimer;
	struct list_head page_cache;                   // lock: spare pages
	int nr_bkv_objs;                               // atomic
};

static DEFINE_PER_CPU(struct kvfree_rcu_cpu, kvfree_rcu_cpus);
static struct workqueue_record *kvfree_rcu_reclaim_wq;

bool kvfree_rcu_inject_page_failure;
unsigned long kvfree_rcu_freed_count;
unsigned long kvfree_rcu_sync_freed_count;

static inline struct kvfree_rcu_cpu *krc_of(unsigned int cpu)
{
	return per_cpu_ptr(&kvfree_rcu_cpus, cpu);
}

static long krc_count(struct kvfree_rcu_cpu *krcp)
{
	return __atomic_load_n(&krcp->head_count, __ATOMIC_RELAXED) +
	       __atomic_load_n(&krcp->bulk_count[0], __ATOMIC_RELAXED) +
	       __atomic_load_n(&krcp->bulk_count[1], __ATOMIC_RELAXED);
}

static bool krc_has_queued(struct kvfree_rcu_cpu *krcp)
{
	return krcp->head || !list_empty(&krcp->bulk_head[0]) || !list_empty(&krcp->bulk_head[1]);
}

static void *get_cached_page(struct kvfree_rcu_cpu *krcp)
{
	if (list_empty(&krcp->page_cache))
		return nullptr;
	struct list_head *p = krcp->page_cache.next;
	list_del(p);
	__atomic_sub_fetch(&krcp->nr_bkv_objs, 1, __ATOMIC_RELAXED);
	return p;
}

// Lock held: keeps the page when the cache has room.
static bool put_cached_page(struct kvfree_rcu_cpu *krcp, void *page)
{
	if (__atomic_load_n(&krcp->nr_bkv_objs, __ATOMIC_RELAXED) >= rcu_min_cached_objs)
		return false;
	list_add((struct list_head *)page, &krcp->page_cache);
	__atomic_add_fetch(&krcp->nr_bkv_objs, 1, __ATOMIC_RELAXED);
	return true;
}

static void *kvfree_rcu_alloc_page(void)
{
	if (READ_ONCE(kvfree_rcu_inject_page_failure))
		return nullptr;
	return (void *)get_free_pages_noprof(KVFREE_PAGE_GFP, 0);
}

// Lock held.
static void kvfree_rcu_schedule_monitor(struct kvfree_rcu_cpu *krcp)
{
	unsigned long delay = kvfree_rcu_monitor_delay(krc_count(krcp));

	if (delayed_work_pending(&krcp->monitor_work)) {
		long left = (long)(krcp->monitor_work.timer.expires - jiffies);
		if ((long)delay < left)
			(void)mod_delayed_work(kvfree_rcu_reclaim_wq, &krcp->monitor_work, delay);
		return;
	}
	(void)queue_delayed_work(kvfree_rcu_reclaim_wq, &krcp->monitor_work, delay);
}

static void kvfree_rcu_free_block(struct kvfree_rcu_cpu *krcp, int channel, struct kvfree_rcu_block *bnode)
{
	unsigned long flags;

	// Leaked rather than freed early.
	if (!WARN_ON_ONCE(!poll_state_synchronize_rcu_full(&bnode->gp_snap))) {
		if (channel == KVFREE_CHANNEL_SLAB) {
			kmem_cache_free_bulk(nullptr, bnode->nr_records, bnode->records);
		} else {
			for (u32 i = 0; i < bnode->nr_records; i++)
				vfree(bnode->records[i]);
		}
		__atomic_add_fetch(&kvfree_rcu_freed_count, bnode->nr_records, __ATOMIC_RELAXED);
	}
	raw_spin_lock_irqsave(&krcp->lock, flags);
	bool kept = put_cached_page(krcp, bnode);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	if (!kept)
		free_pages((unsigned long)bnode, 0);
	cond_resched();
}

static void kvfree_rcu_free_list(rcu_head *head)
{
	while (head) {
		rcu_head *next = head->next;
		// The function word holds the object's address.
		void *ptr = (void *)head->func;
		kvfree(ptr);
		__atomic_add_fetch(&kvfree_rcu_freed_count, 1, __ATOMIC_RELAXED);
		head = next;
		cond_resched();
	}
}

static void kvfree_rcu_work_fn(struct work_item *work)
{
	struct kvfree_rcu_batch *b = container_of(to_rcu_work(work), struct kvfree_rcu_batch, rcu_work);
	struct kvfree_rcu_cpu *krcp = b->krcp;
	struct list_head bulk[KVFREE_NR_CHANNELS];
	struct rcu_gp_cookie_pair snap;
	unsigned long flags;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < KVFREE_NR_CHANNELS; i++) {
		INIT_LIST_HEAD(&bulk[i]);
		list_splice_init(&b->bulk_head_free[i], &bulk[i]);
	}
	rcu_head *head = b->head_free;
	b->head_free = nullptr;
	snap = b->head_free_gp_snap;
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < KVFREE_NR_CHANNELS; i++) {
		struct kvfree_rcu_block *bnode, *n;
		list_for_each_entry_safe(bnode, n, &bulk[i], link) {
			list_del(&bnode->link);
			kvfree_rcu_free_block(krcp, i, bnode);
		}
	}
	if (head && !WARN_ON_ONCE(!poll_state_synchronize_rcu_full(&snap)))
		kvfree_rcu_free_list(head);
}

static bool batch_busy(struct kvfree_rcu_batch *b)
{
	return b->head_free || !list_empty(&b->bulk_head_free[0]) || !list_empty(&b->bulk_head_free[1]);
}

static bool kvfree_rcu_queue_batch(struct kvfree_rcu_cpu *krcp)
{
	bool queued = false;
	unsigned long flags;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < 2 && !queued; i++) {
		struct kvfree_rcu_batch *b = &krcp->batch[i];
		if (batch_busy(b) || !krc_has_queued(krcp))
			continue;
		for (int c = 0; c < KVFREE_NR_CHANNELS; c++) {
			list_splice_init(&krcp->bulk_head[c], &b->bulk_head_free[c]);
			__atomic_store_n(&krcp->bulk_count[c], 0, __ATOMIC_RELAXED);
		}
		if (krcp->head) {
			b->head_free = krcp->head;
			get_state_synchronize_rcu_full(&b->head_free_gp_snap);
			krcp->head = nullptr;
			__atomic_store_n(&krcp->head_count, 0, __ATOMIC_RELAXED);
		}
		queued = queue_rcu_work(kvfree_rcu_reclaim_wq, &b->rcu_work);
		WARN_ON_ONCE(!queued);
	}
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	return queued;
}

static void kvfree_rcu_monitor(struct work_item *work)
{
	struct kvfree_rcu_cpu *krcp = container_of(to_delayed_work(work), struct kvfree_rcu_cpu, monitor_work);
	struct list_head ready[KVFREE_NR_CHANNELS];
	rcu_head *head_ready = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int c = 0; c < KVFREE_NR_CHANNELS; c++) {
		INIT_LIST_HEAD(&ready[c]);
		// Oldest blocks sit at the tail.
		while (!list_empty(&krcp->bulk_head[c])) {
			struct kvfree_rcu_block *bnode = list_last_entry(&krcp->bulk_head[c], struct kvfree_rcu_block, link);
			if (!poll_state_synchronize_rcu_full(&bnode->gp_snap))
				break;
			__atomic_sub_fetch(&krcp->bulk_count[c], (int)bnode->nr_records, __ATOMIC_RELAXED);
			list_move(&bnode->link, &ready[c]);
		}
	}
	if (krcp->head && poll_state_synchronize_rcu(krcp->head_gp_snap)) {
		head_ready = krcp->head;
		krcp->head = nullptr;
		__atomic_store_n(&krcp->head_count, 0, __ATOMIC_RELAXED);
	}
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int c = 0; c < KVFREE_NR_CHANNELS; c++) {
		struct kvfree_rcu_block *bnode, *n;
		list_for_each_entry_safe(bnode, n, &ready[c], link) {
			list_del(&bnode->link);
			kvfree_rcu_free_block(krcp, c, bnode);
		}
	}
	kvfree_rcu_free_list(head_ready);

	(void)kvfree_rcu_queue_batch(krcp);

	raw_spin_lock_irqsave(&krcp->lock, flags);
	if (krc_has_queued(krcp))
		kvfree_rcu_schedule_monitor(krcp);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

static void kvfree_rcu_fill_page_cache(struct work_item *work)
{
	struct kvfree_rcu_cpu *krcp = container_of(to_delayed_work(work), struct kvfree_rcu_cpu, page_cache_work);
	int target = __atomic_load_n(&krcp->backoff_page_cache_fill, __ATOMIC_RELAXED) ? 1 : rcu_min_cached_objs;
	unsigned long flags;

	for (int i = __atomic_load_n(&krcp->nr_bkv_objs, __ATOMIC_RELAXED); i < target; i++) {
		void *page = kvfree_rcu_alloc_page();
		if (!page)
			break;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		bool kept = put_cached_page(krcp, page);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		if (!kept) {
			free_pages((unsigned long)page, 0);
			break;
		}
	}
	__atomic_store_n(&krcp->work_in_progress, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&krcp->backoff_page_cache_fill, 0, __ATOMIC_RELAXED);
}

static enum hrtimer_restart kvfree_rcu_fill_timer(struct hrtimer_entry *t)
{
	struct kvfree_rcu_cpu *krcp = container_of(t, struct kvfree_rcu_cpu, hrtimer);

	(void)queue_delayed_work(system_highpri_wq, &krcp->page_cache_work, 0);
	return HRTIMER_NORESTART;
}

// Lock held.
static void kvfree_rcu_run_page_cache_worker(struct kvfree_rcu_cpu *krcp)
{
	if (!rcu_min_cached_objs || !READ_ONCE(rcu_scheduler_active))
		return;
	if (__atomic_exchange_n(&krcp->work_in_progress, 1, __ATOMIC_SEQ_CST))
		return;
	if (__atomic_load_n(&krcp->backoff_page_cache_fill, __ATOMIC_RELAXED))
		(void)queue_delayed_work(kvfree_rcu_reclaim_wq, &krcp->page_cache_work,
					 msecs_to_jiffies((u32)rcu_delay_page_cache_fill_msec));
	else
		hrtimer_start(&krcp->hrtimer, 0, HRTIMER_REL);
}

// Lock held, interrupts off; *krcpp and *flags may be swapped for the same state retaken.
static bool add_ptr_to_bulk(struct kvfree_rcu_cpu *krcp, unsigned long *flags, void *ptr, bool can_alloc)
{
	int c = is_vmalloc_addr(ptr) ? KVFREE_CHANNEL_VMALLOC : KVFREE_CHANNEL_SLAB;
	struct kvfree_rcu_block *bnode = list_first_entry_or_null(&krcp->bulk_head[c], struct kvfree_rcu_block, link);

	if (!bnode || bnode->nr_records == KVFREE_BLOCK_MAX_RECORDS) {
		bnode = (struct kvfree_rcu_block *)get_cached_page(krcp);
		if (!bnode && can_alloc) {
			raw_spin_unlock_irqrestore(&krcp->lock, *flags);
			bnode = (struct kvfree_rcu_block *)kvfree_rcu_alloc_page();
			raw_spin_lock_irqsave(&krcp->lock, *flags);
		}
		if (!bnode)
			return false;
		bnode->nr_records = 0;
		list_add(&bnode->link, &krcp->bulk_head[c]);
	}
	bnode->records[bnode->nr_records++] = ptr;
	get_state_synchronize_rcu_full(&bnode->gp_snap);
	__atomic_add_fetch(&krcp->bulk_count[c], 1, __ATOMIC_RELAXED);
	return true;
}

void kvfree_call_rcu(rcu_head *head, void *ptr)
{
	unsigned long flags;

	local_irq_save(flags);
	struct kvfree_rcu_cpu *krcp = this_cpu_ptr(&kvfree_rcu_cpus);
	raw_spin_lock(&krcp->lock);
	if (!krcp->initialized || !add_ptr_to_bulk(krcp, &flags, ptr, !head)) {
		if (krcp->initialized)
			kvfree_rcu_run_page_cache_worker(krcp);
		if (!head) {
			raw_spin_unlock_irqrestore(&krcp->lock, flags);
			// No page: wait here instead (the caller may sleep).
			synchronize_rcu();
			kvfree(ptr);
			__atomic_add_fetch(&kvfree_rcu_sync_freed_count, 1, __ATOMIC_RELAXED);
			__atomic_add_fetch(&kvfree_rcu_freed_count, 1, __ATOMIC_RELAXED);
			return;
		}
		head->func = (rcu_callback_t)ptr;
		head->next = krcp->head;
		krcp->head = head;
		__atomic_add_fetch(&krcp->head_count, 1, __ATOMIC_RELAXED);
		krcp->head_gp_snap = get_state_synchronize_rcu();
	}
	if (krcp->initialized && READ_ONCE(rcu_scheduler_active))
		kvfree_rcu_schedule_monitor(krcp);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

void kvfree_rcu_barrier(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kvfree_rcu_cpu *krcp = krc_of(cpu);
		if (!krcp->initialized)
			continue;
		for (;;) {
			unsigned long flags;
			raw_spin_lock_irqsave(&krcp->lock, flags);
			bool queued_any = krc_has_queued(krcp);
			raw_spin_unlock_irqrestore(&krcp->lock, flags);
			if (!queued_any || kvfree_rcu_queue_batch(krcp))
				break;
			(void)flush_rcu_work(&krcp->batch[0].rcu_work);
			(void)flush_rcu_work(&krcp->batch[1].rcu_work);
		}
	}
	for_each_possible_cpu(cpu) {
		struct kvfree_rcu_cpu *krcp = krc_of(cpu);
		if (!krcp->initialized)
			continue;
		(void)cancel_delayed_work_sync(&krcp->monitor_work);
		(void)flush_rcu_work(&krcp->batch[0].rcu_work);
		(void)flush_rcu_work(&krcp->batch[1].rcu_work);
	}
}

void kvfree_rcu_barrier_on_cache(struct kmem_cache *cache)
{
	(void)cache;   // no cache has RCU sheaves yet
	kvfree_rcu_barrier();
}

// Arms the monitor of every CPU that queued pointers before the scheduler ran.
void kvfree_rcu_scheduler_running(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kvfree_rcu_cpu *krcp = krc_of(cpu);
		unsigned long flags;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		if (krcp->initialized && krc_count(krcp))
			kvfree_rcu_schedule_monitor(krcp);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
	}
}

static int __init kvfree_rcu_scheduler_running_init(void)
{
	kvfree_rcu_scheduler_running();
	return 0;
}
early_initcall(kvfree_rcu_scheduler_running_init);

static unsigned long kfree_rcu_shrink_count(struct shrinker *, struct shrink_args *)
{
	unsigned long count = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kvfree_rcu_cpu *krcp = krc_of(cpu);
		count += krc_count(krcp) + __atomic_load_n(&krcp->nr_bkv_objs, __ATOMIC_RELAXED);
		__atomic_store_n(&krcp->backoff_page_cache_fill, 1, __ATOMIC_RELAXED);
	}
	return count ? count : SHRINK_RESULT_EMPTY;
}

static int kvfree_rcu_drain_cache(struct kvfree_rcu_cpu *krcp)
{
	struct list_head pages;
	unsigned long flags;
	int n = 0;

	INIT_LIST_HEAD(&pages);
	raw_spin_lock_irqsave(&krcp->lock, flags);
	list_splice_init(&krcp->page_cache, &pages);
	__atomic_store_n(&krcp->nr_bkv_objs, 0, __ATOMIC_RELAXED);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	while (!list_empty(&pages)) {
		struct list_head *p = pages.next;
		list_del(p);
		free_pages((unsigned long)p, 0);
		n++;
	}
	return n;
}

static unsigned long kfree_rcu_shrink_scan(struct shrinker *, struct shrink_args *sc)
{
	unsigned long freed = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct kvfree_rcu_cpu *krcp = krc_of(cpu);
		if (!krcp->initialized)
			continue;
		unsigned long count = (unsigned long)krc_count(krcp);
		if (rcu_min_cached_objs)
			count += (unsigned long)kvfree_rcu_drain_cache(krcp);
		kvfree_rcu_monitor(&krcp->monitor_work.work);
		sc->to_scan = sc->to_scan > count ? sc->to_scan - count : 0;
		freed += count;
		if (!sc->to_scan)
			break;
	}
	return freed ? freed : SHRINK_RESULT_STOP;
}

void kvfree_rcu_drop_page_cache(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		(void)kvfree_rcu_drain_cache(krc_of(cpu));
}

int kvfree_rcu_nr_blocks(unsigned int cpu, int channel)
{
	struct kvfree_rcu_cpu *krcp = krc_of(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&krcp->lock, flags);
	int n = (int)list_count_nodes(&krcp->bulk_head[channel]);
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
	return n;
}

long kvfree_rcu_nr_pending(unsigned int cpu)
{
	return krc_count(krc_of(cpu));
}

int kvfree_rcu_nr_spare(unsigned int cpu)
{
	return __atomic_load_n(&krc_of(cpu)->nr_bkv_objs, __ATOMIC_RELAXED);
}

void kvfree_rcu_init(void)
{
	unsigned int cpu;

	kvfree_rcu_reclaim_wq = alloc_workqueue("kvfree_rcu_reclaim", WQ_ANY_CPU | WQ_MEM_RECLAIM, 0);
	WARN_ON(!kvfree_rcu_reclaim_wq);
	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > KVFREE_DELAY_FILL_MAX_MS) {
		rcu_delay_page_cache_fill_msec = rcu_delay_page_cache_fill_msec < 0 ? 0 : KVFREE_DELAY_FILL_MAX_MS;
		pr_info("Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n",
			rcu_delay_page_cache_fill_msec);
	}
	for_each_possible_cpu(cpu) {
		struct kvfree_rcu_cpu *krcp = krc_of(cpu);
		raw_spin_lock_init(&krcp->lock);
		for (int i = 0; i < 2; i++) {
			struct kvfree_rcu_batch *b = &krcp->batch[i];
			INIT_RCU_WORK(&b->rcu_work, kvfree_rcu_work_fn);
			b->krcp = krcp;
			b->head_free = nullptr;
			for (int c = 0; c < KVFREE_NR_CHANNELS; c++)
				INIT_LIST_HEAD(&b->bulk_head_free[c]);
		}
		for (int c = 0; c < KVFREE_NR_CHANNELS; c++)
			INIT_LIST_HEAD(&krcp->bulk_head[c]);
		INIT_LIST_HEAD(&krcp->page_cache);
		INIT_DELAYED_WORK(&krcp->monitor_work, kvfree_rcu_monitor);
		INIT_DELAYED_WORK(&krcp->page_cache_work, kvfree_rcu_fill_page_cache);
		hrtimer_setup(&krcp->hrtimer, kvfree_rcu_fill_timer, CLOCK_MONOTONIC, HRTIMER_REL);
		krcp->initialized = true;
	}
	struct shrinker *s = shrinker_alloc(0, "slab-kvfree-rcu");
	if (!s) {
		pr_err("Failed to allocate kfree_rcu() shrinker!\n");
		return;
	}
	s->count_fn = kfree_rcu_shrink_count;
	s->scan_fn = kfree_rcu_shrink_scan;
	shrinker_register(s);
}
