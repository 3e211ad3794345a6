// The parts of the 32-bit ELF format the decompressor reads: file header and program headers.
#pragma once

#include "boot.h"

struct elf32_ehdr {
	u8 e_ident[16];
	u16 e_type;
	u16 e_machine;
	u32 e_version;
	u32 e_entry;
	u32 e_phoff;
	u32 e_shoff;
	u32 e_flags;
	u16 e_ehsize;
	u16 e_phentsize;
	u16 e_phnum;
	u16 e_shentsize;
	u16 e_shnum;
	u16 e_shstrndx;
};
static_assert(sizeof(struct elf32_ehdr) == 52);
static_assert(__builtin_offsetof(struct elf32_ehdr, e_entry) == 24);
static_assert(__builtin_offsetof(struct elf32_ehdr, e_phnum) == 44);

struct elf32_phdr {
	u32 p_type;
	u32 p_offset;
	u32 p_vaddr;
	u32 p_paddr;
	u32 p_filesz;
	u32 p_memsz;
	u32 p_flags;
	u32 p_align;
};
static_assert(sizeof(struct elf32_phdr) == 32);

constexpr u32 PT_LOAD = 1;
