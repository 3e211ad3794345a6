// Mappings of device memory into the kernel's virtual areas with a chosen cache mode. RAM the
// kernel owns is refused. Until the allocator of areas exists, areas are placed through the
// start-up list and their records come from a small static pool; removal only unmaps.
#include <asm/e820.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/spinlock.h>
#include <zantor/vmalloc.h>

#include "mm_internal.h"

constexpr u32 E820_RAM = 1;
constexpr phys_addr_t ISA_START_ADDRESS = 0xA0000;
constexpr phys_addr_t ISA_END_ADDRESS = 0x100000;

// Area records of the stand-in: enough for the controllers start-up maps. Both arrays are
// guarded by ioremap_pool_lock.
constexpr unsigned int IOREMAP_AREAS_MAX = 64;
static struct vm_struct ioremap_areas[IOREMAP_AREAS_MAX];
static bool ioremap_area_used[IOREMAP_AREAS_MAX];
static DEFINE_SPINLOCK(ioremap_pool_lock);

static struct vm_struct *ioremap_area_get(void)
{
	struct vm_struct *vm = nullptr;
	spin_lock(&ioremap_pool_lock);
	for (unsigned int i = 0; i < IOREMAP_AREAS_MAX; i++)
		if (!ioremap_area_used[i]) {
			ioremap_area_used[i] = true;
			vm = &ioremap_areas[i];
			*vm = {};
			break;
		}
	spin_unlock(&ioremap_pool_lock);
	return vm;
}

static void ioremap_area_put(struct vm_struct *vm)
{
	spin_lock(&ioremap_pool_lock);
	ioremap_area_used[vm - ioremap_areas] = false;
	spin_unlock(&ioremap_pool_lock);
}

// Memory types grant what is asked until the attribute-table code tracks them.
static int memtype_reserve(phys_addr_t start, u64 end, enum page_cache_mode req, enum page_cache_mode *got)
{
	(void)start;
	(void)end;
	*got = req;
	return 0;
}

static void memtype_free(phys_addr_t start, u64 end)
{
	(void)start;
	(void)end;
}

int iomap_create_wc(phys_addr_t base, unsigned long size, u32 *prot)
{
	enum page_cache_mode got;
	int ret = memtype_reserve(base, (u64)base + size, PCM_WC, &got);
	if (ret)
		return ret;
	*prot = (PAGE_KERNEL_PROT | cachemode2protval(got)) & __default_kernel_pte_mask;
	return 0;
}

void iomap_free(phys_addr_t base, unsigned long size)
{
	memtype_free(base, (u64)base + size);
}

bool ioremap_mode_refused(enum page_cache_mode req, enum page_cache_mode got)
{
	if (got == PCM_WB && (req == PCM_UC_MINUS || req == PCM_WC || req == PCM_WT))
		return true;
	return req == PCM_WT && got == PCM_WC;
}

// A page of System RAM that is not reserved belongs to the page allocator or its users.
bool ioremap_range_is_ram(phys_addr_t addr, phys_addr_t last)
{
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		if (e->type != E820_RAM || !e->size)
			continue;
		u64 s = e->addr, end = e->addr + e->size - 1;
		if (end < addr || s > last)
			continue;
		if (s < addr)
			s = addr;
		if (end > last)
			end = last;
		u64 start_pfn = (s + PAGE_SIZE - 1) >> PAGE_SHIFT;
		u64 stop_pfn = (end + 1) >> PAGE_SHIFT;
		if (stop_pfn > max_mapnr)
			stop_pfn = max_mapnr;
		for (u64 pfn = start_pfn; pfn < stop_pfn; pfn++)
			if (!page_flag_test(pfn_to_page((unsigned long)pfn), PG_reserved))
				return true;
	}
	return false;
}

static u32 ioremap_prot_bits(enum page_cache_mode mode)
{
	u32 prot = PAGE_KERNEL_PROT & __supported_pte_mask;
	switch (mode) {
	case PCM_WB:
		return prot;
	case PCM_WC:
	case PCM_UC_MINUS:
	case PCM_WT:
		return prot | cachemode2protval(mode);
	default:
		return prot | cachemode2protval(PCM_UC);
	}
}

static unsigned long ioremap_align(unsigned long size)
{
	unsigned int order = 12;
	while (order < 22 && (1UL << order) < size)
		order++;
	return 1UL << order;
}

