// relocs: extracts the kernel image's relocation table from its emitted relocations.
// Output: one zero word, then the ascending link-time addresses of every 32-bit word that holds
// an absolute address (R_386_32 in an allocated section against a symbol that moves with the
// image). Words against absolute symbols (linker-script constants) and undefined weak symbols
// (their address is 0 wherever the image lies) are left out: they must not move. Any other absolute relocation type is an error: nothing could relocate it.
#include <algorithm>
#include <set>

#include "elf32.h"

static const char *const TOOL = "relocs";

int main(int argc, char **argv)
{
	if (argc != 3)
		fail(TOOL, "usage: relocs <kernel ELF> <output table>");
	Elf32 elf(TOOL, argv[1]);
	std::set<uint32_t> words;

	for (unsigned i = 0; i < elf.eh.shnum; i++) {
		Elf32Shdr rel = elf.shdr(i);
		if (rel.type != SHT_REL)
			continue;
		Elf32Shdr target = elf.shdr(rel.info);
		if (!(target.flags & SHF_ALLOC))
			continue;
		Elf32Shdr symtab = elf.shdr(rel.link);
		for (uint32_t off = 0; off + sizeof(Elf32Rel) <= rel.size; off += sizeof(Elf32Rel)) {
			Elf32Rel r = elf.at<Elf32Rel>(rel.offset + off);
			uint32_t type = r.info & 0xff, symi = r.info >> 8;
			Elf32Sym sym = elf.at<Elf32Sym>(symtab.offset + symi * sizeof(Elf32Sym));
			bool absolute = sym.shndx == SHN_ABS || sym.shndx == SHN_UNDEF;
			switch (type) {
			case 0:   // R_386_NONE
			case 2:   // R_386_PC32: position-independent
			case 4:   // R_386_PLT32
				break;
			case 1:   // R_386_32
				if (!absolute)
					words.insert(r.offset);
				break;
			default:
				if (!absolute)
					fail(TOOL, "unsupported relocation type " + std::to_string(type) + " in " +
						   elf.section_name(rel.info));
			}
		}
	}

	std::vector<uint8_t> out(4, 0);
	for (uint32_t w : words)
		for (int b = 0; b < 4; b++)
			out.push_back((w >> (8 * b)) & 0xff);
	write_file(TOOL, argv[2], out);
	return 0;
}
