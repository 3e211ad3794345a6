// Start-up self-check of the memory code in the freestanding build (test image only): firmware
// map clean-up, zone layouts, the zone table and the watermark test, on local records only, so
// that the node and the boot-time lists in use are never touched.
#include <asm/e820.h>
#include <zantor/mmzone.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>
#include <zantor/string.h>

namespace {

void report(bool ok, const char *name, const char *why)
{
	if (ok)
		_printk("ok - mm: %s\n", name);
	else
		_printk("not ok - mm: %s: %s\n", name, why);
}

struct e820_map_table selftest_table;

void e820_selftest(void)
{
	constexpr u64 M = 0x100000;
	const struct e820_entry in[] = {
		{ 9 * M, 7 * M, 1 }, { 0, 16 * M, 1 }, { 8 * M, 1 * M, 2 }, { 0x100000000ULL, 0x40000000, 1 },
	};
	const struct e820_entry out[] = {
		{ 0, 8 * M, 1 }, { 8 * M, 1 * M, 2 }, { 9 * M, 7 * M, 1 }, { 0x100000000ULL, 0x40000000, 1 },
	};
	selftest_table.nr_entries = ARRAY_SIZE(in);
	memcpy(selftest_table.entries, in, sizeof(in));
	bool ok = e820_table_sanitize(&selftest_table) == 0 && selftest_table.nr_entries == ARRAY_SIZE(out) &&
		  !memcmp(selftest_table.entries, out, sizeof(out));
	report(ok, "e820 sanitize", "overlapping and unsorted entries");
}

void zone_selftest(void)
{
	struct zone_layout l;
	zone_layout_compute(0x36800, 0, 0x10000, &l);
	bool ok = l.end_pfn[ZONE_DMA] == 4096 && l.start_pfn[ZONE_MOVABLE] == 0x26800 &&
		  l.end_pfn[ZONE_MOVABLE] == 0x36800 && pageblock_bitmap_words(4096, 0x36800 - 4096) == 27;
	report(ok, "zone layout", "4G with movablecore=256M");

	ok = gfp_zone(GFP_KERNEL) == ZONE_NORMAL && gfp_zone(GFP_HIGHUSER_MOVABLE) == ZONE_MOVABLE &&
	     gfp_zone(GFP_DMA) == ZONE_DMA && gfp_zone(__GFP_DMA32) == ZONE_NORMAL;
	report(ok, "zone table", "highest zones of requests");

	static struct zone z;
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++)
		for (unsigned int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&z.free_lists[o].free_list[t]);
	z.free_highatomic = 40;
	ok = zone_watermark_test(&z, 0, 1000, ZONE_NORMAL, 0, 1050) &&
	     !zone_watermark_test(&z, 0, 1000, ZONE_NORMAL, 0, 1040) &&
	     zone_watermark_test(&z, 0, 1000, ZONE_NORMAL, AM_MIN_RESERVE, 1040) &&
	     !zone_watermark_test(&z, 3, 0, ZONE_NORMAL, AM_MIN_RESERVE, 100000);
	report(ok, "watermark test", "order-0 marks and an empty order 3");
}

} // namespace

ZANTOR_SELFTEST(e820_selftest);
ZANTOR_SELFTEST(zone_selftest);
