// Kernel virtual areas on the host: the lowest-fit search against a brute-force search, the
// aligned-window rows, clipping, merging, lazy limits, argument checks, group reservation and
// the vm_map_ram block arithmetic.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core_shim.h"
#include "format_shim.h"
#include "../arch/x86/kmap_shim.h"
#include "shim.h"
#include "vmalloc_internal.h"
#include <asm/pgtable.h>
#include <zantor/err.h>
#include <zantor/shrinker.h>
#include <zantor/notifier.h>
#include <zantor/seq_file.h>
#include <zantor/sprintf.h>
#include <zantor/errno.h>

// Page-table writes of vm_map_ram and removals: recorded only.
static unsigned long map_calls, unmap_calls;
int kernel_map_pages_noflush(unsigned long, unsigned long, u32, struct page_frame **)
{
	map_calls++;
	return 0;
}
void kernel_unmap_noflush(unsigned long, unsigned long) { unmap_calls++; }


namespace {

constexpr unsigned long HIGH_MEMORY = 0xE0000000;
constexpr unsigned long RANGE_START = HIGH_MEMORY + 0x800000;
constexpr unsigned long RANGE_END = 0xFF3FE000;

struct range {
	unsigned long start, end;
	bool operator==(const range &o) const { return start == o.start && end == o.end; }
};

std::vector<range> free_ranges()
{
	std::vector<range> out;
	struct vmap_area *va;
	list_for_each_entry(va, &free_vmap_area_list, list)
		out.push_back({va->va_start, va->va_end});
	return out;
}

// Checks the free tree's maxima against their subtrees; returns the subtree maximum.
unsigned long check_max(struct rb_tree_node *n)
{
	if (!n)
		return 0;
	struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
	unsigned long m = vmap_area_size(va);
	m = std::max(m, check_max(n->left));
	m = std::max(m, check_max(n->right));
	EXPECT_EQ(va->max_free_below, m) << std::hex << va->va_start;
	return m;
}

void check_free_invariants()
{
	auto ranges = free_ranges();
	for (size_t i = 1; i < ranges.size(); i++)
		EXPECT_LT(ranges[i - 1].end, ranges[i].start) << "free areas overlap or touch";
	check_max(free_vmap_area_root.rb_node);
}

class VmallocTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_set_cpu_masks(0x1, 0x1, 0x1, 1);
		shim_set_cpu(0);
		high_memory = (void *)HIGH_MEMORY;
		vmap_state_reset();
		vmap_blocks_init();
		vmap_trees_init();
		map_calls = unmap_calls = 0;
	}
	void TearDown() override
	{
		shim_reset_cpus();
		vmap_state_reset();
	}

	// Replaces the free space with the given ranges, inserted in this order (shapes the tree).
	static void free_space_set(const std::vector<range> &ranges)
	{
		while (!list_empty(&free_vmap_area_list)) {
			struct vmap_area *va = list_first_entry(&free_vmap_area_list, struct vmap_area, list);
			ASSERT_EQ(vmap_area_clip(va, va->va_start, vmap_area_size(va)), 0);
		}
		for (const range &r : ranges) {
			auto *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
			va->va_start = r.start;
			va->va_end = r.end;
			vmap_area_insert_free(va);
		}
	}

	static unsigned long take(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
	{
		spin_lock(&free_vmap_area_lock);
		unsigned long addr = vmap_free_space_take(size, align, vstart, vend);
		spin_unlock(&free_vmap_area_lock);
		return addr;
	}
};

