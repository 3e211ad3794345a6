// Start-up cases of the slab allocator in the test image: churn with exact slab counters, the
// per-CPU fast path, kmalloc and large blocks, sheaves, bulk paths and pools ("slab"), and the
// misuse reports ("slab-reports").
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/gfp.h>
#include <zantor/kmem_cache.h>
#include <zantor/mempool.h>
#include <zantor/mmzone.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/vmstat.h>

#include "../kernel/boottest/boottest.h"
#include "slab_internal.h"

namespace {

// The exact node counter: the shared value plus every CPU's pending difference.
long slab_unreclaimable_exact(void)
{
	long v = atomic_long_read(&vm_node_stat[NR_SLAB_UNRECLAIMABLE]);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		v += node_stat_diffs_of(cpu)->diff[NR_SLAB_UNRECLAIMABLE];
	return v;
}

u32 rng_state = 0x2545f491;
u32 rng_next(void)
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

unsigned long ctor_runs;
void churn_ctor(void *p)
{
	ctor_runs++;
	memcpy(p, "CTOR", 4);
}

constexpr unsigned int CHURN_TOTAL = 100000;
constexpr unsigned int CHURN_BATCH = 5000;
void *churn_objs[CHURN_BATCH];
u8 churn_cache_of[CHURN_BATCH];

bool object_in_its_slab(kmem_cache *c, void *o)
{
	page_frame *head = slab_virt_to_head(o);
	if (!slab_is_slab(head) || page_slab(head)->cache != c)
		return false;
	uintptr_t off = (uintptr_t)o - (uintptr_t)page_address(head);
	return (uintptr_t)o % 8 == 0 && off % c->slab_size == 0 &&
	       off + c->object_size <= (PAGE_SIZE << page_compound_order(head));
}

void case_churn(const char *name)
{
	static const unsigned int sizes[4] = { 20, 64, 700, 3000 };
	kmem_cache *caches[4];
	for (unsigned int i = 0; i < 4; i++) {
		caches[i] = kmem_cache_create("slab-churn", sizes[i], 0, SLAB_NO_MERGE, i == 2 ? churn_ctor : nullptr);
		if (!caches[i])
			return boottest_fail(name, "cache of %u bytes not created", sizes[i]);
	}
	long base = slab_unreclaimable_exact();
	ctor_runs = 0;
	for (unsigned int done = 0; done < CHURN_TOTAL; done += CHURN_BATCH) {
		for (unsigned int i = 0; i < CHURN_BATCH; i++) {
			unsigned int ci = rng_next() % 4;
			void *o = kmem_cache_alloc(caches[ci], GFP_KERNEL);
			if (!o)
				return boottest_fail(name, "allocation %u failed", done + i);
			if (!object_in_its_slab(caches[ci], o))
				return boottest_fail(name, "object %p is not a slot of its slab", o);
			if (ci == 2 && memcmp(o, "CTOR", 4))
				return boottest_fail(name, "constructed object %p lost its state", o);
			churn_objs[i] = o;
			churn_cache_of[i] = (u8)ci;
		}
		for (unsigned int i = CHURN_BATCH - 1; i > 0; i--) {
			unsigned int j = rng_next() % (i + 1);
			void *t = churn_objs[i];
			churn_objs[i] = churn_objs[j];
			churn_objs[j] = t;
			u8 tc = churn_cache_of[i];
			churn_cache_of[i] = churn_cache_of[j];
			churn_cache_of[j] = tc;
		}
		for (unsigned int i = 0; i < CHURN_BATCH; i++)
			kmem_cache_free(caches[churn_cache_of[i]], churn_objs[i]);
	}
	if (ctor_runs % layout_objects(caches[2]->layout))
		return boottest_fail(name, "constructor ran %lu times, not once per slot", ctor_runs);
	for (unsigned int i = 0; i < 4; i++)
		if (kmem_cache_shrink(caches[i]) != 0)
			return boottest_fail(name, "shrink of %u-byte cache left slabs", sizes[i]);
	if (slab_unreclaimable_exact() != base)
		return boottest_fail(name, "nr_slab_unreclaimable %ld, was %ld", slab_unreclaimable_exact(), base);
	for (unsigned int i = 0; i < 4; i++)
		kmem_cache_destroy(caches[i]);
	boottest_pass(name);
}

void case_fast_path(const char *name)
{
	kmem_cache *c = kmem_cache_create("slab-fast", 64, 0, SLAB_NO_MERGE, nullptr);
	if (!c)
		return boottest_fail(name, "no cache");
	void *held[80];
	unsigned int n = 0, left = 0;
	preempt_disable();
	cache_cpu_slab *rec = cpu_rec(c, smp_processor_id());
	while (n < 80) {
		held[n++] = kmem_cache_alloc(c, GFP_KERNEL);
		left = 0;
		for (void *o = rec->freelist; o; o = freeptr_get(c, o))
			left++;
		if (left == 2)
			break;
	}
	if (left != 2) {
		preempt_enable();
		return boottest_fail(name, "no CPU slab with two free objects");
	}
	// Another path frees an object straight into the CPU slab's own list.
	slab *s = rec->slab;
	void *remote = held[0];
	__slab_free(c, s, remote, remote, 1, 0);
	u32 tid = rec->transaction_id;
	void *a = kmem_cache_alloc(c, GFP_KERNEL), *b = kmem_cache_alloc(c, GFP_KERNEL);
	bool empty = rec->freelist == nullptr;
	u32 tid2 = rec->transaction_id;
	void *third = kmem_cache_alloc(c, GFP_KERNEL);
	preempt_enable();
	kmem_cache_free(c, a);
	kmem_cache_free(c, b);
	kmem_cache_free(c, third);
	for (unsigned int i = 1; i < n; i++)
		kmem_cache_free(c, held[i]);
	if (!empty || tid2 != tid + 16)
		return boottest_fail(name, "two fast allocations: list %s, id +%u", empty ? "empty" : "left", tid2 - tid);
	if (third != remote)
		return boottest_fail(name, "third allocation did not take the slab's freed object");
	if (kmem_cache_shrink(c))
		return boottest_fail(name, "slabs left");
	kmem_cache_destroy(c);
	boottest_pass(name);
}

void case_kmalloc(const char *name)
{
	if (kmalloc(0, GFP_KERNEL) != ZERO_SIZE_PTR)
		return boottest_fail(name, "kmalloc(0) is not 16");
	kfree(ZERO_SIZE_PTR);
	long base = slab_unreclaimable_exact();
	void *big = kmalloc(8193, GFP_KERNEL);
	if (!big)
		return boottest_fail(name, "kmalloc(8193) failed");
	page_frame *head = slab_virt_to_head(big);
	long grown = slab_unreclaimable_exact() - base;
	bool typed = (head->page_type >> 24) == PGTY_large_kmalloc && page_compound_order(head) == 2;
	kfree(big);
	if (!typed || grown != 4)
		return boottest_fail(name, "large block: type %s, %ld pages counted", typed ? "0xf8" : "wrong", grown);
	if (slab_unreclaimable_exact() != base)
		return boottest_fail(name, "large block still counted after kfree");

	u8 *p = (u8 *)kmalloc(100, GFP_KERNEL);
	if (!p)
		return boottest_fail(name, "kmalloc(100) failed");
	if (!((uintptr_t)p & 255)) {
		u8 *q = (u8 *)kmalloc(100, GFP_KERNEL);
		kfree(p);
		p = q;
	}
	memset(p, 0x77, 128);
	// The tail is zeroed with init_on_alloc (the boot of this case) or __GFP_ZERO (any boot).
	bool kept = krealloc(p, 40, GFP_KERNEL | __GFP_ZERO) == p && p[39] == 0x77 && p[40] == 0 && p[127] == 0;
	void *m = krealloc_node_align_noprof(p, 40, 256, GFP_KERNEL, -1);
	bool moved = m && m != p;
	kfree(m ? m : p);
	if (!kept || !moved)
		return boottest_fail(name, "krealloc: %s, %s", kept ? "kept" : "not kept", moved ? "moved" : "not moved");
	void *mib = kvmalloc(1 << 20, GFP_KERNEL);
	if (!mib)
		return boottest_fail(name, "kvmalloc(1 MiB) failed");
	kvfree(mib);
	boottest_pass(name);
}

void case_sheaves(const char *name)
{
	kmem_cache_args args{};
	args.sheaf_capacity = 32;
	kmem_cache *c = __kmem_cache_create_args("slab-sheaves", 176, &args, 0);
	if (!c || !c->percpu_sheaves)
		return boottest_fail(name, "no cache with sheaves");
	void *objs[40];
	for (unsigned int i = 0; i < 40; i++)
		objs[i] = kmem_cache_alloc(c, GFP_KERNEL);
	slab_flush_all(c);
	preempt_disable();
	cpu_sheaves *pcs = cpu_pcs(c, smp_processor_id());
	for (unsigned int i = 0; i < 32; i++)
		kmem_cache_free(c, objs[i]);
	bool main_full = pcs->main->count == 32 && !pcs->spare;
	kmem_cache_free(c, objs[32]);
	bool moved = pcs->spare && pcs->spare->count == 32 && pcs->main->count == 1;
	preempt_enable();
	for (unsigned int i = 33; i < 40; i++)
		kmem_cache_free(c, objs[i]);
	if (!main_full || !moved)
		return boottest_fail(name, "32 frees: main %s; 33rd: %s", main_full ? "full" : "wrong",
				     moved ? "moved to spare" : "wrong");
	slab_sheaf *big = slab_sheaf_prefill(c, GFP_KERNEL, 40);
	if (!big || slab_sheaf_count(big) != 40)
		return boottest_fail(name, "prefill of 40");
	slab_sheaf_return(c, GFP_KERNEL, big);
	if (slab_sheaf_refill(c, GFP_KERNEL, nullptr, 4) != -EINVAL)
		return boottest_fail(name, "refill of no sheaf");
	slab_sheaf *s = slab_sheaf_prefill(c, GFP_KERNEL, 1);
	if (!s)
		return boottest_fail(name, "prefill of 1");
	while (slab_sheaf_count(s))
		kmem_cache_free(c, slab_sheaf_alloc(c, GFP_KERNEL, s));
	void *none = slab_sheaf_alloc(c, GFP_KERNEL, s);
	slab_sheaf_return(c, GFP_KERNEL, s);
	if (none)
		return boottest_fail(name, "allocation from an empty sheaf");
	if (kmem_cache_shrink(c))
		return boottest_fail(name, "slabs left");
	kmem_cache_destroy(c);
	boottest_pass(name);
}

void case_bulk(const char *name)
{
	kmem_cache *c = kmem_cache_create("slab-bulk", 128, 0, SLAB_NO_MERGE, nullptr);
	kmem_cache *d = kmem_cache_create("slab-bulk2", 512, 0, SLAB_NO_MERGE, nullptr);
	static void *arr[300];
	arr[0] = (void *)0x1234;
	if (!c || !d || kmem_cache_alloc_bulk_noprof(c, GFP_KERNEL, 0, arr) != 0 || arr[0] != (void *)0x1234)
		return boottest_fail(name, "count 0");
	slab_page_fail_after = 2;
	size_t got = kmem_cache_alloc_bulk_noprof(c, GFP_KERNEL | __GFP_NOWARN, 300, arr);
	slab_page_fail_after = -1;
	if (got)
		return boottest_fail(name, "failed request returned %u", (unsigned int)got);
	if (kmem_cache_shrink(c) || atomic_long_read(&cache_node(c)->nr_slabs))
		return boottest_fail(name, "failed request left objects");
	long base = slab_unreclaimable_exact();
	unsigned int n = 0;
	for (unsigned int i = 0; i < 40; i++) {
		arr[n++] = kmem_cache_alloc(c, GFP_KERNEL);
		arr[n++] = kmem_cache_alloc(d, GFP_KERNEL);
		if (i % 20 == 0)
			arr[n++] = kmalloc(20000, GFP_KERNEL);
	}
	kmem_cache_free_bulk(nullptr, n, arr);
	if (kmem_cache_shrink(c) || kmem_cache_shrink(d) || slab_unreclaimable_exact() > base)
		return boottest_fail(name, "null-cache free left memory");
	kmem_cache_destroy(c);
	kmem_cache_destroy(d);
	boottest_pass(name);
}

bool pool_fail;
void *pool_get(gfp_t gfp, void *data)
{
	return pool_fail ? nullptr : mempool_kmalloc(gfp, data);
}

void case_mempool(const char *name)
{
	mempool_t *pool = mempool_create(2, pool_get, mempool_kfree, (void *)64);
	if (!pool)
		return boottest_fail(name, "no pool");
	pool_fail = true;
	void *a = mempool_alloc_noprof(pool, GFP_KERNEL);
	void *b = mempool_alloc_noprof(pool, GFP_KERNEL);
	void *c = mempool_alloc_noprof(pool, GFP_ATOMIC);
	mempool_free(a, pool);
	mempool_free(b, pool);
	int kept = pool->curr_nr;
	pool_fail = false;
	mempool_destroy(pool);
	if (!a || !b || c || kept != 2)
		return boottest_fail(name, "reserve of 2 under failure: %s %s %s %d", a ? "a" : "-", b ? "b" : "-",
				     c ? "c" : "-", kept);
	boottest_pass(name);
}

void boottest_slab(const char *)
{
	case_churn("slab/churn");
	case_fast_path("slab/fast-path");
	case_kmalloc("slab/kmalloc");
	case_sheaves("slab/sheaves");
	case_bulk("slab/bulk");
	case_mempool("slab/mempool");
}

// Misuse reports, each with its expected warning: the harness lists them.
void boottest_slab_reports(const char *name)
{
	if (kmem_cache_create("slab-bad-flags", 32, 0, 0x8000, nullptr))
		return boottest_fail(name, "cache with flag 0x8000 was created");
	kmem_cache *busy = kmem_cache_create("slab-busy", 64, 0, SLAB_NO_MERGE, nullptr);
	void *live = busy ? kmem_cache_alloc(busy, GFP_KERNEL) : nullptr;
	kmem_cache_destroy(busy);
	if (!live || !atomic_long_read(&cache_node(busy)->nr_slabs))
		return boottest_fail(name, "busy cache was not kept");
	void *p = kmalloc(16384, GFP_KERNEL | __GFP_HIGHMEM);
	if (!p)
		return boottest_fail(name, "kmalloc with __GFP_HIGHMEM gave nothing");
	kfree(p);
	page_frame *page = alloc_pages(GFP_KERNEL, 0);
	if (page)
		kfree(page_address(page)); // reported and leaked
	if (kvmalloc(0x80000000u, GFP_KERNEL))
		return boottest_fail(name, "kvmalloc(2^31) succeeded");
	boottest_pass(name);
}

} // namespace

BOOTTEST_CASE(slab, "slab", boottest_slab, 0);
BOOTTEST_CASE(slab_reports, "slab-reports", boottest_slab_reports, 1);
