// Watermarks, lowmem reserves, the reserve total, the zonelist and the mobility-grouping
// decision, over zone records with chosen managed and present counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zantor/errno.h>
#include <zantor/mmzone.h>

#include "panic_log.h"
#include "shim/shim.h"

namespace {

void set_zones(long dma, long normal, long movable)
{
	memset(&contig_page_data, 0, sizeof(contig_page_data));
	long managed[] = { dma, normal, movable };
	for (unsigned int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *z = &contig_page_data.node_zones[i];
		z->node = &contig_page_data;
		atomic_long_set(&z->managed, managed[i]);
		z->present = (unsigned long)managed[i];
		spin_lock_init(&z->lock);
	}
	min_free_kbytes = 1024;
	user_min_free_kbytes = -1;
	watermark_scale_factor = 10;
	sysctl_lowmem_reserve_ratio[0] = 256;
	sysctl_lowmem_reserve_ratio[1] = 32;
	sysctl_lowmem_reserve_ratio[2] = 0;
	zonelists_build_all();
}

struct zone *zone_at(unsigned int i) { return &contig_page_data.node_zones[i]; }

class Watermarks : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

TEST_F(Watermarks, LowmemReserves)
{
	set_zones(3000, 200000, 0);
	lowmem_reserve_update();
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[0], 0);
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[1], 781);
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[2], 781);
	for (unsigned int j = 0; j < MAX_NR_ZONES; j++)
		EXPECT_EQ(zone_at(ZONE_NORMAL)->lowmem_reserve[j], 0);
	// A ratio below 1 gives the zone below no reserve.
	sysctl_lowmem_reserve_ratio[0] = 0;
	lowmem_reserve_update();
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[1], 0);
	// Movable pages count for both lower zones.
	set_zones(3000, 200000, 64000);
	lowmem_reserve_update();
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[2], 264000 / 256);
	EXPECT_EQ(zone_at(ZONE_NORMAL)->lowmem_reserve[2], 64000 / 32);
}

TEST_F(Watermarks, ComputedMarksAndTotalReserve)
{
	set_zones(3000, 200000, 1000);
	zone_watermarks_update();
	struct row {
		unsigned int zone;
		unsigned long min, low, high, promo;
	};
	// pages_min 256 shared by managed pages; distance max(share / 4, managed / 1000).
	const row rows[] = {
		{ ZONE_DMA, 3, 6, 9, 12 },
		{ ZONE_NORMAL, 252, 452, 652, 852 },
		{ ZONE_MOVABLE, 32, 33, 34, 35 },
	};
	for (const row &r : rows) {
		const struct zone *z = zone_at(r.zone);
		EXPECT_EQ(z->watermark[WMARK_MIN], r.min) << r.zone;
		EXPECT_EQ(z->watermark[WMARK_LOW], r.low) << r.zone;
		EXPECT_EQ(z->watermark[WMARK_HIGH], r.high) << r.zone;
		EXPECT_EQ(z->watermark[WMARK_PROMO], r.promo) << r.zone;
	}
	lowmem_reserve_update();
	// DMA: max(reserves) 786 + high 9; Normal: 31 + 652; Movable: 34.
	EXPECT_EQ(totalreserve_pages, (201000UL / 256 + 9) + (1000UL / 32 + 652) + 34);
	// Shares are computed in 64 bits: a large min_free_kbytes does not overflow.
	set_zones(0, 220000, 0);
	min_free_kbytes = 262144;
	zone_watermarks_update();
	EXPECT_EQ(zone_at(ZONE_NORMAL)->watermark[WMARK_MIN], 65536u);
	// No low memory at all: every share is 0.
	set_zones(0, 0, 5000);
	zone_watermarks_update();
	EXPECT_EQ(zone_at(ZONE_MOVABLE)->watermark[WMARK_MIN], 32u);
}

TEST_F(Watermarks, MinFreeKbytes)
{
	set_zones(3000, 200000, 0);
	min_free_kbytes_compute();
	EXPECT_EQ(min_free_kbytes, 3604); // sqrt(203,000 pages * 4 KiB * 16)
	set_zones(100, 100, 0);
	min_free_kbytes_compute();
	EXPECT_EQ(min_free_kbytes, 128);
	set_zones(3000, 200000, 0);
	user_min_free_kbytes = 5000;
	min_free_kbytes = 5000;
	min_free_kbytes_compute();
	EXPECT_EQ(min_free_kbytes, 5000);
	EXPECT_EQ(log_count("min_free_kbytes is not updated to 3604 because user defined value 5000 is preferred"), 1u);
}

