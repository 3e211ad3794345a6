// Minimal reader of 32-bit little-endian ELF files for the build's host tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Elf32Ehdr { uint8_t ident[16]; uint16_t type, machine; uint32_t version, entry, phoff, shoff, flags;
	uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx; };
struct Elf32Phdr { uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align; };
struct Elf32Shdr { uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize; };
struct Elf32Sym { uint32_t name, value, size; uint8_t info, other; uint16_t shndx; };
struct Elf32Rel { uint32_t offset, info; };

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_SYMTAB = 2, SHT_REL = 9, SHT_NOBITS = 8;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint16_t SHN_UNDEF = 0, SHN_ABS = 0xfff1;

[[noreturn]] inline void fail(const char *tool, const std::string &msg)
{
	std::fprintf(stderr, "%s: %s\n", tool, msg.c_str());
	std::exit(1);
}

inline std::vector<uint8_t> read_file(const char *tool, const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		fail(tool, "cannot open " + path);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const char *tool, const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream out(path, std::ios::binary);
	out.write(reinterpret_cast<const char *>(data.data()), data.size());
	if (!out)
		fail(tool, "cannot write " + path);
}

struct Elf32 {
	const char *tool;
	std::vector<uint8_t> data;
	Elf32Ehdr eh;

	Elf32(const char *t, const std::string &path) : tool(t), data(read_file(t, path))
	{
		if (data.size() < sizeof eh || std::memcmp(data.data(), "\x7f" "ELF\x01\x01", 6) != 0)
			fail(tool, path + " is not a 32-bit little-endian ELF file");
		std::memcpy(&eh, data.data(), sizeof eh);
	}
	template <typename T> T at(size_t off) const
	{
		if (off + sizeof(T) > data.size())
			fail(tool, "truncated ELF file");
		T v;
		std::memcpy(&v, data.data() + off, sizeof v);
		return v;
	}
	Elf32Phdr phdr(unsigned i) const { return at<Elf32Phdr>(eh.phoff + i * eh.phentsize); }
	Elf32Shdr shdr(unsigned i) const { return at<Elf32Shdr>(eh.shoff + i * eh.shentsize); }
	const char *str(unsigned strtab, uint32_t off) const
	{
		return reinterpret_cast<const char *>(data.data() + shdr(strtab).offset + off);
	}
	std::string section_name(unsigned i) const { return str(eh.shstrndx, shdr(i).name); }

	// Value of a symbol from the symbol table; fails when it is missing.
	uint32_t symbol(const std::string &name) const
	{
		for (unsigned i = 0; i < eh.shnum; i++) {
			Elf32Shdr sh = shdr(i);
			if (sh.type != SHT_SYMTAB)
				continue;
			for (uint32_t off = 0; off + sizeof(Elf32Sym) <= sh.size; off += sizeof(Elf32Sym)) {
				Elf32Sym sym = at<Elf32Sym>(sh.offset + off);
				if (sym.shndx != SHN_UNDEF && name == str(sh.link, sym.name))
					return sym.value;
			}
		}
		fail(tool, "symbol " + name + " not found");
	}
};
