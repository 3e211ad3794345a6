// Kernel unpacking: gzip framing around zlib's raw inflate, placement of the kernel's ELF
// segments, and the relocation table the build appends to the kernel image.
#include "extract.h"
#include "bootlib.h"
#include "console.h"
#include "elf.h"
#include "heap.h"
#include "zlib_api.h"

// What zlib 1.2.13 asks for during a raw inflate: its 7,120-byte state and a 32 KiB window.
constexpr u32 INFLATE_STATE_SIZE = 7120;
constexpr u32 INFLATE_WINDOW_SIZE = 32768;
constexpr u32 INFLATE_WORKSPACE_SIZE = INFLATE_STATE_SIZE + INFLATE_WINDOW_SIZE;

// The inflater's allocations are carved from one workspace block taken from boot_heap up front.
struct inflate_workspace {
	uintptr_t base;
	u32 size;
	u32 used;
};

static void *workspace_alloc(void *opaque, unsigned items, unsigned size)
{
	struct inflate_workspace *ws = (struct inflate_workspace *)opaque;
	u32 bytes;

	if (__builtin_mul_overflow(items, size, &bytes))
		return nullptr;
	u32 at = (ws->used + 7) & ~7u;
	if (at > ws->size || bytes > ws->size - at)
		return nullptr;
	ws->used = at + bytes;
	return (void *)(ws->base + at);
}

static void workspace_free(void *, void *)
{
}

// gzip member framing (RFC 1952): 0x1F 0x8B, method 8 (deflate), flags, then the 10-byte
// header's rest. Only the file-name field is skipped; the trailer is not checked.
constexpr u32 GZIP_HEADER_SIZE = 10;
constexpr u8 GZIP_FLAG_NAME = 0x08;

// Returns 0 on success; on failure the message has gone to error.
static int inflate_payload(const struct kernel_payload *pl, u8 *out, struct z_stream *strm,
			   struct inflate_workspace *ws, void (*error)(const char *))
{
	const u8 *in = pl->data;
	u32 len = pl->compressed_length;

	if (len <= 9 || in[0] != 0x1F || in[1] != 0x8B || in[2] != 0x08) {
		error("Not a gzip file");
		return -1;
	}
	u32 pos = GZIP_HEADER_SIZE;
	if (in[3] & GZIP_FLAG_NAME) {
		while (pos < len && in[pos])
			pos++;
		if (pos >= len) {
			error("header error");
			return -1;
		}
		pos++;
	}

	memset(strm, 0, sizeof(*strm));
	strm->zalloc = workspace_alloc;
	strm->zfree = workspace_free;
	strm->opaque = ws;
	strm->next_in = in + pos;
	strm->avail_in = len - pos;
	strm->next_out = out;
	strm->avail_out = pl->decompressed_length;
	if (inflateInit2_(strm, Z_RAW_DEFLATE_WBITS, ZLIB_VERSION, (int)sizeof(*strm)) != Z_OK)
		return -1;

	int ret = -1;
	for (;;) {
		if (!strm->avail_in) {
			error("read error");
			break;
		}
		int rc = inflate(strm, Z_NO_FLUSH);
		if (rc == Z_STREAM_END) {
			// A stream that ends short would leave the ELF and its relocation table
			// partly unwritten.
			if (strm->total_out != pl->decompressed_length)
				error("uncompression error");
			else
				ret = 0;
			break;
		}
		if (rc != Z_OK) {
			error("uncompression error");
			break;
		}
	}
	(void)inflateEnd(strm);
	return ret;
}

static bool range_inside(u32 offset, u32 length, u32 limit)
{
	return offset <= limit && length <= limit - offset;
}

