// Slab caches: layout and order, merging, the reciprocal divide, the per-CPU fast path,
// sheaves, bulk paths, shrink and shutdown, and churn against an oracle.
#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "slab_fixture.h"

static kmem_cache *make(const char *name, unsigned int size, unsigned int flags = SLAB_NO_MERGE,
			void (*ctor)(void *) = nullptr, unsigned int sheaves = 0)
{
	kmem_cache_args args{};
	args.ctor = ctor;
	args.sheaf_capacity = sheaves;
	return __kmem_cache_create_args(name, size, &args, flags);
}

TEST_F(SlabTest, StartsWithBootCachesAndKmalloc)
{
	EXPECT_TRUE(slab_is_available());
	EXPECT_STREQ(kmem_cache_cache->name, "kmem_cache");
	EXPECT_STREQ(kmem_cache_node_cache->name, "kmem_cache_node");
	EXPECT_STREQ(kmalloc_caches[KMALLOC_NORMAL][13]->name, "kmalloc-8k");
	EXPECT_NE(shim_printk_text().find("SLUB: HWalign=64, Order=0-3, MinObjects=0, CPUs=8, Nodes=1"),
		  std::string::npos);
}

TEST_F(SlabTest, LayoutAndOrderWithEightCpus)
{
	struct row {
		unsigned int size, order, objects;
		unsigned long min_partial;
		unsigned int cpu_partial, limit;
	} rows[] = {
		{ 64, 0, 64, 5, 120, 4 },
		{ 4096, 3, 8, 6, 6, 2 },
		{ 700, 2, 23, 5, 52, 5 },
		{ 3000, 3, 10, 5, 24, 5 },
	};
	for (const row &r : rows) {
		kmem_cache *c = make("layout", r.size);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(layout_order(c->layout), r.order) << r.size;
		EXPECT_EQ(layout_objects(c->layout), r.objects) << r.size;
		EXPECT_EQ(c->min_partial, r.min_partial) << r.size;
		EXPECT_EQ(c->cpu_partial, r.cpu_partial) << r.size;
		EXPECT_EQ(c->cpu_partial_slab_limit, r.limit) << r.size;
		EXPECT_TRUE(c->flags & SLAB_CMPXCHG_DOUBLE);
		kmem_cache_destroy(c);
	}
}

static void ctor_nop(void *) {}

TEST_F(SlabTest, FreePointerPlacement)
{
	kmem_cache *plain = make("plain", 20);
	EXPECT_EQ(plain->freeptr_offset, 8u);
	kmem_cache *with_ctor = make("ctor", 20, SLAB_NO_MERGE, ctor_nop);
	kmem_cache *poison = make("poison", 20, SLAB_POISON);
	kmem_cache *rcu = make("rcu", 20, SLAB_DESTROY_BY_RCU);
	for (kmem_cache *c : { with_ctor, poison, rcu }) {
		EXPECT_EQ(c->freeptr_offset, 20u) << c->name;
		EXPECT_GE(c->slab_size, 24u) << c->name;
	}
	// The bit-lock form of the slab pair for the caches that keep debug records.
	kmem_cache *user = make("user", 20, SLAB_STORE_USER);
	EXPECT_FALSE(user->flags & SLAB_CMPXCHG_DOUBLE);
	void *o = kmem_cache_alloc_noprof(user, GFP_KERNEL);
	ASSERT_NE(o, nullptr);
	kmem_cache_free(user, o);
	EXPECT_EQ(kmem_cache_shrink(user), 0);
}

TEST_F(SlabTest, OrderBootOptions)
{
	char twenty[] = "20", four[] = "4", junk[] = "x1";
	EXPECT_EQ(slab_max_order_setup(twenty), 1);
	EXPECT_EQ(slab_max_order, 10u);
	slab_max_order = 3;
	EXPECT_EQ(slab_min_order_setup(four), 1);
	EXPECT_EQ(slab_min_order, 4u);
	EXPECT_EQ(slab_max_order, 4u);
	EXPECT_EQ(slab_min_objects_setup(junk), 1);
	EXPECT_EQ(slab_min_objects, 0u);
	EXPECT_EQ(slab_max_order_setup(junk), 1);
	EXPECT_EQ(slab_max_order, 4u);
}

