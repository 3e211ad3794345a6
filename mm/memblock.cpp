// The boot-time block allocator: two sorted range lists ("memory", "reserved") and top-down
// allocation from the parts of "memory" that "reserved" leaves free. Start-up only, boot CPU.
#include <zantor/cmdline.h>
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/mmzone.h>
#include <zantor/mutex.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

static struct memblock_region memory_init_regions[MEMBLOCK_INIT_REGIONS];
static struct memblock_region reserved_init_regions[MEMBLOCK_INIT_REGIONS];

struct memblock_type memblock_memory = { 0, MEMBLOCK_INIT_REGIONS, 0, memory_init_regions, "memory" };
struct memblock_type memblock_reserved = { 0, MEMBLOCK_INIT_REGIONS, 0, reserved_init_regions, "reserved" };

static bool memblock_can_resize;
static phys_addr_t memblock_current_limit = MEMBLOCK_ALLOC_ANYWHERE;
// Whether a list's array came from the allocator (and is released when it doubles again).
static bool memory_array_allocated, reserved_array_allocated;
bool memblock_debug;

static struct reserve_mem_entry reserve_mem_table[RESERVE_MEM_MAX_ENTRIES];
static unsigned int reserve_mem_count;
// Guards lookups and releases of reserve_mem_table once the system runs.
static DEFINE_MUTEX(reserve_mem_lock);

// Clips size so that base + size stays within the 32-bit physical space.
static phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	phys_addr_t room = ~(phys_addr_t)0 - base;
	if (*size > room)
		*size = room;
	return *size;
}

static phys_addr_t region_end(const struct memblock_region *r) { return r->base + r->size; }

static void memblock_insert_region(struct memblock_type *type, unsigned long idx, phys_addr_t base,
				   phys_addr_t size, u32 flags)
{
	memmove(&type->regions[idx + 1], &type->regions[idx], (type->cnt - idx) * sizeof(type->regions[0]));
	type->regions[idx].base = base;
	type->regions[idx].size = size;
	type->regions[idx].flags = flags;
	type->cnt++;
	type->total_size += size;
}

static void memblock_remove_region(struct memblock_type *type, unsigned long idx)
{
	type->total_size -= type->regions[idx].size;
	memmove(&type->regions[idx], &type->regions[idx + 1], (type->cnt - idx - 1) * sizeof(type->regions[0]));
	type->cnt--;
}

static void memblock_merge_regions(struct memblock_type *type)
{
	unsigned long i = 0;
	while (i + 1 < type->cnt) {
		struct memblock_region *a = &type->regions[i], *b = &type->regions[i + 1];
		if (region_end(a) != b->base || a->flags != b->flags) {
			i++;
			continue;
		}
		a->size += b->size;
		memmove(b, b + 1, (type->cnt - i - 2) * sizeof(*b));
		type->cnt--;
	}
}

static phys_addr_t memblock_find_in_range(phys_addr_t size, phys_addr_t align, phys_addr_t low,
					  phys_addr_t high);

// Doubles a list's array with memory from the allocator itself. The new array is reserved
// only after the entries are copied, since reserving may itself change the reserved list.
[[nodiscard]] static int memblock_double_array(struct memblock_type *type)
{
	if (!memblock_can_resize)
		return -ENOMEM;
	phys_addr_t old_size = type->max * sizeof(struct memblock_region);
	phys_addr_t new_size = old_size * 2;
	phys_addr_t addr = memblock_find_in_range(new_size, PAGE_SIZE, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type->name,
		       (long)type->max, (long)type->max * 2);
		return -ENOMEM;
	}
	struct memblock_region *old = type->regions;
	bool *allocated = type == &memblock_memory ? &memory_array_allocated : &reserved_array_allocated;
	bool old_allocated = *allocated;
	phys_addr_t old_addr = mm_virt_to_phys(old);

	struct memblock_region *arr = (struct memblock_region *)mm_phys_to_virt(addr);
	memcpy(arr, old, old_size);
	memset((char *)arr + old_size, 0, old_size);
	type->regions = arr;
	type->max *= 2;
	*allocated = true;
	phys_addr_t last = addr + new_size - 1;
	pr_info("memblock: %s is doubled to %ld at [%pa-%pa]\n", type->name, (long)type->max, &addr, &last);

	if (old_allocated && memblock_phys_free(old_addr, old_size))
		return -ENOMEM;
	// The list has room for the one entry this may add, having just doubled.
	return memblock_reserve(addr, new_size);
}