// Moves every loadable segment from its file offset to its link-time physical offset.
// Returns the entry offset.
static u32 place_segments(const struct kernel_payload *pl, u8 *out)
{
	struct elf32_ehdr ehdr;
	u32 image_span = pl->decompressed_length > pl->memory_size ?
			 pl->decompressed_length : pl->memory_size;

	if (pl->decompressed_length < sizeof(ehdr))
		boot_error("Kernel is not a valid ELF file");
	memcpy(&ehdr, out, sizeof(ehdr));
	if (ehdr.e_ident[0] != 0x7F || ehdr.e_ident[1] != 'E' || ehdr.e_ident[2] != 'L' ||
	    ehdr.e_ident[3] != 'F')
		boot_error("Kernel is not a valid ELF file");

	boot_puts("Parsing ELF... ");
	u32 phdrs_size = (u32)ehdr.e_phnum * sizeof(struct elf32_phdr);
	// Tables, segments and entry outside the unpacked image would send the copies and the
	// final jump into whatever memory lies there.
	if (!range_inside(ehdr.e_phoff, phdrs_size, pl->decompressed_length) ||
	    ehdr.e_entry - KERNEL_PHYS_BASE >= image_span)
		boot_error("Kernel is not a valid ELF file");

	struct elf32_phdr *phdrs = (struct elf32_phdr *)boot_malloc(phdrs_size);
	if (!phdrs)
		boot_error("Failed to allocate space for phdrs");
	memcpy(phdrs, out + ehdr.e_phoff, phdrs_size);

	for (u32 i = 0; i < ehdr.e_phnum; i++) {
		const struct elf32_phdr *ph = &phdrs[i];
		if (ph->p_type != PT_LOAD)
			continue;
		u32 dest = ph->p_paddr - KERNEL_PHYS_BASE;
		if (!range_inside(ph->p_offset, ph->p_filesz, pl->decompressed_length) ||
		    !range_inside(dest, ph->p_filesz, image_span))
			boot_error("Kernel is not a valid ELF file");
		memmove(out + dest, out + ph->p_offset, ph->p_filesz);
	}

	boot_free(phdrs);
	return ehdr.e_entry - KERNEL_PHYS_BASE;
}

// The relocation table ends the unpacked data: a zero word, then ascending link-time virtual
// addresses of 32-bit words that hold absolute addresses. It is read backwards from the end.
static void apply_relocations(const struct kernel_payload *pl, u32 output)
{
	u32 delta = output - KERNEL_PHYS_BASE;
	if (!delta) {
		boot_puts("No relocation needed... ");
		return;
	}

	boot_puts("Performing relocations... ");
	u32 limit = output + pl->reloc_limit;
	// The walk never goes below the image, even with a table missing its terminator.
	for (u32 at = output + pl->decompressed_length; at - output >= 4; ) {
		at -= 4;
		u32 entry = *(const u32 *)boot_phys_ptr(at);
		if (!entry)
			break;
		u32 target = output + (entry - KERNEL_VIRT_BASE);
		if (target < output || target > limit)
			boot_error("32-bit relocation outside of kernel!\n");
		*(u32 *)boot_phys_ptr(target) += delta;
	}
}

u32 unpack_kernel_image(u32 output, u32 virt_addr, void (*error)(const char *message))
{
	struct kernel_payload pl;
	struct inflate_workspace ws;
	(void)virt_addr;

	if (!boot_heap_state.start)
		boot_heap_setup();
	if (!output) {
		error("Out of memory while allocating output buffer");
		return UNPACK_FAILED;
	}

	struct z_stream *strm = (struct z_stream *)boot_malloc(sizeof(*strm));
	if (!strm) {
		error("Out of memory while allocating z_stream");
		return UNPACK_FAILED;
	}
	void *workspace = boot_malloc(INFLATE_WORKSPACE_SIZE);
	if (!workspace) {
		error("Out of memory while allocating workspace");
		boot_free(strm);
		return UNPACK_FAILED;
	}
	ws.base = (uintptr_t)workspace;
	ws.size = INFLATE_WORKSPACE_SIZE;
	ws.used = 0;

	payload_describe(&pl);
	u8 *out = (u8 *)boot_phys_ptr(output);
	int rc = inflate_payload(&pl, out, strm, &ws, error);
	boot_free(workspace);
	boot_free(strm);
	if (rc)
		return UNPACK_FAILED;

	u32 entry_offset = place_segments(&pl, out);
	apply_relocations(&pl, output);
	return entry_offset;
}
