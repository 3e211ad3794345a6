// Memory detection through the BIOS (E820 map, E801 and 88h sizes) and the check that the
// kernel can be decompressed where the protected-mode head will put it.
#include "boot.h"
#include "memory_map.h"

static struct e820_reply e820_call(u32 continuation, struct e820_entry *entry)
{
	struct biosregs ireg, oreg;

	// The BIOS writes through ES:DI: entry is a zeroed buffer on our stack, in our segment.
	initregs(&ireg);
	ireg.ax = 0xe820;
	ireg.cx = sizeof(*entry);
	ireg.edx = E820_SMAP;
	ireg.ebx = continuation;
	ireg.di = static_cast<u16>(reinterpret_cast<uintptr_t>(entry));
	intcall(0x15, &ireg, &oreg);

	return { oreg.eax, oreg.ebx, (oreg.eflags & X86_EFLAGS_CF) != 0 };
}

static void detect_memory_e820()
{
	boot_params.e820_count = static_cast<u8>(e820_collect(e820_call, boot_params.e820_list));
}

static void detect_memory_e801()
{
	struct biosregs ireg, oreg;
	u32 kib;

	initregs(&ireg);
	ireg.ax = 0xe801;
	intcall(0x15, &ireg, &oreg);
	if (oreg.eflags & X86_EFLAGS_CF)
		return;
	if (e801_ext_memory_kib(oreg.ax, oreg.bx, oreg.cx, oreg.dx, &kib))
		boot_params.ext_memory_kib = kib;
}

static void detect_memory_88()
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x88;
	intcall(0x15, &ireg, &oreg);
	if (!(oreg.eflags & X86_EFLAGS_CF))
		boot_params.screen_info.ext_mem_kib = oreg.ax;
}

void detect_memory()
{
	detect_memory_e820();
	detect_memory_e801();
	detect_memory_88();
}

// The head moves the protected part to the top of the window before any C code runs, so a
// window outside RAM or over the RAM disk must be caught here, while the BIOS console works.
void check_decompression_window()
{
	const struct boot_header *h = &boot_params.hdr;
	u64 start = decompression_window_start(h->protected_entry, h->load_alignment);

	switch (check_window(boot_params.e820_list, boot_params.e820_count, start,
			     h->init_window_size, h->ramdisk_address, h->ramdisk_length)) {
	case WINDOW_OK:
		return;
	case WINDOW_NO_MEMORY:
		puts("Not enough memory to decompress the kernel - unable to boot.\n");
		break;
	case WINDOW_RAMDISK_OVERLAP:
		puts("Initial RAM disk overlaps the kernel's decompression window - unable to boot.\n");
		break;
	}
	die();
}
