// mkpiggy: writes the assembly source that puts the compressed kernel image into the boot image,
// with the facts the decompressor needs about it.
#include "elf32.h"

static const char *const TOOL = "mkpiggy";
static constexpr uint32_t KERNEL_PHYS_BASE = 0x01000000;
static constexpr uint32_t KERNEL_VIRT_BASE = 0xC1000000;

int main(int argc, char **argv)
{
	if (argc != 5)
		fail(TOOL, "usage: mkpiggy <kernel ELF> <payload> <payload.gz> <piggy.S>");
	Elf32 elf(TOOL, argv[1]);
	size_t decompressed = read_file(TOOL, argv[2]).size();
	size_t compressed = read_file(TOOL, argv[3]).size();

	uint32_t mem_end = 0;
	for (unsigned i = 0; i < elf.eh.phnum; i++) {
		Elf32Phdr ph = elf.phdr(i);
		if (ph.type == PT_LOAD && ph.paddr + ph.memsz > mem_end)
			mem_end = ph.paddr + ph.memsz;
	}
	if (mem_end <= KERNEL_PHYS_BASE)
		fail(TOOL, "kernel has no loadable segment above its base");
	uint32_t memory_size = mem_end - KERNEL_PHYS_BASE;
	uint32_t reloc_limit = elf.symbol("__bss_start") - KERNEL_VIRT_BASE;

	FILE *out = std::fopen(argv[4], "w");
	if (!out)
		fail(TOOL, std::string("cannot write ") + argv[4]);
	std::fprintf(out,
		"/* Generated: the compressed kernel image and its facts. */\n"
		"\t.section .payload, \"a\"\n"
		"\t.globl payload_data\n\t.hidden payload_data\n"
		"payload_data:\n\t.incbin \"%s\"\n"
		"payload_end:\n"
		"\t.section .rodata\n\t.balign 4\n"
		"\t.globl compressed_length, decompressed_length, kernel_memory_size, kernel_reloc_limit\n"
		"\t.hidden compressed_length, decompressed_length, kernel_memory_size, kernel_reloc_limit\n"
		"compressed_length:\n\t.long %zu\n"
		"decompressed_length:\n\t.long %zu\n"
		"kernel_memory_size:\n\t.long %u\n"
		"kernel_reloc_limit:\n\t.long %u\n"
		"\t.section .note.GNU-stack, \"\", @progbits\n",
		argv[3], compressed, decompressed, memory_size, reloc_limit);
	std::fclose(out);
	return 0;
}