void *ioremap_caller_map(phys_addr_t addr, unsigned long size, enum page_cache_mode mode, const void *caller)
{
	phys_addr_t last = addr + size - 1;
	if (!size || last < addr)
		return nullptr;
	// The window of areas sits above the direct map: nothing can be placed before it exists.
	if (!high_memory)
		return nullptr;

	if (ioremap_range_is_ram(addr, last)) {
		WARN_ONCE(1, "ioremap on RAM at %pa - %pa\n", &addr, &last);
		return nullptr;
	}

	phys_addr_t offset = addr & (PAGE_SIZE - 1);
	phys_addr_t start = addr & PAGE_MASK;
	u64 end = ((u64)last + 1 + PAGE_SIZE - 1) & ~(u64)(PAGE_SIZE - 1);
	// The whole 4 GiB does not fit in a 32-bit length, nor in the window of areas.
	if (end - start > vmalloc_range_end() - vmalloc_range_start())
		return nullptr;
	unsigned long length = (unsigned long)(end - start);

	enum page_cache_mode got;
	int ret = memtype_reserve(start, end, mode, &got);
	if (ret) {
		pr_err("ioremap memtype_reserve failed %d\n", ret);
		return nullptr;
	}
	if (got != mode && ioremap_mode_refused(mode, got)) {
		pr_err("ioremap error for 0x%llx-0x%llx, requested 0x%x, got 0x%x\n", (unsigned long long)start,
		       (unsigned long long)end, (unsigned int)mode, (unsigned int)got);
		memtype_free(start, end);
		return nullptr;
	}

	struct vm_struct *vm = ioremap_area_get();
	if (!vm)
		goto err_memtype;
	vm->flags = VM_IOREMAP;
	vm->caller = caller;
	vm->asked_size = size;
	vm->size = length + PAGE_SIZE;
	vm->phys_addr = start;
	if (vm_area_early_place(vm, ioremap_align(length)))
		goto err_area;
	if (kernel_range_map((u32)(uintptr_t)vm->addr, start, length, ioremap_prot_bits(got))) {
		kernel_range_unmap((u32)(uintptr_t)vm->addr, length);
		vm_area_early_unlink(vm->addr);
		goto err_area;
	}
	return (char *)vm->addr + offset;

err_area:
	ioremap_area_put(vm);
err_memtype:
	memtype_free(start, end);
	return nullptr;
}

#define IOREMAP_AS(name, mode)                                                                   \
	void *name(phys_addr_t addr, unsigned long size)                                         \
	{                                                                                        \
		return ioremap_caller_map(addr, size, mode, __builtin_return_address(0));        \
	}
IOREMAP_AS(ioremap, PCM_UC_MINUS)
IOREMAP_AS(ioremap_uc, PCM_UC)
IOREMAP_AS(ioremap_wc, PCM_WC)
IOREMAP_AS(ioremap_wt, PCM_WT)
IOREMAP_AS(ioremap_cache, PCM_WB)
IOREMAP_AS(ioremap_encrypted, PCM_WB)

void *ioremap_prot(phys_addr_t addr, unsigned long size, u32 prot)
{
	return ioremap_caller_map(addr, size, pgprot2cachemode(prot), __builtin_return_address(0));
}

void iounmap(volatile void *addr)
{
	uintptr_t a = (uintptr_t)addr;

	// The ISA alias lies in the direct map, so it is told apart before the range test below.
	if (a >= MM_DIRECT_MAP_BASE + ISA_START_ADDRESS && a < MM_DIRECT_MAP_BASE + ISA_END_ADDRESS) {
		WARN(1, "iounmap() called for ISA range not obtained using ioremap()\n");
		return;
	}
	if (WARN_ON_ONCE(a < vmalloc_range_start() || a >= vmalloc_range_end()))
		return;

	void *page = (void *)(a & PAGE_MASK);
	struct vm_struct *vm = vm_area_early_find(page);
	if (!vm || !(vm->flags & VM_IOREMAP)) {
		pr_err("iounmap: bad address %p\n", (void *)addr);
		dump_stack();
		return;
	}
	memtype_free(vm->phys_addr, (u64)vm->phys_addr + vm_area_usable_size(vm));
	kernel_range_unmap((u32)a & PAGE_MASK, vm_area_usable_size(vm));
	struct vm_struct *removed = vm_area_early_unlink(page);
	BUG_ON(removed != vm);
	ioremap_area_put(vm);
}

int ioremap_change_attr(unsigned long vaddr, unsigned long size, unsigned int mode)
{
	// The direct-map alias keeps its attributes until page-attribute changes exist.
	(void)vaddr;
	(void)size;
	(void)mode;
	return 0;
}

void *devmem_map_ptr(phys_addr_t phys)
{
	char *page = (char *)ioremap_caller_map(phys & PAGE_MASK, PAGE_SIZE, PCM_WB, __builtin_return_address(0));
	return page ? page + (phys & (PAGE_SIZE - 1)) : nullptr;
}

void devmem_unmap_ptr(phys_addr_t phys, void *addr)
{
	(void)phys;
	iounmap((void *)((uintptr_t)addr & PAGE_MASK));
}