TEST_F(SlabTest, Merging)
{
	kmem_cache *c24 = make("c24", 24, 0);
	kmem_cache *c40 = make("c40", 40, 0);
	ASSERT_NE(c24, nullptr);
	EXPECT_EQ(make("c20", 20, 0), c24);
	EXPECT_EQ(c24->refcount, 2);
	EXPECT_EQ(c24->object_size, 24u);
	EXPECT_EQ(make("c33", 33, 0), c40);
	kmem_cache_destroy(c40);
	kmem_cache *c48 = make("c48", 48, 0);
	EXPECT_NE(make("c33b", 33, 0), c48);
	// A constructor or a never-merge flag never shares, either way.
	EXPECT_NE(make("ctor24", 24, 0, ctor_nop), c24);
	EXPECT_NE(make("nomerge24", 24, SLAB_NO_MERGE), c24);
	kmem_cache *cc = make("c56ctor", 56, 0, ctor_nop);
	EXPECT_NE(make("c56", 56, 0), cc);
	kmem_cache *neg = make("c64", 64, 0);
	neg->refcount = -1;
	EXPECT_NE(make("c64b", 64, 0), neg);
	slab_nomerge = true;
	EXPECT_NE(make("c24b", 24, 0), c24);
	// Destroying a merged cache drops one reference; the last destroys it.
	slab_nomerge = false;
	kmem_cache_destroy(c24);
	EXPECT_EQ(c24->refcount, 1);
	kmem_cache_destroy(nullptr);
	EXPECT_EQ(kmem_cache_size(c24), 24u);
	EXPECT_EQ(kmem_buckets_create("b", 0, 0, 0, nullptr), (kmem_cache *)ZERO_SIZE_PTR);
}

TEST_F(SlabTest, InvalidFlagsFailWithReport)
{
	shim_printk_clear();
	EXPECT_EQ(make("bad", 32, 0x8000), nullptr);
	EXPECT_NE(shim_printk_text().find("__kmem_cache_create_args(bad) failed with error -22"), std::string::npos);
	kmem_cache_args args{};
	args.use_freeptr_offset = true;
	args.freeptr_offset = 6;
	EXPECT_EQ(__kmem_cache_create_args("badfp", 32, &args, SLAB_DESTROY_BY_RCU), nullptr);
	args.freeptr_offset = 8;
	kmem_cache *ok = __kmem_cache_create_args("fp", 32, &args, SLAB_DESTROY_BY_RCU);
	ASSERT_NE(ok, nullptr);
	EXPECT_EQ(ok->freeptr_offset, 8u);
}

TEST(SlabReciprocal, EqualsDivisionForEverySlot)
{
	for (u32 size = 1; size <= 8192; size++) {
		struct reciprocal_value r = reciprocal_value(size);
		u32 span = (u32)(PAGE_SIZE << 3);
		for (u32 off = 0; off < span; off += size) {
			ASSERT_EQ(reciprocal_divide(off, r), off / size) << size << " " << off;
			ASSERT_EQ(reciprocal_divide(off + size - 1, r), off / size) << size << " " << off;
		}
	}
}

