// Start-up cases of the kernel mappings (test image only): "kmap-ioremap" reads QEMU's HPET
// through ioremap, "kmap-pgd-copy" shows a new kernel directory entry reaching a copied
// directory, "kmap-fixmap" round-trips a fixed-map slot, "kmap-entry-area" finds the boot CPU's
// TSS at its fixed address, "kmap-ramdisk" prints the RAM disk's head and checksum as read
// through its virtual start.
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/stacktrace.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>
#include <zantor/vmalloc.h>

#include "../../../kernel/boottest/boottest.h"

extern unsigned long initrd_start, initrd_end;

constexpr phys_addr_t HPET_BASE = 0xFED00000;

static void kmap_case_ioremap(const char *name)
{
	u32 *regs = (u32 *)ioremap(HPET_BASE, 0x400);
	if (!regs) {
		boottest_fail(name, "ioremap of the HPET returned null");
		return;
	}
	u32 cap = readl(regs);
	u32 *pte = kernel_pte_lookup((u32)(uintptr_t)regs);
	u32 *at10 = (u32 *)ioremap(HPET_BASE + 0x10, 4);
	bool offset_kept = at10 && ((uintptr_t)at10 & 0xFFF) == 0x10;
	bool uncached = pte && (*pte & _PAGE_PCD);
	if (at10)
		iounmap(at10);
	iounmap(regs);
	bool unmapped = pte && *pte == 0;

	if (cap >> 16 != 0x8086)
		boottest_fail(name, "vendor 0x%04x, capabilities 0x%08x", cap >> 16, cap);
	else if (!offset_kept)
		boottest_fail(name, "0x10 into the page mapped at %p", at10);
	else if (!uncached)
		boottest_fail(name, "the mapping is cached");
	else if (!unmapped)
		boottest_fail(name, "iounmap left the entry 0x%08x", pte ? *pte : 0);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(kmap_ioremap, "kmap-ioremap", kmap_case_ioremap, 0);

static void kmap_case_pgd_copy(const char *name)
{
	static struct mm_struct mm;
	mm.page_table_lock = __SPIN_LOCK_UNLOCKED(mm.page_table_lock);
	u32 *pgd = pgd_alloc(&mm);
	if (!pgd) {
		boottest_fail(name, "pgd_alloc failed");
		return;
	}
	// The second 4 MiB block of an 8 MiB area: earlier mappings at the window's start leave
	// their page tables behind in the first.
	static struct vm_struct vm;
	vm.size = 2 * PMD_PAGE_SIZE;
	vm.flags = VM_NO_GUARD_PAGE;
	int err = vm_area_early_place(&vm, PMD_PAGE_SIZE);
	u32 va = (u32)(uintptr_t)vm.addr + PMD_PAGE_SIZE;
	unsigned int idx = va >> PGDIR_SHIFT;
	bool absent_before = !err && !(pgd[idx] & _PAGE_PRESENT) && !(master_page_directory[idx] & _PAGE_PRESENT);
	bool mapped = absent_before && kernel_range_map(va, HPET_BASE, PAGE_SIZE, PAGE_KERNEL_PROT | _PAGE_PCD) == 0;
	u32 copied = pgd[idx], master = master_page_directory[idx];
	bool owner = pgd_owner(pgd) == &mm;
	bool typed = page_type_is(pfn_to_page(mm_virt_to_phys(pgd) >> PAGE_SHIFT), PGTY_table);
	if (mapped)
		kernel_range_unmap(va, PAGE_SIZE);
	if (!err)
		vm_area_early_unlink(vm.addr);
	pgd_free(&mm, pgd);

	if (!absent_before)
		boottest_fail(name, "no fresh directory entry to test (place %d)", err);
	else if (!mapped)
		boottest_fail(name, "kernel_range_map failed");
	else if (!(copied & _PAGE_PRESENT) || copied != master)
		boottest_fail(name, "copy 0x%08x, master 0x%08x", copied, master);
	else if (!owner)
		boottest_fail(name, "the directory's owner was not recorded");
	else if (!typed)
		boottest_fail(name, "the directory's page is not typed as a page table");
	else
		boottest_pass(name);
}
BOOTTEST_CASE(kmap_pgd_copy, "kmap-pgd-copy", kmap_case_pgd_copy, 0);

static u32 kmap_fixmap_page[1024] __aligned(4096);

static void kmap_case_fixmap(const char *name)
{
	kmap_fixmap_page[5] = 0x5A5A1234;
	set_fixmap(FIX_DBGP_BASE, mm_virt_to_phys(kmap_fixmap_page));
	volatile u32 *alias = (volatile u32 *)(uintptr_t)__fix_to_virt(FIX_DBGP_BASE);
	u32 seen = alias[5];
	alias[6] = 0xC0FFEE;
	u32 pte = *kernel_pte_lookup(__fix_to_virt(FIX_DBGP_BASE));
	clear_fixmap(FIX_DBGP_BASE);
	u32 cleared = *kernel_pte_lookup(__fix_to_virt(FIX_DBGP_BASE));

	if (seen != 0x5A5A1234 || kmap_fixmap_page[6] != 0xC0FFEE)
		boottest_fail(name, "read 0x%08x, wrote through to 0x%08x", seen, kmap_fixmap_page[6]);
	else if ((pte & PAGE_MASK) != mm_virt_to_phys(kmap_fixmap_page) || (pte & 0x163 & __supported_pte_mask) !=
			 (0x163 & __supported_pte_mask))
		boottest_fail(name, "entry 0x%08x", pte);
	else if (cleared)
		boottest_fail(name, "clear_fixmap left 0x%08x", cleared);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(kmap_fixmap, "kmap-fixmap", kmap_case_fixmap, 0);

static void kmap_case_ramdisk(const char *name)
{
	if (!initrd_start) {
		pr_info("kmap: no RAM disk\n");
		boottest_pass(name);
		return;
	}
	const u8 *p = (const u8 *)initrd_start;
	unsigned long len = initrd_end - initrd_start;
	u32 sum = 0;
	for (unsigned long i = 0; i < len; i++)
		sum += p[i];
	char head[33];
	for (unsigned int i = 0; i < 16 && i < len; i++) {
		head[2 * i] = "0123456789abcdef"[p[i] >> 4];
		head[2 * i + 1] = "0123456789abcdef"[p[i] & 15];
		head[2 * i + 2] = '\0';
	}
	pr_info("kmap: RAM disk %lu bytes, head %s, sum 0x%08x\n", len, len ? head : "-", sum);
	if (initrd_end > (uintptr_t)high_memory)
		boottest_fail(name, "the RAM disk ends at 0x%08lx, past the direct map", initrd_end);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(kmap_ramdisk, "kmap-ramdisk", kmap_case_ramdisk, 0);

// The boot CPU's TSS and double-fault TSS are reached at the area's fixed address, and they
// point their stacks into it.
static void kmap_case_entry_area(const char *name)
{
	unsigned long base = cpu_entry_area_base(0);
	const struct x86_hw_tss *tss = (const struct x86_hw_tss *)(base + CEA_TSS);
	const struct x86_hw_tss *df = (const struct x86_hw_tss *)(base + CEA_DF_STACK_END);

	if (!cpu_entry_areas_ready || base != cpu_entry_area_address(0) || base != 0xFF801000)
		boottest_fail(name, "area at 0x%08lx, ready %d", base, cpu_entry_areas_ready);
	else if (tss->sp0 != base + CEA_ENTRY_STACK_END || df->sp != base + CEA_DF_STACK_END)
		boottest_fail(name, "TSS sp0 0x%08lx, double-fault sp 0x%08lx", (unsigned long)tss->sp0,
			      (unsigned long)df->sp);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(kmap_entry_area, "kmap-entry-area", kmap_case_entry_area, 0);
