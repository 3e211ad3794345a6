// Host stand-in for the descriptor tables that operand evaluation reads: a small GDT the tests
// fill, and the GS selector they choose.
#pragma once

#include <asm/desc.h>

struct insn_fake_gdt {
	struct seg_desc entries[32];
	u16 gs;
};
extern struct insn_fake_gdt insn_fake;

// A flat-style data or code descriptor: type (with S set), base, 20-bit limit, flags nibble
// (G 8, D 4, L 2).
static inline struct seg_desc insn_fake_desc(unsigned type, unsigned long base, unsigned long limit,
					     unsigned flags)
{
	struct seg_desc d;
	d.limit0 = (u16)limit;
	d.base0 = (u16)base;
	d.base1 = (u8)(base >> 16);
	d.type_bits = (u8)(0x90 | type);
	d.limit1_flags = (u8)(((limit >> 16) & 0xf) | (flags << 4));
	d.base2 = (u8)(base >> 24);
	return d;
}