// The lowest start in [vstart, vend) where size bytes at the alignment fit in one free area.
unsigned long brute_lowest(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
{
	for (const range &r : free_ranges()) {
		unsigned long s = std::max(r.start, vstart);
		s = (s + align - 1) & ~(align - 1);
		if (s < vstart || s + size < s)
			continue;
		if (s + size <= r.end)
			return s + size <= vend ? s : (unsigned long)-ERANGE;
	}
	return (unsigned long)-ENOENT;
}

TEST_F(VmallocTest, StartupFreeSpaceRunsAroundEarlyAreas)
{
	vmap_state_reset();
	static struct vm_struct a{}, b{};
	a.addr = (void *)RANGE_START;
	a.size = 0x4000;
	b.addr = (void *)(RANGE_START + 0x10000);
	b.size = 0x2000;
	vm_area_early_add(&a);
	vm_area_early_add(&b);
	vmap_trees_init();
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, RANGE_START},
						     {RANGE_START + 0x4000, RANGE_START + 0x10000},
						     {RANGE_START + 0x12000, 0xFFFFFFFF}}));
	EXPECT_EQ(vmalloc_area_lookup((void *)(RANGE_START + 0x11000)), &b);
	check_free_invariants();
}

TEST_F(VmallocTest, LowestFitMatchesBruteForce)
{
	for (unsigned seed = 1; seed <= 6; seed++) {
		SetUp();
		std::mt19937 rng(seed);
		std::vector<struct vmap_area *> busy;
		// A fragmented window: many small reservations, about half of them freed again.
		for (int i = 0; i < 400; i++) {
			unsigned long pages = 1 + rng() % 16;
			struct vmap_area *va = alloc_vmap_area(pages << 12, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0,
							       nullptr);
			ASSERT_FALSE(IS_ERR(va));
			busy.push_back(va);
		}
		for (struct vmap_area *va : busy)
			if (rng() % 2)
				vmap_area_free_now(va);
		check_free_invariants();
		for (int i = 0; i < 300; i++) {
			unsigned long size = (1 + rng() % 24) << 12;
			unsigned long vstart = RANGE_START + ((rng() % 256) << 12);
			unsigned long vend = (rng() % 4) ? RANGE_END : vstart + ((64 + rng() % 512) << 12);
			unsigned long want = brute_lowest(size, 4096, vstart, vend);
			unsigned long got = take(size, 4096, vstart, vend);
			ASSERT_EQ(got, want) << "seed " << seed << " request " << i;
			check_free_invariants();
		}
	}
}

TEST_F(VmallocTest, AlignedWindowRows)
{
	// A window exactly the size of the request, aligned above 4 KiB: found.
	free_space_set({{0x100000, 0x110000}, {0x400000, 0x800000}});
	EXPECT_EQ(take(0x10000, 0x10000, 0x100000, 0x110000), 0x100000UL);

	// The quirk: an aligned 64 KiB area in a subtree whose maximum is below size + align - 1 is
	// passed over for a higher area, though it would fit.
	free_space_set({{0x100000, 0x110000}, {0x200000, 0x201000}, {0x300000, 0x800000}});
	ASSERT_EQ(brute_lowest(0x10000, 0x10000, 0x1000, 0xFFFFF000), 0x100000UL);
	EXPECT_EQ(take(0x10000, 0x10000, 0x1000, 0xFFFFF000), 0x300000UL);
	check_free_invariants();
}

TEST_F(VmallocTest, ClipCases)
{
	struct row {
		const char *name;
		unsigned long size, vstart;
		std::vector<range> left;
	} rows[] = {
		{"whole", 0x100000, 0x100000, {}},
		{"left edge", 0x1000, 0x100000, {{0x101000, 0x200000}}},
		{"right edge", 0x1000, 0x1FF000, {{0x100000, 0x1FF000}}},
		{"no edge", 0x1000, 0x150000, {{0x100000, 0x150000}, {0x151000, 0x200000}}},
	};
	for (const row &r : rows) {
		free_space_set({{0x100000, 0x200000}});
		EXPECT_EQ(take(r.size, 4096, r.vstart, 0x200000), r.vstart) << r.name;
		EXPECT_EQ(free_ranges(), r.left) << r.name;
		check_free_invariants();
	}
}