// Inserts [base, base + size) with flags wherever it is not yet covered, then merges.
[[nodiscard]] static int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
					    u32 flags)
{
	if (!memblock_cap_size(base, &size))
		return 0;
	phys_addr_t end = base + size;

	for (;;) {
		unsigned long need = 0;
		phys_addr_t b = base;
		for (unsigned long i = 0; i < type->cnt && b < end; i++) {
			const struct memblock_region *r = &type->regions[i];
			if (r->base >= end)
				break;
			if (region_end(r) <= b)
				continue;
			if (r->base > b)
				need++;
			b = region_end(r) < end ? region_end(r) : end;
		}
		if (b < end)
			need++;
		if (type->cnt + need <= type->max)
			break;
		if (memblock_double_array(type))
			return -ENOMEM;
	}

	phys_addr_t b = base;
	unsigned long i = 0;
	for (; i < type->cnt && b < end; i++) {
		const struct memblock_region *r = &type->regions[i];
		phys_addr_t rbase = r->base, rend = region_end(r);
		if (rbase >= end)
			break;
		if (rend <= b)
			continue;
		if (rbase > b) {
			memblock_insert_region(type, i, b, rbase - b, flags);
			i++;
		}
		b = rend < end ? rend : end;
	}
	if (b < end)
		memblock_insert_region(type, i, b, end - b, flags);
	memblock_merge_regions(type);
	return 0;
}

// Splits entries at base and base + size so that the range is covered by whole entries;
// returns their index span [*start, *end).
[[nodiscard]] static int memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
						unsigned long *start_rgn, unsigned long *end_rgn)
{
	*start_rgn = *end_rgn = 0;
	if (!memblock_cap_size(base, &size))
		return 0;
	phys_addr_t end = base + size;
	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type))
			return -ENOMEM;

	for (unsigned long i = 0; i < type->cnt; i++) {
		struct memblock_region *r = &type->regions[i];
		phys_addr_t rbase = r->base, rend = region_end(r);
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			// The head stays as its own entry; the loop revisits the rest.
			r->base = base;
			r->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, i, rbase, base - rbase, r->flags);
		} else if (rend > end) {
			r->base = end;
			r->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, i, rbase, end - rbase, r->flags);
			i--;
		} else {
			if (!*end_rgn)
				*start_rgn = i;
			*end_rgn = i + 1;
		}
	}
	return 0;
}

[[nodiscard]] static int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	unsigned long start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;
	for (unsigned long i = end_rgn; i > start_rgn; i--)
		memblock_remove_region(type, i - 1);
	return 0;
}

int memblock_add_flags(phys_addr_t base, phys_addr_t size, u32 flags)
{
	return memblock_add_range(&memblock_memory, base, size, flags);
}
int memblock_add(phys_addr_t base, phys_addr_t size) { return memblock_add_flags(base, size, MEMBLOCK_NONE); }
int memblock_remove(phys_addr_t base, phys_addr_t size) { return memblock_remove_range(&memblock_memory, base, size); }
int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	return memblock_add_range(&memblock_reserved, base, size, MEMBLOCK_NONE);
}
int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	return memblock_remove_range(&memblock_reserved, base, size);
}

void memblock_trim_memory(phys_addr_t align)
{
	struct memblock_type *type = &memblock_memory;
	for (unsigned long i = 0; i < type->cnt;) {
		struct memblock_region *r = &type->regions[i];
		phys_addr_t orig_end = region_end(r);
		phys_addr_t start = (r->base + align - 1) & ~(align - 1);
		phys_addr_t end = orig_end & ~(align - 1);
		if (start < r->base || start >= end) {
			memblock_remove_region(type, i);
			continue;
		}
		type->total_size -= r->size - (end - start);
		r->base = start;
		r->size = end - start;
		i++;
	}
}

void memblock_allow_resize(void) { memblock_can_resize = true; }
void memblock_set_current_limit(phys_addr_t limit) { memblock_current_limit = limit; }
phys_addr_t memblock_get_current_limit(void) { return memblock_current_limit; }

