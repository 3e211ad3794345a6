// The per-CPU allocator over a chunk in host memory: the hint update rule, hints against a
// brute-force scan of the map, the fit walk where it passes over fitting runs, request checks,
// atomic failures and the warning budget, zeroed copies, and the first-chunk layout dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zantor/cpumask.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>

#include "percpu_internal.h"
#include "shim/core_shim.h"
#include "shim/shim.h"

// What the linker script and the per-CPU set-up give the kernel image.
extern "C" {
char __per_cpu_start[4096];
}
unsigned long __per_cpu_offset[NR_CPUS];

namespace {

// The log without level prefixes.
std::string log_text()
{
	std::string out;
	const std::string &raw = shim_printk_text();
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001') {
			i++;
			continue;
		}
		out += raw[i];
	}
	return out;
}

size_t count_of(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
		n++;
	return n;
}

class PercpuAlloc : public ::testing::Test {
protected:
	std::vector<list_head> lists;
	char *units = nullptr;
	percpu_chunk *chunk = nullptr;

	// One chunk of pages per unit for ncpus CPUs, populated up to populated_pages (all if -1),
	// installed as the first chunk.
	void build(int pages, unsigned int ncpus, int populated_pages = -1)
	{
		shim_reset();
		shim_printk_clear();
		shim_reset_cpus();
		shim_set_cpu_masks((1UL << ncpus) - 1, (1UL << ncpus) - 1, 1, ncpus);
		percpu_state_reset();
		percpu_unit_pages = pages;
		percpu_unit_size = (size_t)pages * 4096;
		percpu_nr_units = (int)ncpus;
		percpu_slots_init((int)percpu_unit_size);
		lists.assign((size_t)percpu_nr_slots, list_head{});
		for (list_head &l : lists)
			INIT_LIST_HEAD(&l);
		percpu_slots_lists = lists.data();

		units = (char *)std::aligned_alloc(4096, percpu_unit_size * ncpus);
		std::memset(units, 0xAA, percpu_unit_size * ncpus);
		for (unsigned int cpu = 0; cpu < ncpus; cpu++) {
			percpu_unit_offsets[cpu] = cpu * percpu_unit_size;
			__per_cpu_offset[cpu] = (unsigned long)units + percpu_unit_offsets[cpu] - (unsigned long)__per_cpu_start;
		}
		percpu_base_addr = units;

		chunk = percpu_chunk_alloc(GFP_KERNEL);
		ASSERT_NE(chunk, nullptr);
		chunk->base_addr = units;
		chunk->fixed = true;
		percpu_chunk_mark_populated(chunk, 0, populated_pages < 0 ? pages : populated_pages);
		percpu_first_chunk = chunk;
		percpu_chunk_relocate(chunk, -1);
	}

	void TearDown() override
	{
		if (chunk)
			percpu_chunk_free(chunk);
		std::free(units);
		percpu_state_reset();
		shim_reset_cpus();
	}

	bool used(int bit) const
	{
		return chunk->used_bits[bit / 32] >> (bit % 32) & 1;
	}

	void rebuild(int pages, unsigned int ncpus)
	{
		if (chunk)
			percpu_chunk_free(chunk);
		std::free(units);
		chunk = nullptr;
		units = nullptr;
		build(pages, ncpus);
	}

	void random_ops(unsigned int seed);

	// Marks [start, end) used as one area.
	void take(int start, int end)
	{
		ASSERT_EQ(percpu_area_alloc(chunk, end - start, 1, start), start * 4);
	}
};

struct hint_state {
	int skip, skip_start, best, best_start, head, tail, lowest;
};

struct hint_row {
	const char *name;
	hint_state before;
	int s, e;
	hint_state after;
};