TEST_F(VmallocTest, MergeOnFreeJoinsBothNeighbours)
{
	free_space_set({{0x100000, 0x140000}, {0x150000, 0x200000}, {0x300000, 0x400000}});
	auto *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
	va->va_start = 0x140000;
	va->va_end = 0x150000;
	spin_lock(&free_vmap_area_lock);
	struct vmap_area *merged = vmap_free_area_merge(va);
	spin_unlock(&free_vmap_area_lock);
	ASSERT_NE(merged, nullptr);
	EXPECT_EQ(merged->va_start, 0x100000UL);
	EXPECT_EQ(merged->va_end, 0x200000UL);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{0x100000, 0x200000}, {0x300000, 0x400000}}));
	check_free_invariants();

	// An overlapping range is reported and dropped.
	auto *bad = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL);
	bad->va_start = 0x1F0000;
	bad->va_end = 0x210000;
	shim_warnings_clear();
	spin_lock(&free_vmap_area_lock);
	EXPECT_EQ(vmap_free_area_merge(bad), nullptr);
	spin_unlock(&free_vmap_area_lock);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "vmalloc bug: 0x1f0000-0x210000 overlaps with 0x100000-0x200000\n");
	EXPECT_EQ(free_ranges().size(), 2u);
}

TEST_F(VmallocTest, LazyLimitFollowsOnlineCpus)
{
	struct {
		unsigned long online;
		unsigned long limit;
	} rows[] = {{0x1, 8192}, {0x3, 16384}, {0x7, 16384}, {0xF, 24576}, {0x7F, 24576}, {0xFF, 32768}};
	for (auto &r : rows) {
		shim_set_cpu_masks(0xFF, 0xFF, r.online, 8);
		EXPECT_EQ(lazy_page_limit(), r.limit) << r.online;
	}
}

TEST_F(VmallocTest, DrainQueuedOnlyPastTheLimit)
{
	// Lazy areas summing exactly to the limit (8,192 pages with one CPU) queue nothing.
	struct vmap_area *a = alloc_vmap_area(8000UL << 12, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr);
	struct vmap_area *b = alloc_vmap_area(192UL << 12, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr);
	struct vmap_area *c = alloc_vmap_area(1UL << 12, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr);
	ASSERT_FALSE(IS_ERR(a) || IS_ERR(b) || IS_ERR(c));
	for (struct vmap_area *va : {a, b}) {
		vmap_area_unlink_busy(va);
		free_vmap_area_noflush(va);
	}
	EXPECT_EQ(vmap_lazy_pages(), 8192UL);
	EXPECT_FALSE(vmap_drain_queued());
	vmap_area_unlink_busy(c);
	free_vmap_area_noflush(c);
	EXPECT_TRUE(vmap_drain_queued());

	// The purge returns everything to one free area above the start.
	mutex_lock(&vmap_purge_lock);
	EXPECT_TRUE(purge_vmap_area_lazy(0xFFFFFFFF, 0, false));
	EXPECT_FALSE(purge_vmap_area_lazy(0xFFFFFFFF, 0, false));
	mutex_unlock(&vmap_purge_lock);
	EXPECT_EQ(vmap_lazy_pages(), 0UL);
	EXPECT_FALSE(vmap_drain_queued());
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, 0xFFFFFFFF}}));
}

TEST_F(VmallocTest, InvalidArguments)
{
	struct {
		unsigned long size, align;
	} rows[] = {{0, 4096}, {4097, 4096}, {4096, 3}, {4096, 0}};
	for (auto &r : rows) {
		struct vmap_area *va = alloc_vmap_area(r.size, r.align, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr);
		EXPECT_EQ(PTR_ERR(va), -EINVAL) << r.size << " " << r.align;
	}
	vmap_state_reset();
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr)), -EBUSY);
}

static int notifier_calls;
static int free_some(struct notifier_entry *, unsigned long, void *data)
{
	notifier_calls++;
	*(unsigned long *)data += notifier_calls == 1 ? 4096 : 0;
	return 0;
}