bool memblock_region_skip(const struct memblock_type *type, const struct memblock_region *m, int nid, u32 flags)
{
	(void)nid;
	if (type != &memblock_memory)
		return false;
	if ((flags & MEMBLOCK_MIRROR) && !(m->flags & MEMBLOCK_MIRROR))
		return true;
	if ((m->flags & MEMBLOCK_NOMAP) && !(flags & MEMBLOCK_NOMAP))
		return true;
	if ((m->flags & MEMBLOCK_DRIVER_MANAGED) && !(flags & MEMBLOCK_DRIVER_MANAGED))
		return true;
	if ((flags & MEMBLOCK_SCRATCH) && !(m->flags & MEMBLOCK_SCRATCH))
		return true;
	return false;
}

void memblock_range_next(u64 *idx, int nid, u32 flags, struct memblock_type *a, struct memblock_type *b,
			 phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	unsigned long i = (u32)*idx, j = (u32)(*idx >> 32);
	for (; i < a->cnt; i++) {
		const struct memblock_region *m = &a->regions[i];
		if (memblock_region_skip(a, m, nid, flags))
			continue;
		// 64-bit ends: an entry that reaches the top of the space ends at 2^32.
		u64 m_start = m->base, m_end = (u64)m->base + m->size;
		if (!b) {
			*out_start = m->base;
			*out_end = (phys_addr_t)m_end;
			if (out_nid)
				*out_nid = 0;
			*idx = i + 1;
			return;
		}
		for (; j <= b->cnt; j++) {
			u64 r_start = j ? (u64)b->regions[j - 1].base + b->regions[j - 1].size : 0;
			u64 r_end = j < b->cnt ? b->regions[j].base : (u64)~(phys_addr_t)0;
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				*out_start = (phys_addr_t)(m_start > r_start ? m_start : r_start);
				*out_end = (phys_addr_t)(m_end < r_end ? m_end : r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_end <= r_end)
					i++;
				else
					j++;
				*idx = (u64)i | ((u64)j << 32);
				return;
			}
		}
	}
	*idx = ~(u64)0;
}

// Highest aligned place for size bytes in [low, high) that "memory" holds and "reserved"
// leaves free; 0 when none.
static phys_addr_t memblock_find_in_range(phys_addr_t size, phys_addr_t align, phys_addr_t low, phys_addr_t high)
{
	if (high == MEMBLOCK_ALLOC_ACCESSIBLE)
		high = memblock_current_limit;
	if (!align)
		align = 1;
	// Address 0 is the failure value and never handed out.
	if (low < PAGE_SIZE)
		low = PAGE_SIZE;
	if (!size || high <= low)
		return 0;

	for (unsigned long i = memblock_memory.cnt; i-- > 0;) {
		const struct memblock_region *m = &memblock_memory.regions[i];
		if (memblock_region_skip(&memblock_memory, m, 0, MEMBLOCK_NONE))
			continue;
		u64 this_end = (u64)m->base + m->size;
		if (this_end > high)
			this_end = high;
		u64 this_start = m->base > low ? m->base : low;
		// Walk down through the reserved entries that overlap the candidate.
		for (;;) {
			if (this_end < this_start + size)
				break;
			u64 cand = (this_end - size) & ~(u64)(align - 1);
			if (cand < this_start)
				break;
			u64 cend = cand + size;
			const struct memblock_region *hit = nullptr;
			for (unsigned long k = memblock_reserved.cnt; k-- > 0;) {
				const struct memblock_region *r = &memblock_reserved.regions[k];
				if ((u64)r->base < cend && (u64)r->base + r->size > cand) {
					hit = r;
					break;
				}
			}
			if (!hit)
				return (phys_addr_t)cand;
			this_end = hit->base;
		}
	}
	return 0;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t low, phys_addr_t high)
{
	if (align & (align - 1))
		return 0;
	phys_addr_t addr = memblock_find_in_range(size, align, low, high);
	if (!addr)
		return 0;
	if (memblock_reserve(addr, size))
		return 0;
	return addr;
}

bool memblock_handed_over;

static unsigned int memblock_late_order(phys_addr_t size, phys_addr_t align)
{
	if (align > size)
		size = align;
	unsigned int order = 0;
	while (order <= MAX_PAGE_ORDER && ((phys_addr_t)PAGE_SIZE << order) < size)
		order++;
	return order;
}

