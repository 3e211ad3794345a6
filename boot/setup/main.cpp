// The real-mode setup's main routine: gathers what only the BIOS can tell into boot_params and
// hands over to the protected-mode part.
#include "boot.h"

struct boot_params boot_params __aligned(16);
u32 heap_end;   // 0: no heap

constexpr u16 OLD_CMDLINE_MAGIC = 0xa33f;
constexpr u16 OLD_CMDLINE_MAGIC_OFFSET = 0x20;
constexpr u16 OLD_CMDLINE_OFFSET = 0x22;
constexpr u16 OLD_CMDLINE_SEGMENT = 0x9000;

static void copy_boot_params()
{
	memcpy(&boot_params.hdr, &hdr, sizeof(hdr));

	struct boot_header *h = &boot_params.hdr;
	set_fs(ds());
	if (!h->command_line_address && rdfs16(OLD_CMDLINE_MAGIC_OFFSET) == OLD_CMDLINE_MAGIC) {
		// A loader of the old protocol left the line in the setup segment, or at 0x9000
		// when the offset lies beyond what it copied of the setup.
		u16 offset = rdfs16(OLD_CMDLINE_OFFSET);
		u16 segment = offset >= h->setup_copy_size ? OLD_CMDLINE_SEGMENT : ds();
		h->command_line_address = (static_cast<u32>(segment) << 4) + offset;
	}
}

static void init_heap()
{
	if (!(boot_params.hdr.load_flags & CAN_USE_HEAP)) {
		puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
		return;
	}

	// In 32 bits: a loader's 0xFE00 plus 0x200 is the end of the segment, not 0.
	u32 end = static_cast<u32>(boot_params.hdr.setup_heap_end) + 0x200;
	u32 sp;
	asm("movl %%esp,%0" : "=r"(sp));
	u32 stack_end = sp - SETUP_STACK_SIZE;
	heap_end = end < stack_end ? end : stack_end;
}

static void keyboard_init()
{
	struct biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x02;   // shift-key state
	intcall(0x16, &ireg, &oreg);
	boot_params.keyboard_status = oreg.al;

	initregs(&ireg);
	ireg.ax = 0x0305;   // fastest repeat rate, shortest delay
	ireg.bx = 0;
	intcall(0x16, &ireg, nullptr);
}

// The BIOS's processor-speed interface, for processors that can have one.
static void query_speed_info()
{
	struct biosregs ireg, oreg;

	if (cpu.level < 6)
		return;
	initregs(&ireg);
	ireg.ax = 0xe980;
	ireg.edx = 0x47534943;   // "GSIC"
	intcall(0x15, &ireg, &oreg);

	const u32 words[4] = { oreg.eax, oreg.ebx, oreg.ecx, oreg.edx };
	static_assert(sizeof(words) == sizeof(boot_params.cpu_speed_info));
	memcpy(boot_params.cpu_speed_info, words, sizeof(words));
}

extern "C" [[noreturn]] void setup_main()
{
	copy_boot_params();

	console_init();
	if (cmdline_has_word("debug"))
		puts("early console in setup code\n");

	init_heap();

	if (validate_cpu()) {
		puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
		die();
	}

	detect_memory();
	check_decompression_window();
	keyboard_init();
	query_speed_info();
	set_video();

	go_to_protected_mode();
}