TEST_F(VmallocTest, FullWindowFailsAfterPurgeAndNotifierRounds)
{
	struct vmap_area *va = alloc_vmap_area(0x10000, 4096, 0x100000, 0x110000, -1, GFP_KERNEL, 0, nullptr);
	ASSERT_FALSE(IS_ERR(va));
	static struct notifier_entry nb = {free_some, nullptr, 0};
	ASSERT_EQ(register_vmap_purge_notifier(&nb), 0);
	notifier_calls = 0;
	shim_printk_clear();
	// A notifier that freed something buys one more purge round; the next round fails.
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(0x1000, 4096, 0x100000, 0x110000, -1, GFP_KERNEL, 0, nullptr)), -EBUSY);
	EXPECT_EQ(notifier_calls, 2);
	EXPECT_NE(shim_printk_text().find("vmalloc_node_range for size 4096 failed: Address range restricted to "
					  "0x100000 - 0x110000"),
		  std::string::npos);
	shim_printk_clear();
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(0x1000, 4096, 0x100000, 0x110000, -1, GFP_KERNEL | __GFP_NOWARN, 0,
					  nullptr)),
		  -EBUSY);
	EXPECT_EQ(shim_printk_text().find("vmalloc_node_range"), std::string::npos);
	EXPECT_EQ(unregister_vmap_purge_notifier(&nb), 0);
}

TEST_F(VmallocTest, GroupReservationOneGroupAtTheTop)
{
	unsigned long offsets[] = {0};
	size_t sizes[] = {0x40000};
	struct vm_struct **vms = vm_area_reserve_group(offsets, sizes, 1, 0x40000);
	ASSERT_NE(vms, nullptr);
	// The window ends at the range end rounded down to the alignment.
	EXPECT_EQ((unsigned long)vms[0]->addr, (RANGE_END & ~0x3FFFFUL) - 0x40000);
	EXPECT_EQ(vms[0]->size, 0x40000UL);
	EXPECT_EQ(vms[0]->flags, VM_VMALLOC);
	EXPECT_EQ(vmalloc_area_lookup(vms[0]->addr), vms[0]);
	check_free_invariants();
}

TEST_F(VmallocTest, GroupReservationKeepsDistances)
{
	constexpr unsigned long D = 0x1000000;
	// Something busy just below the window's end makes the search step down past it.
	constexpr unsigned long WINDOW_END = RANGE_END & ~0x1FFFFUL;
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(0x10000, 4096, WINDOW_END - 0x10000, WINDOW_END, -1, GFP_KERNEL, 0, nullptr)));
	unsigned long offsets[] = {0, D};
	size_t sizes[] = {0x20000, 0x20000};
	struct vm_struct **vms = vm_area_reserve_group(offsets, sizes, 2, 0x20000);
	ASSERT_NE(vms, nullptr);
	unsigned long a0 = (unsigned long)vms[0]->addr, a1 = (unsigned long)vms[1]->addr;
	EXPECT_EQ(a1 - a0, D);
	EXPECT_EQ(a0 % 0x20000, 0UL);
	EXPECT_EQ(a1, WINDOW_END - 0x40000);
	check_free_invariants();

	// A group larger than the window is refused with a warning.
	unsigned long far[] = {0, 0x40000000};
	EXPECT_EQ(vm_area_reserve_group(far, sizes, 2, 0x20000), nullptr);
}

TEST_F(VmallocTest, MapRamBlockArithmetic)
{
	static struct page_frame *pages[64];
	// 3 pages take 4 of a new block, so the next request starts 4 pages further.
	unsigned long a = (unsigned long)vm_map_ram(pages, 3, -1);
	ASSERT_NE(a, 0UL);
	EXPECT_EQ(a % VMAP_BLOCK_SIZE, 0UL);
	unsigned long b = (unsigned long)vm_map_ram(pages, 32, -1);
	EXPECT_EQ(b, a + 4 * 4096);
	unsigned long c = (unsigned long)vm_map_ram(pages, 1, -1);
	EXPECT_EQ(c, b + 32 * 4096);
	struct vmap_area *block = vmap_area_lookup(a);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block->flags, VMAP_RAM_AREA | VMAP_BLOCK_AREA);
	EXPECT_EQ(vmap_area_size(block), VMAP_BLOCK_SIZE);

	// 33 pages take an area of their own.
	unsigned long d = (unsigned long)vm_map_ram(pages, 33, -1);
	struct vmap_area *own = vmap_area_lookup(d);
	ASSERT_NE(own, nullptr);
	EXPECT_EQ(own->va_start, d);
	EXPECT_EQ(vmap_area_size(own), 33UL * 4096);
	EXPECT_EQ(own->flags, VMAP_RAM_AREA);
	vm_unmap_ram((void *)d, 33);
	EXPECT_EQ(vmap_area_lookup(d), nullptr);

	// Released pages are not reused before the block retires.
	vm_unmap_ram((void *)a, 3);
	EXPECT_EQ((unsigned long)vm_map_ram(pages, 1, -1), c + 4096);
}

