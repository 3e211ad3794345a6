// extract_kernel: the decompressor's main routine on the boot-protocol path. Tidies boot_params,
// brings up the console, records the ACPI root pointer, unpacks the kernel and returns its entry.
#include "extract.h"
#include "acpi.h"
#include "bootlib.h"
#include "cmdline.h"
#include "console.h"
#include "heap.h"

struct boot_params *boot_params_ptr;

const struct kept_field kept_field_table[KEPT_FIELD_COUNT] = {
	{ 0x000, 64 },   // screen_info
	{ 0x040, 20 },   // APM BIOS information
	{ 0x058, 8 },    // trusted-boot address
	{ 0x060, 16 },   // processor-speed information
	{ 0x080, 16 },   // legacy disk 0
	{ 0x090, 16 },   // legacy disk 1
	{ 0x0A0, 16 },   // BIOS system description table
	{ 0x0B0, 16 },   // firmware header
	{ 0x1C0, 32 },   // firmware_info
	{ 0x1E0, 4 },    // ext_memory_kib
	{ 0x1E4, 4 },    // scratch_word
	{ 0x1E8, 1 },    // e820_count
	{ 0x1E9, 1 },    // edd_count
	{ 0x1EA, 1 },    // mbr_signature_count
	{ 0x290, 64 },   // mbr_signatures
	{ 0x1EC, 1 },    // secure_boot_state
	{ 0x1F1, 123 },  // boot_header
	{ 0x2D0, 2560 }, // e820_list
	{ 0xD00, 492 },  // edd_records
	{ 0x13C, 4 },    // confidential-computing blob address
};

// Too big for the 4 KiB boot stack.
static struct boot_params sanitize_scratch;

void sanitize_boot_params(struct boot_params *bp)
{
	if (!bp->stale_marker)
		return;
	u8 *scratch = (u8 *)&sanitize_scratch;
	memset(scratch, 0, sizeof(sanitize_scratch));
	for (u32 i = 0; i < KEPT_FIELD_COUNT; i++) {
		const struct kept_field *f = &kept_field_table[i];
		memcpy(scratch + f->offset, (const u8 *)bp + f->offset, f->length);
	}
	memcpy(bp, scratch, sizeof(*bp));
}

// The ordering of the two words decides: the later one wins.
static void note_mem_encrypt(struct boot_params *bp)
{
	if (cmdline_word_position("mem_encrypt=on") > cmdline_word_position("mem_encrypt=off"))
		bp->hdr.ext_load_flags |= XLF_MEM_ENCRYPTION;
}

static void put_hex_line(const char *label, u32 value)
{
	boot_puts(label);
	boot_put_number(value, 16, 8);
	boot_puts("\n");
}

constexpr u32 MIN_KERNEL_ALIGN = 0x2000;
constexpr u32 HEAP_ADDRESS_LIMIT = 0x37FFFFFF;

extern "C" u32 extract_kernel(struct boot_params *bp, u32 output)
{
	struct kernel_payload pl;
	u32 virt_addr = KERNEL_PHYS_BASE;

	boot_params_ptr = bp;
	bp->hdr.load_flags &= ~RANDOMIZED_PLACEMENT;
	note_mem_encrypt(bp);
	sanitize_boot_params(bp);

	console_init_screen(bp);
	console_setup();

	bp->acpi_rsdp_address = acpi_find_rsdp(bp);
	boot_puts("early console in extract_kernel\n");

	boot_heap_setup();
	payload_describe(&pl);
	u32 needed = pl.decompressed_length > pl.memory_size ?
		     pl.decompressed_length : pl.memory_size;

	put_hex_line("input_data: 0x", (u32)(uintptr_t)pl.data);
	put_hex_line("input_len: 0x", pl.compressed_length);
	put_hex_line("output: 0x", output);
	put_hex_line("output_len: 0x", pl.decompressed_length);
	put_hex_line("kernel_total_size: 0x", pl.memory_size);
	put_hex_line("needed_size: 0x", needed);

	choose_load_address((u32)(uintptr_t)pl.data, pl.compressed_length, &output, needed,
			    &virt_addr);

	if (output & (MIN_KERNEL_ALIGN - 1))
		boot_error("Destination physical address inappropriately aligned");
	if (virt_addr & (MIN_KERNEL_ALIGN - 1))
		boot_error("Destination virtual address inappropriately aligned");
	if (boot_heap_state.start > HEAP_ADDRESS_LIMIT)
		boot_error("Destination address too large");

	boot_puts("\nDecompressing Orvik... ");
	u32 entry_offset = unpack_kernel_image(output, virt_addr, boot_error);
	// boot_error never returns, but an inflater that fails to initialise reports nothing: never
	// jump into a half-written image.
	if (entry_offset == UNPACK_FAILED)
		boot_error("Kernel decompression failed");

	boot_puts("done.\nBooting the kernel (entry_offset: 0x");
	boot_put_number(entry_offset, 16, 8);
	boot_puts(").\n");
	return output + entry_offset;
}
