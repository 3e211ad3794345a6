// The initial RAM disk's place in the kernel's address space. A disk that ends above the direct
// map is copied below it through the start-up mappings and its old range released; one that
// cannot be placed is dropped.
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>

constexpr u32 E820_RAM = 1;

extern unsigned long initrd_start, initrd_end;
extern bool initrd_below_start_ok;

static bool ramdisk_find(phys_addr_t *start, phys_addr_t *size)
{
	u64 s = (u64)boot_params.ramdisk_address_high << 32 | boot_params.hdr.ramdisk_address;
	u64 n = (u64)boot_params.ramdisk_length_high << 32 | boot_params.hdr.ramdisk_length;
	if (!s || !n || s + n > 0x100000000ull)
		return false;
	*start = (phys_addr_t)s;
	*size = (phys_addr_t)n;
	return true;
}

// Copies size bytes from physical src, outside the direct map, to dst, one window at a time.
static bool ramdisk_copy(void *dst, phys_addr_t src, phys_addr_t size)
{
	char *out = (char *)dst;
	while (size) {
		phys_addr_t chunk = NR_FIX_BTMAPS * PAGE_SIZE - (src & (PAGE_SIZE - 1));
		if (chunk > size)
			chunk = size;
		void *in = boot_mapping_create(src, chunk, PAGE_KERNEL_RO_PROT);
		if (!in)
			return false;
		__builtin_memcpy(out, in, chunk);
		boot_mapping_remove(in, chunk);
		out += chunk;
		src += chunk;
		size -= chunk;
	}
	return true;
}

void ramdisk_setup(void)
{
	phys_addr_t start, size;

	initrd_start = initrd_end = 0;
	// The disk's range is reserved in the block allocator, wherever it lies.
	initrd_below_start_ok = true;
	if (!ramdisk_find(&start, &size))
		return;
	// A place the boot loader made up would fault when read through the direct map.
	if (!e820_mapped_all(start, (u64)start + size, E820_RAM)) {
		pr_err("RAMDISK: [mem %#010x-%#010x] is not RAM: dropped\n", start, start + size - 1);
		return;
	}

	phys_addr_t low_end = (phys_addr_t)((uintptr_t)high_memory - MM_DIRECT_MAP_BASE);
	if ((u64)start + size <= low_end) {
		initrd_start = MM_DIRECT_MAP_BASE + start;
		initrd_end = initrd_start + size;
		return;
	}

	phys_addr_t area = (size + PAGE_SIZE - 1) & PAGE_MASK;
	phys_addr_t moved = memblock_phys_alloc_range(area, PAGE_SIZE, 0, low_end);
	if (!moved || !ramdisk_copy(mm_phys_to_virt(moved), start, size)) {
		pr_err("RAMDISK: %u bytes at %pa do not fit below the direct map end: dropped\n", size, &start);
		if (moved && memblock_phys_free(moved, area))
			pr_err("RAMDISK: cannot release %pa\n", &moved);
	} else {
		initrd_start = MM_DIRECT_MAP_BASE + moved;
		initrd_end = initrd_start + size;
		pr_info("RAMDISK: moved from [mem %#010x-%#010x] to [mem %#010x-%#010x]\n", start, start + size - 1,
			moved, moved + size - 1);
	}
	if (memblock_phys_free(start, size))
		pr_err("RAMDISK: cannot release %pa\n", &start);
}