TEST_F(SlabTest, FastPathUsesCpuListThenSlabList)
{
	kmem_cache *c = make("fast", 64);
	cache_cpu_slab *rec = cpu_rec(c, 0);
	std::vector<void *> held;
	// Fill until the CPU's lock-free list holds exactly two objects.
	for (;;) {
		held.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
		unsigned int n = 0;
		for (void *o = rec->freelist; o; o = freeptr_get(c, o))
			n++;
		if (n == 2)
			break;
	}
	slab *s = rec->slab;
	// Another CPU frees one object into the slab's own list.
	shim_set_cpu(1);
	void *remote = held.front();
	kmem_cache_free(c, remote);
	shim_set_cpu(0);
	EXPECT_EQ(s->freelist, remote);

	u32 tid = rec->transaction_id;
	void *a = kmem_cache_alloc_noprof(c, GFP_KERNEL), *b = kmem_cache_alloc_noprof(c, GFP_KERNEL);
	EXPECT_EQ(rec->freelist, nullptr);
	EXPECT_EQ(rec->transaction_id, tid + 16);
	EXPECT_EQ(tid % 8, 0u);
	void *third = kmem_cache_alloc_noprof(c, GFP_KERNEL);
	EXPECT_EQ(third, remote);
	EXPECT_EQ(rec->slab, s);
	EXPECT_EQ(cpu_rec(c, 3)->transaction_id % 8, 3u);
	kmem_cache_free(c, a);
	kmem_cache_free(c, b);
	kmem_cache_free(c, third);
	for (size_t i = 1; i < held.size(); i++)
		kmem_cache_free(c, held[i]);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
}

TEST_F(SlabTest, PartialSlabsAndMinPartial)
{
	kmem_cache *c = make("partial", 64);
	unsigned int per = layout_objects(c->layout);
	std::vector<void *> objs;
	for (unsigned int i = 0; i < per * 12; i++)
		objs.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
	EXPECT_EQ(node_slabs(c), 12);
	// Free from another CPU: full slabs go to that CPU's chain, drained to the node at the limit.
	shim_set_cpu(2);
	for (void *o : objs)
		kmem_cache_free(c, o);
	shim_set_cpu(0);
	slab_flush_cpu(c, 2);
	slab_flush_cpu(c, 0);
	EXPECT_LE(cache_node(c)->nr_partial, std::max<unsigned long>(c->min_partial, 1));
	EXPECT_EQ(kmem_cache_shrink(c), 0);
	EXPECT_EQ(node_slabs(c), 0);
}

TEST_F(SlabTest, ShrinkPutsFullestSlabsFirst)
{
	kmem_cache *c = make("shrink", 256);
	unsigned int per = layout_objects(c->layout);
	std::vector<void *> a, b, other;
	for (unsigned int i = 0; i < per; i++)
		a.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
	for (unsigned int i = 0; i < per; i++)
		b.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
	other.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
	slab_flush_all(c);
	for (unsigned int i = 0; i < 10; i++)
		kmem_cache_free(c, a[i]);
	for (unsigned int i = 0; i < 2; i++)
		kmem_cache_free(c, b[i]);
	slab_flush_all(c);
	EXPECT_EQ(kmem_cache_shrink(c), 1);
	kmem_cache_node *n = cache_node(c);
	ASSERT_GE(n->nr_partial, 2u);
	slab *first = list_first_entry(&n->partial, slab, list);
	EXPECT_EQ(counters_objects(first->counters) - counters_inuse(first->counters), 2u);
}

static void objects_free_all(kmem_cache *c, std::vector<void *> &v)
{
	for (void *o : v)
		kmem_cache_free(c, o);
	v.clear();
}