TEST_F(VmallocTest, MapRamBlockReleasedWhenWhollyReleased)
{
	static struct page_frame *pages[32];
	std::vector<unsigned long> addrs;
	for (int i = 0; i < 8; i++)
		addrs.push_back((unsigned long)vm_map_ram(pages, 32, -1));
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(addrs[i], addrs[0] + i * 32 * 4096UL);
	for (unsigned long a : addrs)
		vm_unmap_ram((void *)a, 32);
	// The block's area went to lazy freeing.
	EXPECT_EQ(vmap_area_lookup(addrs[0]), nullptr);
	EXPECT_EQ(vmap_lazy_pages(), 256UL);
}

TEST_F(VmallocTest, FragmentedBlocksRetiredByReclaim)
{
	static struct page_frame *pages[4];
	unsigned long a = (unsigned long)vm_map_ram(pages, 4, -1);
	vm_unmap_ram((void *)a, 4);
	EXPECT_NE(vmap_area_lookup(a), nullptr);
	vmap_reclaim_and_purge();
	EXPECT_EQ(vmap_area_lookup(a), nullptr);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, 0xFFFFFFFF}}));
}

TEST_F(VmallocTest, VmallocinfoLines)
{
	static struct vm_struct vm_alloc{}, vm_io{}, vm_building{};
	vm_alloc.flags = VM_VMALLOC | VM_USER;
	vm_alloc.nr_pages = 2;
	vm_io.flags = VM_IOREMAP;
	vm_io.phys_addr = 0xFED00000;
	vm_building.flags = VM_VMALLOC | VM_NOT_READY;
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(3 * 4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, &vm_alloc)));
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(2 * 4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, &vm_io)));
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(2 * 4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, &vm_building)));
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(4 * 4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, VMAP_RAM_AREA,
					    nullptr)));
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr)));
	struct vmap_area *lazy = alloc_vmap_area(5 * 4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr);
	vmap_area_unlink_busy(lazy);
	free_vmap_area_noflush(lazy);

	shim_seq_file_reset(4096);
	EXPECT_EQ(vmallocinfo_show(nullptr, nullptr), 0);
	std::string text = shim_seq_file_text();
	std::vector<std::string> tails;
	for (size_t pos = 0; pos < text.size();) {
		size_t nl = text.find('\n', pos);
		std::string line = text.substr(pos, nl - pos);
		// Everything after the two addresses.
		tails.push_back(line.substr(line.find(' ')));
		pos = nl + 1;
	}
	// Busy areas in address order (the one being built and the bare one are not listed), then
	// the lazy ones.
	EXPECT_EQ(tails, (std::vector<std::string>{"   12288 pages=2 vmalloc user", "    8192 phys=0xfed00000 ioremap",
						   "   16384 vm_map_ram", "   20480 unpurged vm_area"}));
}

TEST_F(VmallocTest, ReserveAddsGuardAndAlignsIoRemaps)
{
	struct {
		unsigned long size, flags, reserved, align;
	} rows[] = {
		{1, 0, 2 * 4096, 4096},
		{0x3000, VM_NO_GUARD_PAGE, 0x3000, 4096},
		{0x3000, VM_IOREMAP, 0x4000, 0x4000},
		{0x500000, VM_IOREMAP, 0x501000, 0x400000},
	};
	for (auto &r : rows) {
		struct vm_struct *vm = vm_area_reserve(r.size, 1, 12, r.flags, RANGE_START + 0x1000, RANGE_END, -1,
						       GFP_KERNEL, nullptr);
		ASSERT_NE(vm, nullptr) << r.size;
		EXPECT_EQ(vm->size, r.reserved) << r.size;
		EXPECT_EQ((unsigned long)vm->addr % r.align, 0UL) << r.size;
		EXPECT_EQ(vm->asked_size, r.size);
		EXPECT_EQ(vm_area_remove(vm->addr), vm);
	}
	EXPECT_EQ(vm_area_reserve(0, 1, 12, 0, RANGE_START, RANGE_END, -1, GFP_KERNEL, nullptr), nullptr);
}