// Each branch of the update rule, on a 1,024-bit block.
const hint_row hint_rows[] = {
	{ "longer run after best: old best becomes skip", { 0, 0, 10, 20, 0, 0, 20 }, 100, 150,
	  { 10, 20, 50, 100, 0, 0, 20 } },
	{ "longer run after best, best not above skip, before skip: skip dropped",
	  { 10, 500, 10, 40, 0, 0, 40 }, 100, 150, { 0, 500, 50, 100, 0, 0, 40 } },
	{ "longer run after best, best not above skip, after skip: skip kept", { 10, 5, 10, 40, 0, 0, 5 },
	  100, 150, { 10, 5, 50, 100, 0, 0, 5 } },
	{ "longer run before best: skip dropped", { 5, 2, 10, 40, 0, 0, 2 }, 10, 30,
	  { 0, 2, 20, 10, 0, 0, 2 } },
	{ "equal run better aligned: best moves, smaller skip after it dropped",
	  { 4, 300, 16, 33, 0, 0, 33 }, 64, 80, { 0, 300, 16, 64, 0, 0, 33 } },
	{ "equal run at 0 is best aligned", { 0, 0, 16, 40, 0, 0, 40 }, 0, 16, { 0, 0, 16, 0, 16, 0, 0 } },
	{ "equal run worse aligned and further: becomes skip", { 0, 0, 16, 64, 0, 0, 64 }, 97, 113,
	  { 16, 97, 16, 64, 0, 0, 64 } },
	{ "shorter run before best and longer than skip: becomes skip", { 2, 1, 30, 500, 0, 0, 1 }, 100,
	  104, { 4, 100, 30, 500, 0, 0, 1 } },
	{ "shorter run before best as long as skip and further: becomes skip", { 4, 10, 30, 500, 0, 0, 10 },
	  100, 104, { 4, 100, 30, 500, 0, 0, 10 } },
	{ "shorter run before best as long as skip but nearer: no change", { 4, 200, 30, 500, 0, 0, 10 },
	  100, 104, { 4, 200, 30, 500, 0, 0, 10 } },
	{ "shorter run after best: no change", { 0, 0, 30, 10, 0, 0, 10 }, 600, 604, { 0, 0, 30, 10, 0, 0, 10 } },
	{ "run reaching the end sets tail, lowered lowest", { 0, 0, 30, 10, 0, 0, 10 }, 1000, 1024,
	  { 0, 0, 30, 10, 0, 24, 10 } },
	{ "run from 0 sets head and lowest", { 0, 0, 30, 100, 0, 0, 100 }, 0, 8, { 8, 0, 30, 100, 8, 0, 0 } },
};

TEST(PercpuHint, UpdateRule)
{
	for (const hint_row &r : hint_rows) {
		percpu_block_hint h = { r.before.skip, r.before.skip_start, r.before.best, r.before.best_start,
					r.before.head, r.before.tail, r.before.lowest, 1024 };
		percpu_hint_update(&h, r.s, r.e);
		EXPECT_EQ(h.skip_run, r.after.skip) << r.name;
		if (r.after.skip) {
			EXPECT_EQ(h.skip_run_start, r.after.skip_start) << r.name;
		}
		EXPECT_EQ(h.best_run, r.after.best) << r.name;
		EXPECT_EQ(h.best_run_start, r.after.best_start) << r.name;
		EXPECT_EQ(h.head_free, r.after.head) << r.name;
		EXPECT_EQ(h.tail_free, r.after.tail) << r.name;
		EXPECT_EQ(h.lowest_free, r.after.lowest) << r.name;
	}
}

// Largest free run, head and tail of one block, from the bitmap.
struct scan {
	int best, head, tail, first;
};

// Random allocations and frees; after each, every block's hints equal a scan of its bitmap and
// the chunk's best run is at least its largest free run. Seeds 77 and 1 once broke these through
// a promoted skip run and a freed run joining the next block's free head.
TEST_F(PercpuAlloc, HintsAgreeWithBitmapScan)
{
	for (unsigned int seed : { 1234u, 77u, 1u }) {
		rebuild(4, 1);
		random_ops(seed);
	}
}

