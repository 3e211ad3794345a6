// The way out of real mode: quiet the interrupt sources, open A20, load an empty interrupt
// table and a flat descriptor table, and jump to the protected-mode part.
#include "boot.h"

constexpr u32 BOOT_TSS_BASE = 0x1000;   // never used: the task register only has to be valid
constexpr u32 BOOT_TSS_LIMIT = 103;

// A segment descriptor: access byte (present, privilege, type), flags nibble (granularity,
// size), 32-bit base and 20-bit limit, scattered as the processor wants them.
static constexpr u64 gdt_entry(u8 access, u8 flags, u32 base, u32 limit)
{
	return (static_cast<u64>(base & 0xff000000) << 32) |
	       (static_cast<u64>(flags & 0x0f) << 52) |
	       (static_cast<u64>(limit & 0x000f0000) << 32) |
	       (static_cast<u64>(access) << 40) |
	       (static_cast<u64>(base & 0x00ffffff) << 16) |
	       (limit & 0x0000ffff);
}

static_assert(gdt_entry(0x9b, 0xc, 0, 0xfffff) == 0x00cf9b000000ffffull);
static_assert(gdt_entry(0x93, 0xc, 0, 0xfffff) == 0x00cf93000000ffffull);
static_assert(gdt_entry(0x89, 0, 0x1000, 103) == 0x0000890010000067ull);

struct __attribute__((packed)) gdt_ptr {
	u16 limit;
	u32 base;
};
static_assert(sizeof(struct gdt_ptr) == 6);

static void realmode_switch()
{
	if (boot_params.hdr.realmode_switch_hook) {
		// The loader's hook disables interrupts and NMIs itself.
		asm volatile("lcallw *%0" : : "m"(boot_params.hdr.realmode_switch_hook)
			     : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
	} else {
		asm volatile("cli");
		outb(0x80, 0x70);   // NMI off
		io_delay();
	}
}

static void reset_coprocessor()
{
	outb(0, 0xf0);
	io_delay();
	outb(0, 0xf1);
	io_delay();
}

// Masks every line except the cascade, so that no interrupt reaches the protected-mode code
// before it has set up its own table.
static void mask_all_interrupts()
{
	outb(0xff, 0xa1);
	io_delay();
	outb(0xfb, 0x21);
	io_delay();
}

static void setup_idt()
{
	static const struct gdt_ptr null_idt = { 0, 0 };

	asm volatile("lidtl %0" : : "m"(null_idt));
}

static void setup_gdt()
{
	// Aligned for the processor's sake; the task register load marks the TSS entry busy.
	static u64 __aligned(16) boot_gdt[] = {
		0,
		0,
		gdt_entry(0x9b, 0xc, 0, 0xfffff),                        // 0x10: flat code
		gdt_entry(0x93, 0xc, 0, 0xfffff),                        // 0x18: flat data
		gdt_entry(0x89, 0, BOOT_TSS_BASE, BOOT_TSS_LIMIT),       // 0x20: 32-bit TSS
	};
	static struct gdt_ptr gdt;

	static_assert(sizeof(boot_gdt) - 1 == 0x27);
	gdt.limit = sizeof(boot_gdt) - 1;
	gdt.base = (static_cast<u32>(ds()) << 4) + reinterpret_cast<uintptr_t>(&boot_gdt);
	asm volatile("lgdtl %0" : : "m"(gdt));
}

void go_to_protected_mode()
{
	realmode_switch();

	if (enable_a20()) {
		puts("A20 gate not responding, unable to boot...\n");
		die();
	}

	reset_coprocessor();
	mask_all_interrupts();

	setup_idt();
	setup_gdt();
	protected_mode_jump(boot_params.hdr.protected_entry,
			    (static_cast<u32>(ds()) << 4) + reinterpret_cast<uintptr_t>(&boot_params));
}