TEST_F(SlabTest, SheavesMainSpareAndPrefill)
{
	kmem_cache *c = make("sheaf", 176, 0, nullptr, 32);
	ASSERT_NE(c->percpu_sheaves, nullptr);
	cpu_sheaves *pcs = cpu_pcs(c, 0);
	std::vector<void *> objs;
	for (int i = 0; i < 40; i++)
		objs.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
	slab_flush_all(c);
	EXPECT_EQ(pcs->main->count, 0u);
	for (int i = 0; i < 32; i++)
		kmem_cache_free(c, objs[i]);
	EXPECT_EQ(pcs->main->count, 32u);
	EXPECT_EQ(pcs->spare, nullptr);
	kmem_cache_free(c, objs[32]);
	ASSERT_NE(pcs->spare, nullptr);
	EXPECT_EQ(pcs->spare->count, 32u);
	EXPECT_EQ(pcs->main->count, 1u);
	// Allocation pops the newest object of main.
	EXPECT_EQ(kmem_cache_alloc_noprof(c, GFP_KERNEL), objs[32]);
	objs.erase(objs.begin(), objs.begin() + 32);

	slab_sheaf *big = slab_sheaf_prefill(c, GFP_KERNEL, 40);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(slab_sheaf_count(big), 40u);
	std::set<void *> distinct(big->objects, big->objects + 40);
	EXPECT_EQ(distinct.size(), 40u);
	void *one = slab_sheaf_alloc(c, GFP_KERNEL, big);
	EXPECT_EQ(slab_sheaf_count(big), 39u);
	slab_sheaf_return(c, GFP_KERNEL, big);
	kmem_cache_free(c, one);

	EXPECT_EQ(slab_sheaf_refill(c, GFP_KERNEL, nullptr, 4), -EINVAL);
	slab_sheaf *null_sheaf = nullptr;
	EXPECT_EQ(slab_sheaf_refill(c, GFP_KERNEL, &null_sheaf, 4), -EINVAL);
	slab_sheaf *s = slab_sheaf_prefill(c, GFP_KERNEL, 5);
	ASSERT_NE(s, nullptr);
	EXPECT_GE(slab_sheaf_count(s), 5u);
	while (slab_sheaf_count(s))
		objs.push_back(slab_sheaf_alloc(c, GFP_KERNEL, s));
	EXPECT_EQ(slab_sheaf_alloc(c, GFP_KERNEL, s), nullptr);
	EXPECT_EQ(slab_sheaf_refill(c, GFP_KERNEL, &s, 40), 0);
	EXPECT_EQ(slab_sheaf_count(s), 40u);
	slab_sheaf_return(c, GFP_KERNEL, s);
	objects_free_all(c, objs);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
	kmem_cache_destroy(c);
}

TEST_F(SlabTest, BulkAllocAndFree)
{
	kmem_cache *c = make("bulk", 128);
	void *arr[300];
	arr[0] = (void *)0x1234;
	EXPECT_EQ(kmem_cache_alloc_bulk_noprof(c, GFP_KERNEL, 0, arr), 0u);
	EXPECT_EQ(arr[0], (void *)0x1234);

	ASSERT_EQ(kmem_cache_alloc_bulk_noprof(c, GFP_KERNEL, 300, arr), 300u);
	std::set<void *> distinct(arr, arr + 300);
	EXPECT_EQ(distinct.size(), 300u);
	kmem_cache_free_bulk(c, 300, arr);
	EXPECT_EQ(kmem_cache_shrink(c), 0);

	// A request that fails half-way leaves nothing allocated.
	slab_shim_fail_pages_after(2);
	EXPECT_EQ(kmem_cache_alloc_bulk_noprof(c, GFP_KERNEL | __GFP_NOWARN, 300, arr), 0u);
	slab_shim_fail_pages_after(-1);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
	EXPECT_EQ(node_slabs(c), 0);

	// A null cache takes objects of several caches and large blocks, in any order.
	kmem_cache *d = make("bulk2", 512);
	std::vector<void *> mix;
	for (int i = 0; i < 50; i++) {
		mix.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
		mix.push_back(kmem_cache_alloc_noprof(d, GFP_KERNEL));
		if (i % 10 == 0)
			mix.push_back(kmalloc(20000, GFP_KERNEL));
	}
	long large_before = slab_shim_stat_bytes(false);
	kmem_cache_free_bulk(nullptr, mix.size(), mix.data());
	EXPECT_EQ(large_before - slab_shim_stat_bytes(false), 5 * 32768);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
	EXPECT_EQ(kmem_cache_shrink(d), 0);
}

static unsigned long ctor_calls;
static void ctor_mark(void *p)
{
	ctor_calls++;
	memcpy(p, "CTOR", 4);
}

