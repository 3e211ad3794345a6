// Slab caches: layout and order, merging, the reciprocal divide, the per-CPU fast path,
// sheaves, bulk paths, shrink and shutdown, and churn against an oracle.
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "slab_fixture.h"

TEST_F(SlabTest, StartsWithBootCachesAndKmalloc)
{
	EXPECT_TRUE(slab_is_available());
	EXPECT_STREQ(kmem_cache_cache->name, "kmem_cache");
	EXPECT_STREQ(kmalloc_caches[KMALLOC_NORMAL][13]->name, "kmalloc-8k");
	void *p = kmalloc(24, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	kfree(p);
}
