// kmalloc: size classes, rows by flags, large blocks, krealloc, the size queries, bad frees
// and the duplication helpers over the real allocator.
#include <string>

#include <zantor/err.h>

#include "slab_fixture.h"

TEST_F(SlabTest, KmallocSizeRoundup)
{
	struct {
		size_t in, out;
	} rows[] = { { 1, 8 },         { 65, 96 },        { 100, 128 },          { 129, 192 },
		     { 193, 256 },     { 8192, 8192 },    { 8193, 16384 },       { 4194304, 4194304 },
		     { 4194305, 4194305 }, { 0, 0 } };
	for (auto r : rows)
		EXPECT_EQ(kmalloc_size_roundup(r.in), r.out) << r.in;
}

TEST_F(SlabTest, KmallocCacheByFlagsAndSize)
{
	struct {
		size_t size;
		gfp_t gfp;
		const char *name;
	} rows[] = {
		{ 24, GFP_KERNEL, "kmalloc-32" },
		{ 96, GFP_KERNEL, "kmalloc-96" },
		{ 200, GFP_KERNEL, "kmalloc-256" },
		{ 8192, GFP_KERNEL, "kmalloc-8k" },
		{ 64, GFP_KERNEL | __GFP_DMA | __GFP_ACCOUNT, "dma-kmalloc-64" },
		{ 64, GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-64" },
		{ 64, GFP_KERNEL | __GFP_NO_OBJ_EXT, "kmalloc-64" },
		{ 64, GFP_KERNEL_ACCOUNT, "kmalloc-64" }, // accounting is off: shares the normal row
	};
	for (auto r : rows) {
		void *p = kmalloc(r.size, r.gfp);
		ASSERT_NE(p, nullptr);
		EXPECT_STREQ(page_slab(slab_virt_to_head(p))->cache->name, r.name) << r.size;
		EXPECT_GE(ksize(p), r.size);
		kfree(p);
	}
	EXPECT_EQ(kmalloc_caches[KMALLOC_NORMAL][1]->align, 32u);
	EXPECT_EQ(kmalloc_caches[KMALLOC_NORMAL][2]->align, 64u);
}

TEST_F(SlabTest, KmallocZeroAndLargeBlocks)
{
	EXPECT_EQ(kmalloc(0, GFP_KERNEL), ZERO_SIZE_PTR);
	kfree(ZERO_SIZE_PTR);
	kfree(nullptr);
	EXPECT_EQ(ksize(ZERO_SIZE_PTR), 0u);
	EXPECT_EQ(ksize(nullptr), 0u);
	kfree_sensitive(nullptr);

	long before = slab_shim_stat_bytes(false);
	void *big = kmalloc(8193, GFP_KERNEL);
	ASSERT_NE(big, nullptr);
	page_frame *head = slab_virt_to_head(big);
	EXPECT_EQ(head->page_type >> 24, PGTY_large_kmalloc);
	EXPECT_EQ(page_compound_order(head), 2u);
	EXPECT_EQ(slab_shim_stat_bytes(false) - before, 16384);
	EXPECT_EQ(ksize(big), 16384u);
	kfree(big);
	EXPECT_EQ(slab_shim_stat_bytes(false), before);
	EXPECT_EQ(kmalloc(KMALLOC_MAX_SIZE + 1, GFP_KERNEL | __GFP_NOWARN), nullptr);
}

TEST_F(SlabTest, KreallocShrinksInPlaceAndMovesForAlignment)
{
	init_on_alloc = true;
	u8 *p = (u8 *)kmalloc(100, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	if (!((uintptr_t)p & 255)) {
		u8 *q = (u8 *)kmalloc(100, GFP_KERNEL);
		kfree(p);
		p = q;
	}
	memset(p, 0x77, 128);
	EXPECT_EQ(krealloc(p, 40, GFP_KERNEL), p);
	EXPECT_EQ(p[39], 0x77);
	for (int i = 40; i < 128; i++)
		ASSERT_EQ(p[i], 0) << i;
	void *m = krealloc_node_align_noprof(p, 40, 256, GFP_KERNEL, -1);
	ASSERT_NE(m, nullptr);
	EXPECT_NE(m, (void *)p);
	EXPECT_EQ(((u8 *)m)[0], 0x77);
	void *g = krealloc(m, 5000, GFP_KERNEL);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(((u8 *)g)[39], 0x77);
	EXPECT_EQ(krealloc(g, 0, GFP_KERNEL), ZERO_SIZE_PTR);
}

TEST_F(SlabTest, KvmallocLimits)
{
	void *p = kvmalloc(1 << 20, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	kvfree(p);
	shim_warnings_clear();
	EXPECT_EQ(kvmalloc(0x80000000u, GFP_KERNEL), nullptr);
	EXPECT_EQ(shim_warnings().size(), 1u);
}

TEST_F(SlabTest, InvalidGfpIsFixedUpWithReport)
{
	shim_printk_clear();
	void *p = kmalloc(16384, GFP_KERNEL | __GFP_HIGHMEM);
	ASSERT_NE(p, nullptr);
	// The flag names come from the formatter (the host's table names only a few).
	const std::string &log = shim_printk_text();
	EXPECT_NE(log.find("Unexpected gfp: 0x2 ("), std::string::npos) << log;
	EXPECT_NE(log.find("). Fixing up to gfp: 0xcc0 (GFP_KERNEL). Fix your code!\n"), std::string::npos) << log;
	EXPECT_NE(log.find("Call Trace:"), std::string::npos);
	kfree(p);
	// A size-class request is corrected when it needs a new slab.
	kmem_cache *c = kmem_cache_create("gfp", 64, 0, SLAB_NO_MERGE, nullptr);
	shim_printk_clear();
	void *o = kmem_cache_alloc_noprof(c, GFP_KERNEL | __GFP_HIGHMEM);
	ASSERT_NE(o, nullptr);
	EXPECT_NE(shim_printk_text().find("Unexpected gfp: 0x2 ("), std::string::npos);
	kmem_cache_free(c, o);
}

TEST_F(SlabTest, KfreeOfPlainPageWarnsAndLeaks)
{
	page_frame *page = slab_pages_alloc(GFP_KERNEL, 0, -1, true);
	ASSERT_NE(page, nullptr);
	shim_printk_clear();
	shim_warnings_clear();
	unsigned long live = slab_shim_pages_live();
	kfree(page_address(page));
	EXPECT_EQ(shim_warnings().size(), 1u);
	EXPECT_NE(shim_printk_text().find("Not a kmalloc allocation"), std::string::npos);
	EXPECT_EQ(slab_shim_pages_live(), live);
}

TEST_F(SlabTest, DuplicationHelpers)
{
	const char *ro = shim_rodata_string();
	EXPECT_EQ(kstrdup_const(ro, GFP_KERNEL), ro);
	kfree_const(ro);
	char heap[] = "abc";
	const char *copy = kstrdup_const(heap, GFP_KERNEL);
	ASSERT_NE(copy, heap);
	EXPECT_STREQ(copy, "abc");
	kfree_const(copy);
	EXPECT_EQ(kmemdup_array(heap, 0x10000, 0x10001, GFP_KERNEL | __GFP_NOWARN), nullptr);

	char *user = (char *)shim_user_map(8);
	memcpy(user, "abcdefg", 8);
	char *s = strndup_user(shim_uptr<const char>(user), 8);
	ASSERT_FALSE(IS_ERR(s));
	EXPECT_STREQ(s, "abcdefg");
	kfree(s);
	EXPECT_EQ(PTR_ERR(strndup_user(shim_uptr<const char>(user), 7)), -EINVAL);
	// The string runs into the unreadable page: a fault.
	memset(user, 'x', 8);
	EXPECT_EQ(PTR_ERR(strndup_user(shim_uptr<const char>(user), 100)), -EFAULT);
	EXPECT_EQ(PTR_ERR(memdup_user(shim_uptr(user), 0x80000000u)), -EFAULT);
	void *m = memdup_user(shim_uptr(user), 8);
	ASSERT_FALSE(IS_ERR(m));
	kfree(m);
	shim_user_unmap(user);
}