TEST_F(SlabTest, ChurnAgainstOracle)
{
	init_on_alloc = true;
	struct layout_row {
		const char *name;
		unsigned int size;
		void (*ctor)(void *);
	} rows[] = { { "churn20", 20, nullptr }, { "churn64", 64, nullptr }, { "churn700", 700, ctor_mark },
		      { "churn3000", 3000, nullptr } };
	std::vector<kmem_cache *> caches;
	for (const layout_row &s : rows)
		caches.push_back(make(s.name, s.size, SLAB_NO_MERGE, s.ctor));
	long base = slab_shim_stat_bytes(false);
	ctor_calls = 0;
	std::mt19937 rng(7);
	std::map<void *, unsigned int> live;
	std::vector<void *> order;
	unsigned long created = 0;
	for (int step = 0; step < 20000; step++) {
		unsigned int ci = rng() % caches.size();
		kmem_cache *c = caches[ci];
		if (live.size() < 3000 && (rng() % 3 || live.empty())) {
			void *o = kmem_cache_alloc_noprof(c, GFP_KERNEL);
			ASSERT_NE(o, nullptr);
			ASSERT_EQ(live.count(o), 0u) << "object handed out twice";
			ASSERT_EQ((uintptr_t)o % 8, 0u);
			slab *s = page_slab(slab_virt_to_head(o));
			ASSERT_EQ(s->cache, c);
			uintptr_t off = (uintptr_t)o - (uintptr_t)slab_address(s);
			ASSERT_EQ(off % c->slab_size, 0u);
			ASSERT_LE(off + c->object_size, slab_bytes(s));
			if (c->ctor)
				ASSERT_EQ(memcmp(o, "CTOR", 4), 0);
			else
				ASSERT_EQ(((u8 *)o)[0], 0); // init_on_alloc
			memset(o, 0x3c, c->ctor ? 0 : c->object_size);
			live[o] = ci;
			order.push_back(o);
			created++;
		} else {
			size_t k = rng() % order.size();
			void *o = order[k];
			order[k] = order.back();
			order.pop_back();
			kmem_cache_free(caches[live[o]], o);
			live.erase(o);
		}
	}
	std::shuffle(order.begin(), order.end(), rng);
	for (void *o : order)
		kmem_cache_free(caches[live[o]], o);
	EXPECT_EQ(ctor_calls % layout_objects(caches[2]->layout), 0u);
	for (kmem_cache *c : caches)
		EXPECT_EQ(kmem_cache_shrink(c), 0) << c->name;
	EXPECT_EQ(slab_shim_stat_bytes(false), base);
}

TEST_F(SlabTest, DestroyWithLiveObjectReportsAndKeepsCache)
{
	kmem_cache *c = make("busy", 64);
	void *o = kmem_cache_alloc_noprof(c, GFP_KERNEL);
	shim_printk_clear();
	shim_warnings_clear();
	kmem_cache_destroy(c);
	const std::string &log = shim_printk_text();
	EXPECT_NE(log.find("BUG busy ("), std::string::npos);
	EXPECT_NE(log.find("Objects remaining on __kmem_cache_shutdown()"), std::string::npos);
	EXPECT_NE(log.find("=============================================================================\n"),
		  std::string::npos);
	EXPECT_NE(log.find("Object 0x"), std::string::npos);
	EXPECT_NE(log.find(" @offset=0\n"), std::string::npos);
	EXPECT_NE(log.find("Slab 0x"), std::string::npos);
	EXPECT_NE(log.find(" objects=64 used=1 fp=0x"), std::string::npos);
	ASSERT_EQ(shim_warnings().size(), 2u);
	EXPECT_NE(shim_warnings()[1].text.find("kmem_cache_destroy busy: Slab cache still has objects when called from"),
		  std::string::npos);
	// The cache and its slab stay.
	EXPECT_EQ(node_slabs(c), 1);
	(void)o;
}