// Once the free ranges belong to the page allocator the lists no longer describe free memory:
// late callers get whole pages from it (naturally aligned to the block size).
static void *memblock_alloc_late(phys_addr_t size, phys_addr_t align)
{
	unsigned int order = memblock_late_order(size, align);
	if (order > MAX_PAGE_ORDER)
		return nullptr;
	struct page_frame *page = alloc_pages(GFP_KERNEL | __GFP_ZERO, order);
	return page ? page_address(page) : nullptr;
}

void *memblock_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t low, phys_addr_t high)
{
	if (memblock_handed_over)
		return memblock_alloc_late(size, align);
	phys_addr_t addr = memblock_phys_alloc_range(size, align, low, high);
	if (!addr)
		return nullptr;
	void *ptr = mm_phys_to_virt(addr);
	memset(ptr, 0, size);
	return ptr;
}

void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}

void *memblock_alloc_or_panic_from(phys_addr_t size, phys_addr_t align, const char *from)
{
	void *ptr = memblock_alloc(size, align);
	if (unlikely(!ptr))
		panic("%s: Failed to allocate %pap bytes\n", from, &size);
	return ptr;
}

void memblock_free(void *ptr, phys_addr_t size)
{
	if (ptr && memblock_handed_over) {
		// Start-up blocks are still reserved pages; late ones came from the page allocator.
		if (page_flag_test(virt_to_page(ptr), PG_reserved))
			(void)reserved_area_free(ptr, (char *)ptr + size, -1, nullptr);
		else
			free_pages((unsigned long)ptr, memblock_late_order(size, 1));
		return;
	}
	if (ptr && memblock_phys_free(mm_virt_to_phys(ptr), size))
		pr_warn("memblock: cannot free [%p] of %u bytes\n", ptr, (unsigned int)size);
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < memblock_reserved.cnt; i++) {
		const struct memblock_region *r = &memblock_reserved.regions[i];
		if (r->base < base + size && region_end(r) > base)
			return true;
	}
	return false;
}

bool memblock_is_memory(phys_addr_t addr)
{
	for (unsigned long i = 0; i < memblock_memory.cnt; i++) {
		const struct memblock_region *r = &memblock_memory.regions[i];
		if (addr >= r->base && addr - r->base < r->size)
			return true;
	}
	return false;
}

phys_addr_t memblock_end_of_DRAM(void)
{
	if (!memblock_memory.cnt)
		return 0;
	return region_end(&memblock_memory.regions[memblock_memory.cnt - 1]);
}

static void memblock_dump(const struct memblock_type *type)
{
	pr_debug(" %s.cnt  = 0x%lx\n", type->name, type->cnt);
	for (unsigned long i = 0; i < type->cnt; i++) {
		const struct memblock_region *r = &type->regions[i];
		phys_addr_t last = r->base + r->size - 1;
		pr_debug(" %s[%#lx]\t[%pa-%pa], %pa bytes flags: %#x\n", type->name, i, &r->base, &last, &r->size,
			 r->flags);
	}
}

void memblock_dump_all(void)
{
	if (!memblock_debug)
		return;
	pr_debug("MEMBLOCK configuration:\n");
	pr_debug(" memory size = %#llx reserved size = %#llx\n", memblock_memory.total_size,
		 memblock_reserved.total_size);
	memblock_dump(&memblock_memory);
	memblock_dump(&memblock_reserved);
}

static int __init memblock_debug_option(char *arg)
{
	if (arg && !strcmp(arg, "debug"))
		memblock_debug = true;
	return 0;
}
early_param("memblock", memblock_debug_option);

// Accepted for compatibility; this kernel has no separate memory-map debug levels.
static int __init mminit_loglevel_option(char *arg)
{
	(void)arg;
	return 0;
}
early_param("mminit_loglevel", mminit_loglevel_option);

// Requests read before the firmware map has filled the "memory" list: the early options are
// parsed before the block allocator knows any memory, so these wait for reserve_mem_apply.
struct reserve_mem_request {
	char name[RESERVE_MEM_NAME_SIZE];
	phys_addr_t size, align;
};
static struct reserve_mem_request reserve_mem_pending[RESERVE_MEM_MAX_ENTRIES];
static unsigned int reserve_mem_pending_count;

static bool reserve_mem_name_taken(const char *name)
{
	for (unsigned int i = 0; i < reserve_mem_count; i++)
		if (reserve_mem_table[i].size && !strcmp(reserve_mem_table[i].name, name))
			return true;
	for (unsigned int i = 0; i < reserve_mem_pending_count; i++)
		if (!strcmp(reserve_mem_pending[i].name, name))
			return true;
	return false;
}

