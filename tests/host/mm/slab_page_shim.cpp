// The slab allocator's page source in a test process: page blocks carved from one aligned host
// buffer that stands for the direct map, with its own page frames, failure injection, the node
// slab counters and a cache line size the test sets.
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <zantor/mm_types.h>
#include <zantor/gfp.h>
#include <zantor/percpu.h>

#include "slab_internal.h"
#include "slab_page_shim.h"

constexpr unsigned long SHIM_PAGES = 16384; // 64 MiB

static u8 *arena;
static page_frame frames[SHIM_PAGES];
static u8 used[SHIM_PAGES];
static long fail_after = -1;
static unsigned int max_order = MAX_PAGE_ORDER;
static long stat_bytes[2];
static unsigned int line_size = 64;
static unsigned long pages_live;
// Test threads stand for CPUs: the page source is shared by all of them.
static std::mutex shim_lock;

// Per-CPU memory: each CPU's copy PERCPU_STRIDE bytes after the previous one, handed out by a
// bump pointer (a fresh arena per test).
constexpr unsigned long PERCPU_STRIDE = 256 * 1024;
static u8 *percpu_arena;
static unsigned long percpu_used;
unsigned long __per_cpu_offset[NR_CPUS];

void slab_shim_init()
{
	if (!arena)
		arena = (u8 *)aligned_alloc(PAGE_SIZE << MAX_PAGE_ORDER, SHIM_PAGES * PAGE_SIZE);
	mm_host_direct_map_base = (uintptr_t)arena;
	if (!percpu_arena)
		percpu_arena = (u8 *)aligned_alloc(PAGE_SIZE, NR_CPUS * PERCPU_STRIDE);
	percpu_used = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		__per_cpu_offset[cpu] = cpu * PERCPU_STRIDE;
	mem_map = frames;
	max_mapnr = SHIM_PAGES;
	memset(frames, 0, sizeof(frames));
	for (auto &f : frames)
		f.page_type = PAGE_TYPE_NONE;
	memset(used, 0, sizeof(used));
	fail_after = -1;
	max_order = MAX_PAGE_ORDER;
	stat_bytes[0] = stat_bytes[1] = 0;
	line_size = 64;
	pages_live = 0;
}

void slab_shim_fail_pages_after(long n) { fail_after = n; }
void slab_shim_fail_orders_above(unsigned int order) { max_order = order; }
long slab_shim_stat_bytes(bool reclaimable) { return stat_bytes[reclaimable]; }
void slab_shim_set_line_size(unsigned int bytes) { line_size = bytes; }
unsigned long slab_shim_pages_live() { return pages_live; }

page_frame *slab_pages_alloc(gfp_t gfp, unsigned int order, int, bool)
{
	std::lock_guard<std::mutex> g(shim_lock);
	if (fail_after == 0 || order > max_order)
		return nullptr;
	if (fail_after > 0)
		fail_after--;
	unsigned long n = 1UL << order;
	for (unsigned long pfn = 0; pfn + n <= SHIM_PAGES; pfn += n) {
		bool free = true;
		for (unsigned long i = 0; i < n && free; i++)
			free = !used[pfn + i];
		if (!free)
			continue;
		for (unsigned long i = 0; i < n; i++) {
			used[pfn + i] = 1;
			frames[pfn + i] = page_frame{};
			frames[pfn + i].page_type = PAGE_TYPE_NONE;
		}
		page_frame *page = &frames[pfn];
		if (order && (gfp & __GFP_COMP))
			folio_prep_compound(page, order);
		page->compound_head = 0;
		pages_live += n;
		// Fresh memory is garbage to the allocator: fill it so that a missing initialisation shows.
		memset(page_address(page), 0xa5, PAGE_SIZE << order);
		return page;
	}
	return nullptr;
}

void slab_pages_free(page_frame *page, unsigned int order)
{
	std::lock_guard<std::mutex> g(shim_lock);
	unsigned long pfn = page_to_pfn(page), n = 1UL << order;
	if (page->page_type != PAGE_TYPE_NONE || page->compound_head || page->mapping)
		abort(); // a slab page must come back as a plain frame
	for (unsigned long i = 0; i < n; i++) {
		if (!used[pfn + i])
			abort(); // double free
		used[pfn + i] = 0;
		frames[pfn + i] = page_frame{};
		frames[pfn + i].page_type = PAGE_TYPE_NONE;
	}
	pages_live -= n;
	memset(page_address(page), 0x6b, PAGE_SIZE << order);
}


void *pcpu_alloc_noprof(size_t size, size_t align, bool, gfp_t)
{
	std::lock_guard<std::mutex> g(shim_lock);
	unsigned long at = (percpu_used + align - 1) & ~(align - 1);
	if (at + size > PERCPU_STRIDE)
		return nullptr;
	percpu_used = at + size;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		memset(percpu_arena + cpu * PERCPU_STRIDE + at, 0, size);
	return percpu_arena + at;
}

void free_percpu(void *) {}

void slab_node_stat_mod(bool reclaimable, long bytes)
{
	__atomic_add_fetch(&stat_bytes[reclaimable], bytes, __ATOMIC_RELAXED);
}
unsigned int slab_cache_line_size(void) { return line_size; }
void slab_flush_queue(unsigned int, void (*fn)(void *), void *arg) { fn(arg); }
void slab_flush_wait(void) {}