TEST_F(VmallocTest, DescribeObject)
{
	struct vm_struct *vm = vm_area_reserve(2 * 4096, 1, 12, VM_VMALLOC, 0x40000000, 0x50000000, -1, GFP_KERNEL,
					       nullptr);
	ASSERT_NE(vm, nullptr);
	ASSERT_FALSE(IS_ERR(alloc_vmap_area(4096, 4096, 0x50000000, 0x60000000, -1, GFP_KERNEL, VMAP_RAM_AREA, nullptr)));
	shim_printk_clear();
	// The address is rounded up to a page first.
	EXPECT_TRUE(vmalloc_describe_object((char *)vm->addr + 4095));
	EXPECT_NE(shim_printk_text().find(" 2-page vmalloc region starting at 0x40000000 allocated at "),
		  std::string::npos);
	EXPECT_FALSE(vmalloc_describe_object((void *)0x50000000));  // no record
	EXPECT_FALSE(vmalloc_describe_object((void *)0x60000000));  // nothing there
	// A held busy lock is only tried.
	spin_lock(&vmap_node0.busy_lock);
	EXPECT_FALSE(vmalloc_describe_object(vm->addr));
	spin_unlock(&vmap_node0.busy_lock);
}

TEST_F(VmallocTest, PurgeFlushesOnceAndAliasesFlushBlockRanges)
{
	// Nothing lazy: no flush.
	shim_tlb_clear();
	mutex_lock(&vmap_purge_lock);
	EXPECT_FALSE(purge_vmap_area_lazy(0xFFFFFFFF, 0, false));
	mutex_unlock(&vmap_purge_lock);
	EXPECT_EQ(shim_tlb_range_flushes(), 0u);

	// Two lazy areas: one flush for both.
	for (int i = 0; i < 2; i++) {
		struct vmap_area *va = alloc_vmap_area(4096, 4096, RANGE_START, RANGE_END, -1, GFP_KERNEL, 0, nullptr);
		vmap_area_unlink_busy(va);
		free_vmap_area_noflush(va);
	}
	vm_unmap_aliases();
	EXPECT_EQ(shim_tlb_range_flushes(), 1u);

	// A released block page awaits its flush even with nothing lazy.
	static struct page_frame *pages[2];
	void *a = vm_map_ram(pages, 2, -1);
	vm_unmap_ram(a, 2);
	shim_tlb_clear();
	vm_unmap_aliases();
	EXPECT_EQ(shim_tlb_range_flushes(), 1u);
	vm_unmap_aliases();
	EXPECT_EQ(shim_tlb_range_flushes(), 1u);
}

} // namespace

// Until reclaim runs shrinkers, a made shrinker is zeroed but for its defaults and its name, and
// registering it only marks it live.
TEST(Shrinker, AllocRegisterFree)
{
	struct shrinker *s = shrinker_alloc(SHRINKER_NOT_SLAB, "vmap-node-%d", 0);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s->name, "vmap-node-0");
	EXPECT_EQ(s->seek_cost, SHRINKER_DEFAULT_SEEKS);
	EXPECT_EQ(s->flags, SHRINKER_NOT_SLAB | SHRINKER_DYNAMIC);
	EXPECT_EQ(s->count_fn, nullptr);
	shrinker_register(s);
	EXPECT_EQ(s->flags & SHRINKER_LIVE, SHRINKER_LIVE);
	shrinker_free(s);
	shrinker_free(nullptr);
}