static int reserve_mem_allocate(const char *name, phys_addr_t size, phys_addr_t align)
{
	phys_addr_t start = memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ANYWHERE);
	if (!start)
		return -ENOMEM;
	struct reserve_mem_entry *e = &reserve_mem_table[reserve_mem_count++];
	(void)strscpy(e->name, name, sizeof(e->name));
	e->start = start;
	e->size = size;
	return 1;
}

int reserve_mem_parse(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (reserve_mem_count + reserve_mem_pending_count >= RESERVE_MEM_MAX_ENTRIES)
		return -EBUSY;
	char *p = arg;
	unsigned long long size = memparse(p, &p);
	if (!size || p == arg || *p != ':')
		return -EINVAL;
	++p;
	unsigned long long align = memparse(p, &p);
	if (*p != ':')
		return -EINVAL;
	if (align < 64)
		align = 64;
	const char *name = p + 1;
	size_t len = strlen(name);
	if (!len || len >= RESERVE_MEM_NAME_SIZE)
		return -EINVAL;
	bool blank = true;
	for (size_t i = 0; i < len; i++)
		blank = blank && isspace((unsigned char)name[i]);
	if (blank)
		return -EINVAL;
	if (size > ~(phys_addr_t)0 || align > ~(phys_addr_t)0 || (align & (align - 1)))
		return -EINVAL;
	if (reserve_mem_name_taken(name))
		return -EBUSY;

	if (!memblock_memory.total_size) {
		struct reserve_mem_request *r = &reserve_mem_pending[reserve_mem_pending_count++];
		(void)strscpy(r->name, name, sizeof(r->name));
		r->size = (phys_addr_t)size;
		r->align = (phys_addr_t)align;
		return 1;
	}
	return reserve_mem_allocate(name, (phys_addr_t)size, (phys_addr_t)align);
}

void reserve_mem_apply(void)
{
	for (unsigned int i = 0; i < reserve_mem_pending_count; i++) {
		const struct reserve_mem_request *r = &reserve_mem_pending[i];
		if (reserve_mem_allocate(r->name, r->size, r->align) != 1)
			pr_warn("reserve_mem: cannot reserve %pa bytes for %s\n", &r->size, r->name);
	}
	reserve_mem_pending_count = 0;
}

static int __init reserve_mem_option(char *arg)
{
	int ret = reserve_mem_parse(arg);
	return ret == 1 ? 0 : ret;
}
early_param("reserve_mem", reserve_mem_option);

static struct reserve_mem_entry *reserve_mem_lookup(const char *name)
{
	for (unsigned int i = 0; i < reserve_mem_count; i++) {
		struct reserve_mem_entry *e = &reserve_mem_table[i];
		if (e->size && !strcmp(e->name, name))
			return e;
	}
	return nullptr;
}

int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size)
{
	mutex_lock(&reserve_mem_lock);
	const struct reserve_mem_entry *e = reserve_mem_lookup(name);
	if (e) {
		*start = e->start;
		*size = e->size;
	}
	mutex_unlock(&reserve_mem_lock);
	return e ? 1 : 0;
}

int reserve_mem_release(const char *name)
{
	mutex_lock(&reserve_mem_lock);
	struct reserve_mem_entry *e = reserve_mem_lookup(name);
	if (e) {
		char label[sizeof("reserve_mem:") + RESERVE_MEM_NAME_SIZE];
		snprintf(label, sizeof(label), "reserve_mem:%s", e->name);
		char *start = (char *)mm_phys_to_virt(e->start);
		(void)reserved_area_free(start, start + e->size, 0, label);
		e->size = 0;
	}
	mutex_unlock(&reserve_mem_lock);
	return e ? 1 : 0;
}

void memblock_reset_for_test(void)
{
	memblock_memory = { 0, MEMBLOCK_INIT_REGIONS, 0, memory_init_regions, "memory" };
	memblock_reserved = { 0, MEMBLOCK_INIT_REGIONS, 0, reserved_init_regions, "reserved" };
	memory_array_allocated = reserved_array_allocated = false;
	memblock_can_resize = false;
	memblock_current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	memblock_debug = false;
	memset(reserve_mem_table, 0, sizeof(reserve_mem_table));
	reserve_mem_count = 0;
	reserve_mem_pending_count = 0;
	memblock_handed_over = false;
}
