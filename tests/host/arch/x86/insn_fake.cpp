// Host stand-in for descriptor access: GDT selectors index the test's table; LDT selectors and
// selectors past it fail.
#include <asm/insn-eval.h>

#include "insn_fake.h"

struct insn_fake_gdt insn_fake;

bool descriptor_fetch(struct seg_desc *out, u16 selector)
{
	if (selector & 4)
		return false;
	unsigned index = selector >> 3;
	if (index >= sizeof(insn_fake.entries) / sizeof(insn_fake.entries[0]))
		return false;
	*out = insn_fake.entries[index];
	return true;
}

u16 segment_read_gs(void)
{
	return insn_fake.gs;
}