TEST_F(Watermarks, ZonelistAndMobilityGrouping)
{
	set_zones(3000, 200000, 0);
	const struct zone_ref *zl = contig_page_data.zonelist;
	EXPECT_EQ(zl[0].zone, zone_at(ZONE_NORMAL));
	EXPECT_EQ(zl[1].zone, zone_at(ZONE_DMA));
	EXPECT_EQ(zl[2].zone, nullptr);
	EXPECT_EQ(zonelist_next_eligible(zl, ZONE_DMA), &zl[1]);
	EXPECT_EQ(zonelist_next_eligible(zl, ZONE_MOVABLE), &zl[0]);
	EXPECT_FALSE(page_group_by_mobility_disabled);
	EXPECT_EQ(log_count("Built 1 zonelists, mobility grouping on.  Total pages: 203000"), 1u);

	shim_printk_clear();
	set_zones(1000, 3095, 0);
	EXPECT_TRUE(page_group_by_mobility_disabled);
	EXPECT_EQ(log_count("Built 1 zonelists, mobility grouping off.  Total pages: 4095"), 1u);
	// A rebuild with more pages turns it back on.
	atomic_long_set(&zone_at(ZONE_NORMAL)->managed, 3096);
	zonelists_build_all();
	EXPECT_FALSE(page_group_by_mobility_disabled);
	EXPECT_EQ(nr_free_buffer_pages(), 4096u);
	EXPECT_TRUE(zone_dma_has_managed());
}

TEST_F(Watermarks, ManagedCountChangesRecomputeReserves)
{
	set_zones(3000, 0, 0);
	lowmem_reserve_update();
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[1], 0);
	struct page_frame page = {};
	page_zone_set(&page, ZONE_NORMAL);
	long before = atomic_long_read(&_totalram_pages);
	adjust_managed_page_count(&page, 2560);
	EXPECT_EQ(zone_managed_pages(zone_at(ZONE_NORMAL)), 2560u);
	EXPECT_EQ(atomic_long_read(&_totalram_pages), before + 2560);
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[1], 10);
}

const struct page_alloc_sysctl *control(const char *name)
{
	for (const struct page_alloc_sysctl &c : page_alloc_sysctl_table)
		if (std::string(c.name) == name)
			return &c;
	return nullptr;
}

TEST_F(Watermarks, TuningControls)
{
	set_zones(3000, 200000, 0);
	struct row {
		const char *name;
		int value, ret, stored;
	};
	const row rows[] = {
		{ "percpu_pagelist_high_fraction", 5, -EINVAL, 0 },
		{ "percpu_pagelist_high_fraction", 8, 0, 8 },
		{ "percpu_pagelist_high_fraction", 0, 0, 0 },
		{ "percpu_pagelist_high_fraction", -1, -EINVAL, 0 },
		{ "watermark_scale_factor", 0, -EINVAL, 10 },
		{ "watermark_scale_factor", 3001, -EINVAL, 10 },
		{ "watermark_scale_factor", 3000, 0, 3000 },
		{ "defrag_mode", 2, -EINVAL, 0 },
		{ "defrag_mode", 1, 0, 1 },
		{ "watermark_boost_factor", -1, -EINVAL, 15000 },
		{ "min_free_kbytes", -1, -EINVAL, 1024 },
		{ "min_free_kbytes", 4096, 0, 4096 },
	};
	for (const row &r : rows) {
		const struct page_alloc_sysctl *c = control(r.name);
		ASSERT_NE(c, nullptr) << r.name;
		EXPECT_EQ(c->mode, 0644);
		EXPECT_EQ(c->write(&r.value), r.ret) << r.name << " " << r.value;
		EXPECT_EQ(*c->data, r.stored) << r.name << " " << r.value;
	}
	EXPECT_EQ(user_min_free_kbytes, 4096);
	// The scale factor write recomputed the marks: distance 200,000 * 3,000 / 10,000.
	EXPECT_EQ(zone_at(ZONE_NORMAL)->watermark[WMARK_LOW],
		  zone_at(ZONE_NORMAL)->watermark[WMARK_MIN] + 60000);

	const struct page_alloc_sysctl *ratio = control("lowmem_reserve_ratio");
	ASSERT_NE(ratio, nullptr);
	EXPECT_EQ(ratio->count, 3);
	const int values[] = { -5, 32, 0 };
	EXPECT_EQ(ratio->write(values), 0);
	EXPECT_EQ(sysctl_lowmem_reserve_ratio[0], 0);
	EXPECT_EQ(zone_at(ZONE_DMA)->lowmem_reserve[1], 0);
	watermark_scale_factor = 10;
	defrag_mode = 0;
}

} // namespace