// Objects of full sheaves in the barn go back to their slabs through the CPU's partial chain:
// shrink and destroy must not leave those slabs behind (destroy would see a busy cache).
TEST_F(SlabTest, BarnSheavesDoNotOutliveShrinkOrDestroy)
{
	for (bool destroy : { false, true }) {
		kmem_cache *c = make("barn", 176, 0, nullptr, 32);
		void *objs[128];
		for (void *&o : objs)
			o = kmem_cache_alloc_noprof(c, GFP_KERNEL);
		for (void *o : objs)
			kmem_cache_free(c, o);
		ASSERT_GE(cache_node(c)->barn->nr_full, 1u);
		shim_warnings_clear();
		if (destroy) {
			kmem_cache_destroy(c);
			EXPECT_EQ(shim_warnings().size(), 0u);
		} else {
			EXPECT_EQ(kmem_cache_shrink(c), 0);
			EXPECT_EQ(node_slabs(c), 0);
		}
	}
}

TEST_F(SlabTest, BulkAllocTakesFromSheavesFirst)
{
	kmem_cache *c = make("bulk-sheaf", 176, 0, nullptr, 32);
	void *objs[40], *got[40];
	for (void *&o : objs)
		o = kmem_cache_alloc_noprof(c, GFP_KERNEL);
	slab_flush_all(c);
	for (void *o : objs)
		kmem_cache_free(c, o); // main: objs[32..39], spare: objs[0..31]
	ASSERT_EQ(kmem_cache_alloc_bulk_noprof(c, GFP_KERNEL, 40, got), 40u);
	EXPECT_EQ(got[0], objs[32]);
	EXPECT_EQ(got[8], objs[0]);
	std::set<void *> distinct(got, got + 40);
	EXPECT_EQ(distinct.size(), 40u);
	kmem_cache_free_bulk(c, 40, got);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
}

TEST_F(SlabTest, FullSlabsGoToTheFreeingCpusChainThenToTheNode)
{
	kmem_cache *c = make("chain", 64);
	unsigned int per = layout_objects(c->layout), limit = c->cpu_partial_slab_limit;
	std::vector<std::vector<void *>> slabs(limit + 1);
	for (auto &v : slabs)
		for (unsigned int i = 0; i < per; i++)
			v.push_back(kmem_cache_alloc_noprof(c, GFP_KERNEL));
	slab_flush_cpu(c, 0); // every slab full and on no list
	ASSERT_EQ(cache_node(c)->nr_partial, 0u);
	shim_set_cpu(3);
	cache_cpu_slab *rec = cpu_rec(c, 3);
	for (unsigned int k = 0; k < limit; k++) {
		kmem_cache_free(c, slabs[k][0]);
		ASSERT_NE(rec->partial, nullptr);
		EXPECT_EQ(rec->partial->slabs_in_list, (int)k + 1);
	}
	EXPECT_EQ(cache_node(c)->nr_partial, 0u);
	// At the limit the next push moves the whole chain to the node and starts a new one.
	kmem_cache_free(c, slabs[limit][0]);
	EXPECT_EQ(rec->partial->slabs_in_list, 1);
	EXPECT_EQ(cache_node(c)->nr_partial, limit);
	shim_set_cpu(0);
	for (auto &v : slabs)
		for (size_t i = 1; i < v.size(); i++)
			kmem_cache_free(c, v[i]);
	slab_flush_cpu(c, 3);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
}

