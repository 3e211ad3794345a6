// Temporary start-up mappings of physical ranges (firmware tables, the RAM disk on its way
// down) on the start-up fixed-map slots: eight windows of 64 pages, each holding one mapping.
#include <asm/fixmap.h>
#include <asm/page_types.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>

struct boot_window {
	u32 vaddr;           // page-aligned start, 0 while free
	unsigned int pages;
};
// Start-up runs on one CPU: no lock.
static struct boot_window boot_windows[FIX_BTMAPS_SLOTS];

// The highest slot of window i: its pages run upwards in address from there.
static unsigned int boot_window_first_slot(unsigned int i) { return FIX_BTMAP_BEGIN - i * NR_FIX_BTMAPS; }

void *boot_mapping_create(phys_addr_t phys, unsigned long size, u32 prot)
{
	u64 last = (u64)phys + size - 1;
	if (!size || last > 0xFFFFFFFFull)
		return nullptr;
	phys_addr_t offset = phys & (PAGE_SIZE - 1);
	phys_addr_t start = phys & PAGE_MASK;
	u64 pages = ((last + 1 + PAGE_SIZE - 1) >> PAGE_SHIFT) - (start >> PAGE_SHIFT);
	if (pages > NR_FIX_BTMAPS) {
		pr_warn("boot mapping: %lu bytes at %pa exceed a window\n", size, &phys);
		return nullptr;
	}
	unsigned int w = 0;
	while (w < FIX_BTMAPS_SLOTS && boot_windows[w].vaddr)
		w++;
	if (w == FIX_BTMAPS_SLOTS) {
		pr_warn("boot mapping: no free window for %pa\n", &phys);
		return nullptr;
	}
	unsigned int slot = boot_window_first_slot(w);
	for (unsigned int k = 0; k < pages; k++)
		__set_fixmap(slot - k, start + k * PAGE_SIZE, prot);
	boot_windows[w] = {__fix_to_virt(slot), (unsigned int)pages};
	return (void *)(uintptr_t)(boot_windows[w].vaddr + offset);
}

void boot_mapping_remove(void *addr, unsigned long size)
{
	(void)size;
	u32 vaddr = (u32)(uintptr_t)addr & PAGE_MASK;
	for (unsigned int w = 0; w < FIX_BTMAPS_SLOTS; w++) {
		if (boot_windows[w].vaddr != vaddr)
			continue;
		unsigned int slot = boot_window_first_slot(w);
		for (unsigned int k = 0; k < boot_windows[w].pages; k++)
			clear_fixmap(slot - k);
		boot_windows[w] = {0, 0};
		return;
	}
	pr_warn("boot mapping: %p was not mapped\n", addr);
}

void *acpi_boot_table_map(phys_addr_t phys, unsigned long size)
{
	if (!phys || !size)
		return nullptr;
	return boot_mapping_create(phys, size, PAGE_KERNEL_PROT);
}

void acpi_boot_table_unmap(void *addr, unsigned long size)
{
	if (addr && size)
		boot_mapping_remove(addr, size);
}