void PercpuAlloc::random_ops(unsigned int seed)
{
	std::mt19937 rng(seed);
	std::vector<std::pair<int, int>> live;  // offset, bytes

	for (int step = 0; step < 3000; step++) {
		if (live.empty() || rng() % 3) {
			int bits = 1 + (int)(rng() % 512);
			int align = 1 << (rng() % 7);
			int off = percpu_find_fit(chunk, bits, align, false);
			if (off >= 0)
				off = percpu_area_alloc(chunk, bits, align, off);
			if (off >= 0) {
				ASSERT_EQ(off / 4 % align, 0) << "seed " << seed << " step " << step;
				live.push_back({ off, bits * 4 });
			}
		} else {
			size_t i = rng() % live.size();
			ASSERT_EQ(percpu_area_free(chunk, live[i].first), live[i].second) << "seed " << seed << " step " << step;
			live.erase(live.begin() + (long)i);
		}

		int free_bits = 0;
		for (int b = 0; b < 4; b++) {
			scan s = { 0, 0, 0, 1024 };
			int run = 0;
			for (int i = 0; i < 1024; i++) {
				if (used(b * 1024 + i)) {
					run = 0;
					continue;
				}
				free_bits++;
				if (s.first == 1024)
					s.first = i;
				if (++run > s.best)
					s.best = run;
				if (run == i + 1)
					s.head = run;
			}
			s.tail = run;
			const percpu_block_hint &h = chunk->block_hints[b];
			ASSERT_EQ(h.best_run, s.best) << "seed " << seed << " step " << step << " block " << b;
			ASSERT_EQ(h.head_free, s.head) << "seed " << seed << " step " << step << " block " << b;
			ASSERT_EQ(h.tail_free, s.tail) << "seed " << seed << " step " << step << " block " << b;
			ASSERT_LE(h.lowest_free, s.first) << "seed " << seed << " step " << step << " block " << b;
		}
		ASSERT_EQ(chunk->bytes_free, free_bits * 4) << "seed " << seed << " step " << step;
		int run = 0, largest = 0;
		for (int i = 0; i < 4 * 1024; i++) {
			run = used(i) ? 0 : run + 1;
			if (run > largest)
				largest = run;
		}
		// The chunk's best run is an upper bound of its largest free run.
		ASSERT_GE(chunk->chunk_hint.best_run, largest) << "seed " << seed << " step " << step;
	}
	// Areas never overlap: every live area's bits are used, and the counts add up.
	int live_bits = 0;
	for (auto &a : live)
		live_bits += a.second / 4;
	EXPECT_EQ(chunk->bytes_free, (4 * 1024 - live_bits) * 4);
}

TEST_F(PercpuAlloc, FitWalkLeavesBlockWhoseBestRunCannotHoldAlignedRequest)
{
	build(2, 1);
	// Block 0: free [8, 16) (8 bits at an 8-aligned start) and [19, 29) (its best run, 10 bits);
	// the rest used. 8 bits aligned to 8 fit at bit 8, but the walk checks only the best run
	// (5 bits of padding + 8 > 10) and the block's tail, so it goes on to block 1.
	take(0, 8);
	take(16, 19);
	take(29, 1024);
	EXPECT_EQ(chunk->block_hints[0].best_run, 10);
	EXPECT_EQ(chunk->block_hints[0].best_run_start, 19);
	EXPECT_EQ(percpu_find_fit(chunk, 8, 8, false), 1024);
	// A request the best run holds is placed from the block's first free bit.
	EXPECT_EQ(percpu_find_fit(chunk, 8, 1, false), 8);
}

TEST_F(PercpuAlloc, ChunkHintRefusesAtOnce)
{
	build(1, 1);
	take(0, 1);
	take(11, 1024);  // one free run [1, 11)
	EXPECT_EQ(chunk->chunk_hint.best_run, 10);
	EXPECT_EQ(percpu_find_fit(chunk, 10, 2, false), -1);  // aligned start 2 leaves 9
	// A request it holds: the walk names the run's start, the area search aligns it.
	EXPECT_EQ(percpu_find_fit(chunk, 9, 2, false), 1);
}

struct request_row {
	size_t size, align;
	bool ok;
	int bits;
};