// Four CPUs (threads) allocate and free each other's objects: the per-CPU pairs, the slab pairs
// and the node lists under real contention; every object is handed out once and comes back.
TEST_F(SlabTest, ThreadedCrossCpuChurn)
{
	shim_set_cpu_masks(0xff, 0xff, 0xf, 8);
	// The third cache keeps debug records: its slab pairs change under the bit lock.
	kmem_cache *caches[3] = { make("mt64", 64), kmalloc_caches[KMALLOC_NORMAL][8],
				  make("mtbit", 64, SLAB_NO_MERGE | SLAB_STORE_USER) };
	ASSERT_FALSE(caches[2]->flags & SLAB_CMPXCHG_DOUBLE);
	constexpr int THREADS = 4, ROUNDS = 3000, BATCH = 16;
	static void *mailbox[THREADS][BATCH];
	static std::atomic<int> full[THREADS];
	std::atomic<long> live{ 0 }, errors{ 0 };
	std::vector<std::thread> threads;
	for (int t = 0; t < THREADS; t++) {
		full[t] = 0;
		threads.emplace_back([&, t] {
			shim_set_cpu(t);
			std::mt19937 rng(t + 1);
			for (int r = 0; r < ROUNDS; r++) {
				kmem_cache *c = caches[r % 3];
				// Hand a batch to the next CPU, free the batch the previous one left.
				int next = (t + 1) % THREADS;
				if (!full[next].load(std::memory_order_acquire)) {
					for (int i = 0; i < BATCH; i++) {
						void *o = r % 3 == 1 ? kmalloc(200, GFP_KERNEL) : kmem_cache_alloc_noprof(c, GFP_KERNEL);
						if (!o) {
							errors++;
							continue;
						}
						memset(o, t, 64);
						mailbox[next][i] = o;
						live++;
					}
					full[next].store(1, std::memory_order_release);
				}
				if (full[t].load(std::memory_order_acquire)) {
					for (int i = 0; i < BATCH; i++) {
						void *o = mailbox[t][i];
						if (!o)
							continue;
						kfree(o);
						mailbox[t][i] = nullptr;
						live--;
					}
					full[t].store(0, std::memory_order_release);
				}
				void *mine = kmem_cache_alloc_noprof(caches[0], GFP_KERNEL);
				kmem_cache_free(caches[0], mine);
				(void)rng;
			}
		});
	}
	for (auto &th : threads)
		th.join();
	for (int t = 0; t < THREADS; t++)
		for (void *o : mailbox[t])
			if (o) {
				kfree(o);
				live--;
			}
	EXPECT_EQ(errors.load(), 0);
	EXPECT_EQ(live.load(), 0);
	for (kmem_cache *c : { caches[0], caches[2] }) {
		for (unsigned int cpu = 0; cpu < THREADS; cpu++)
			slab_flush_cpu(c, cpu);
		EXPECT_EQ(kmem_cache_shrink(c), 0) << c->name;
	}
}

TEST_F(SlabTest, NewSlabFallsBackToMinimumOrderThenReports)
{
	kmem_cache *c = make("fallback", 700);
	ASSERT_EQ(layout_order(c->layout), 2u);
	ASSERT_EQ(layout_order(c->min_layout), 0u);
	slab_shim_fail_orders_above(0);
	void *o = kmem_cache_alloc_noprof(c, GFP_KERNEL);
	ASSERT_NE(o, nullptr);
	slab *s = page_slab(slab_virt_to_head(o));
	EXPECT_EQ(counters_objects(s->counters), layout_objects(c->min_layout));
	EXPECT_EQ(counters_objects(s->counters), 5u);
	// Nothing at all: null after the rate-limited report (none with __GFP_NOWARN).
	slab_shim_fail_pages_after(0);
	std::vector<void *> held;
	shim_printk_clear();
	while (void *x = kmem_cache_alloc_noprof(c, GFP_KERNEL | __GFP_NOWARN))
		held.push_back(x);
	EXPECT_EQ(shim_printk_text(), "");
	EXPECT_EQ(kmem_cache_alloc_noprof(c, GFP_KERNEL), nullptr);
	const std::string &log = shim_printk_text();
	EXPECT_NE(log.find("SLUB: Unable to allocate memory on CPU 0 (of node 0) on node -1, gfp=0xcc0("), std::string::npos)
		<< log;
	EXPECT_NE(log.find("  cache: fallback, object size: 700, buffer size: 704, default order: 2, min order: 0\n"),
		  std::string::npos);
	EXPECT_NE(log.find("  node 0: slabs: 1, objs: 5, free: 0\n"), std::string::npos) << log;
	slab_shim_fail_pages_after(-1);
	slab_shim_fail_orders_above(MAX_PAGE_ORDER);
	kmem_cache_free(c, o);
	for (void *x : held)
		kmem_cache_free(c, x);
	EXPECT_EQ(kmem_cache_shrink(c), 0);
}
