// A started slab allocator over the host page source: 8 present CPUs, the test runs on CPU 0.
#pragma once

#include <gtest/gtest.h>

#include "core_shim.h"
#include "shim.h"
#include "slab_internal.h"
#include "slab_page_shim.h"
#include <zantor/mmzone.h>

class SlabTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_set_cpu_masks(0xff, 0xff, 0x1, 8);
		shim_set_cpu(0);
		slab_shim_init();
		slab_reset_for_test();
		init_on_alloc = false;
		init_on_free = false;
		slab_allocator_init();
	}
	void TearDown() override
	{
		shim_reset_cpus();
		init_on_alloc = false;
		init_on_free = false;
	}

	// Slabs and objects of a cache's node, and whether every count is consistent.
	static long node_slabs(kmem_cache *c) { return atomic_long_read(&cache_node(c)->nr_slabs); }
};