TEST_F(PercpuAlloc, RequestSizesAndAlignments)
{
	const request_row rows[] = {
		{ 1, 1, true, 1 }, { 2, 2, true, 1 }, { 3, 1, true, 1 }, { 4, 4, true, 1 }, { 5, 4, true, 2 },
		{ 32768, 4096, true, 8192 }, { 32769, 4, false, 0 }, { 8, 8192, false, 0 }, { 8, 12, false, 0 },
		{ 0, 4, false, 0 },
	};
	for (const request_row &r : rows) {
		build(16, 2);
		int before = chunk->bytes_free;
		void *p = pcpu_alloc_noprof(r.size, r.align, false, GFP_KERNEL);
		EXPECT_EQ(p != nullptr, r.ok) << r.size << "/" << r.align;
		EXPECT_EQ(before - chunk->bytes_free, r.bits * 4) << r.size << "/" << r.align;
		if (!r.ok) {
			ASSERT_EQ(shim_warnings().size(), 1u);
			char want[96];
			std::snprintf(want, sizeof(want), "illegal size (%zu) or align (%zu) for percpu allocation\n",
				      (r.size + 3) & ~(size_t)3, r.align < 4 ? (size_t)4 : r.align);
			EXPECT_EQ(shim_warnings()[0].text, want);
		}
		free_percpu(p);
		EXPECT_EQ(chunk->bytes_free, before);
		percpu_chunk_free(chunk);
		chunk = nullptr;
		std::free(units);
		units = nullptr;
	}
	// No warning when the caller asked for none.
	build(16, 1);
	EXPECT_EQ(pcpu_alloc_noprof(32769, 4, false, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_TRUE(shim_warnings().empty());
}

TEST_F(PercpuAlloc, EveryCopyReadsZero)
{
	build(2, 3);
	auto *p = (u32 *)__alloc_percpu(64, 8);
	ASSERT_NE(p, nullptr);
	for (unsigned int cpu = 0; cpu < 3; cpu++) {
		const u32 *copy = per_cpu_ptr(p, cpu);
		EXPECT_EQ((const char *)copy - units, (long)(cpu * percpu_unit_size) + ((char *)p - __per_cpu_start));
		for (int i = 0; i < 16; i++)
			EXPECT_EQ(copy[i], 0u) << "cpu " << cpu;
	}
	free_percpu(p);
	EXPECT_EQ(chunk->bytes_free, 2 * 4096);
}

TEST_F(PercpuAlloc, AtomicNeverPopulates)
{
	build(2, 1, 1);
	take(0, 1024);  // the populated page is full
	EXPECT_EQ(pcpu_alloc_noprof(4, 4, false, GFP_ATOMIC), nullptr);
	EXPECT_NE(log_text().find("percpu: allocation failed, size=4 align=4 atomic=1, atomic alloc failed, no space left\n"),
		  std::string::npos);
	EXPECT_TRUE(percpu_atomic_alloc_failed);
	EXPECT_EQ(chunk->pages_populated, 1);
	// An atomic request is served from populated pages only.
	EXPECT_EQ(percpu_find_fit(chunk, 4, 1, true), -1);
	EXPECT_EQ(percpu_find_fit(chunk, 4, 1, false), 1024);
}

TEST_F(PercpuAlloc, WarningBudget)
{
	build(8, 1);
	take(0, 1);  // a whole unit no longer fits the chunk
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(pcpu_alloc_noprof(32768, 4, false, GFP_KERNEL), nullptr);
	std::string text = log_text();
	EXPECT_EQ(count_of(text, "percpu: allocation failed, size=32768 align=4 atomic=0, failed to allocate new chunk\n"),
		  10u);
	EXPECT_EQ(count_of(text, "percpu: limit reached, disable warning\n"), 1u);
	EXPECT_GT(text.find("percpu: limit reached"), text.rfind("percpu: allocation failed"));
	// Asking for no warning spends nothing from the budget.
	percpu_chunk_free(chunk);
	std::free(units);
	build(8, 1);
	take(0, 1);
	EXPECT_EQ(pcpu_alloc_noprof(32768, 4, false, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(log_text().find("allocation failed"), std::string::npos);
}

TEST_F(PercpuAlloc, FirstChunkNeverWithdrawn)
{
	build(8, 1);
	std::vector<void *> objs;
	for (int i = 0; i < 8; i++)
		objs.push_back(__alloc_percpu(4096, 4096));
	percpu_nr_empty_pop_pages = 100;  // a surplus that would withdraw any other chunk
	for (void *p : objs)
		free_percpu(p);
	EXPECT_FALSE(chunk->withdrawn);
	EXPECT_EQ(chunk->empty_populated, 8);
}

// Backing of later chunks over host memory, with a record of what the balance pass asked for.
struct fake_backing {
	std::vector<std::pair<int, int>> populated, depopulated, flushed;
	int destroyed = 0;
};
fake_backing fake;

void *fake_reserve(percpu_chunk *chunk, gfp_t)
{
	void *mem = std::aligned_alloc(4096, percpu_unit_size * (size_t)percpu_nr_units);
	chunk->base_addr = mem;
	return mem;
}
void fake_release(percpu_chunk *chunk)
{
	fake.destroyed++;
	std::free(chunk->backing);
}
int fake_populate(percpu_chunk *, int start, int end, gfp_t)
{
	fake.populated.push_back({ start, end });
	return 0;
}
void fake_depopulate(percpu_chunk *, int start, int end)
{
	fake.depopulated.push_back({ start, end });
}
void fake_tlb_flush(percpu_chunk *, int start, int end)
{
	fake.flushed.push_back({ start, end });
}
const percpu_backing_ops fake_ops = { fake_reserve, fake_release, fake_populate, fake_depopulate, fake_tlb_flush };

class PercpuBalance : public PercpuAlloc {
protected:
	const percpu_backing_ops *saved = nullptr;

	void SetUp() override
	{
		saved = percpu_backing;
		percpu_backing = &fake_ops;
		fake = fake_backing{};
		build(8, 1);
		take(0, 1);  // the static part: the first chunk is never wholly free
	}
	void TearDown() override
	{
		EXPECT_TRUE(shim_warnings().empty());
		for (int slot = 0; slot < percpu_nr_slots; slot++) {
			while (!list_empty(&lists[(size_t)slot])) {
				percpu_chunk *c = list_first_entry(&lists[(size_t)slot], percpu_chunk, list);
				list_del(&c->list);
				if (c != chunk)
					percpu_chunk_destroy(c);
			}
		}
		percpu_backing = saved;
		PercpuAlloc::TearDown();
	}

	// A later chunk in its slot, populated up to pages.
	percpu_chunk *later_chunk(int pages)
	{
		percpu_chunk *c = percpu_chunk_create(GFP_KERNEL);
		list_add(&c->list, &lists[(size_t)percpu_chunk_slot(c)]);
		if (pages)
			percpu_chunk_mark_populated(c, 0, pages);
		return c;
	}

	void *area_in(percpu_chunk *c, int bit)
	{
		int off = percpu_area_alloc(c, 16, 1, bit);
		return __per_cpu_start + ((char *)c->base_addr + off - (char *)percpu_base_addr);
	}

	size_t slot_count(int slot)
	{
		size_t n = 0;
		for (list_head *p = lists[(size_t)slot].next; p != &lists[(size_t)slot]; p = p->next)
			n++;
		return n;
	}
};

TEST_F(PercpuBalance, PopulateTarget)
{
	const struct {
		bool atomic_failed;
		int pages;
	} rows[] = { { true, 4 }, { false, 2 } };
	for (auto r : rows) {
		TearDown();
		SetUp();
		void *objs[5];
		for (void *&p : objs)
			p = __alloc_percpu(4096, 4096);  // pages 1-5: pages 6 and 7 stay empty
		ASSERT_EQ(percpu_nr_empty_pop_pages, 2);
		percpu_chunk *c = later_chunk(0);
		percpu_atomic_alloc_failed = r.atomic_failed;
		percpu_balance_work();
		EXPECT_EQ(c->pages_populated, r.pages) << r.atomic_failed;
		EXPECT_EQ(percpu_nr_empty_pop_pages, 2 + r.pages) << r.atomic_failed;
		EXPECT_FALSE(percpu_atomic_alloc_failed);
		for (void *p : objs)
			free_percpu(p);
	}
}

TEST_F(PercpuBalance, SecondWhollyFreeChunkIsDestroyed)
{
	percpu_balance_enable();
	later_chunk(8);
	percpu_chunk *b = later_chunk(8);
	void *p = area_in(b, 0);
	EXPECT_FALSE(percpu_balance_requested());
	free_percpu(p);
	EXPECT_TRUE(percpu_balance_requested());
	EXPECT_EQ(slot_count(percpu_free_slot), 2u);

	percpu_balance_work();
	EXPECT_FALSE(percpu_balance_requested());
	EXPECT_EQ(slot_count(percpu_free_slot), 1u);
	EXPECT_EQ(fake.destroyed, 1);
	EXPECT_EQ(fake.depopulated, (std::vector<std::pair<int, int>>{ { 0, 8 } }));
}

TEST_F(PercpuBalance, WithdrawnChunkDepopulatedFromTheTop)
{
	const struct {
		const char *name;
		bool free_first_area;
		int empty_before_pass;  // -1: as the frees leave it
		std::vector<std::pair<int, int>> depopulated;
		bool sidelined;
	} rows[] = {
		{ "used page 0 stays", false, -1, { { 1, 8 } }, true },
		{ "wholly free: reintegrated into the free slot", true, -1, { { 0, 8 } }, false },
		{ "system short of empty pages: reintegrated at once", false, 3, {}, false },
	};
	for (const auto &r : rows) {
		TearDown();
		SetUp();
		percpu_chunk *c = later_chunk(8);
		void *x = area_in(c, 0);
		void *y = area_in(c, 5 * 1024);
		free_percpu(y);
		ASSERT_TRUE(c->withdrawn) << r.name;
		ASSERT_EQ(slot_count(percpu_to_depopulate_slot), 1u) << r.name;
		if (r.free_first_area)
			free_percpu(x);
		if (r.empty_before_pass >= 0)
			percpu_nr_empty_pop_pages = r.empty_before_pass;

		percpu_balance_work();
		EXPECT_EQ(fake.depopulated, r.depopulated) << r.name;
		EXPECT_EQ(fake.flushed, r.depopulated) << r.name;
		EXPECT_EQ(slot_count(percpu_sidelined_slot), r.sidelined ? 1u : 0u) << r.name;
		EXPECT_EQ(c->withdrawn, r.sidelined) << r.name;
		if (r.free_first_area) {
			EXPECT_EQ(slot_count(percpu_free_slot), 1u) << r.name;
		}
	}
}

struct dump_row {
	unsigned int ncpus;
	size_t atom;
	const char *text;
};

TEST(PercpuLayout, Dump)
{
	const dump_row rows[] = {
		{ 1, 4096, "pcpu-alloc: s2452 r0 d30316 u32768 alloc=8*4096\npcpu-alloc: [0] 0 \n" },
		{ 3, 4096, "pcpu-alloc: s2452 r0 d30316 u32768 alloc=8*4096\npcpu-alloc: [0] 0 [0] 1 [0] 2 \n" },
		{ 8, 4096,
		  "pcpu-alloc: s2452 r0 d30316 u32768 alloc=8*4096\n"
		  "pcpu-alloc: [0] 0 [0] 1 [0] 2 [0] 3 [0] 4 [0] 5 [0] 6 [0] 7 \n" },
		// Two units per allocation: the third CPU's allocation has an empty unit.
		{ 3, 65536, "pcpu-alloc: s2452 r0 d30316 u32768 alloc=1*65536\npcpu-alloc: [0] 0 1 [0] 2 - \n" },
	};
	for (const dump_row &r : rows) {
		shim_reset_cpus();
		shim_set_cpu_masks((1UL << r.ncpus) - 1, (1UL << r.ncpus) - 1, 1, r.ncpus);
		percpu_layout ai;
		ASSERT_EQ(percpu_layout_build(&ai, 2452, 0, 0x7000, r.atom, nullptr), 0);
		shim_printk_clear();
		percpu_layout_dump(KERN_DEBUG, &ai);
		EXPECT_EQ(log_text(), r.text) << r.ncpus << " CPUs";
	}
	shim_reset_cpus();
}

TEST(PercpuLayout, UnitSize)
{
	shim_reset_cpus();
	percpu_layout ai;
	// At least 32 KiB; the dynamic area takes the rest of the unit.
	ASSERT_EQ(percpu_layout_build(&ai, 100, 0, 0, 4096, nullptr), 0);
	EXPECT_EQ(ai.unit_size, 32768u);
	EXPECT_EQ(ai.dyn_size, 32768u - 100);
	ASSERT_EQ(percpu_layout_build(&ai, 20000, 0, 0x7000, 4096, nullptr), 0);
	EXPECT_EQ(ai.unit_size, 49152u);
	EXPECT_EQ(ai.groups[0].nr_units, 1);
	EXPECT_EQ(percpu_layout_build(&ai, 100, 0, 0, 1000, nullptr), -EINVAL);
}

} // namespace
