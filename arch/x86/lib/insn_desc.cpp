// Segment descriptors for operand evaluation: GDT entries through the live GDT register; the
// live GS selector, which register frames do not hold.
#include <asm/desc.h>
#include <asm/insn-eval.h>

bool descriptor_fetch(struct seg_desc *out, u16 selector)
{
	// LDT selectors fail until address spaces carry local descriptor tables.
	if (selector & 4)
		return false;
	struct desc_ptr gdt;
	gdt_store(&gdt);
	u32 offset = selector & ~7u;
	if (offset > gdt.size)
		return false;
	__builtin_memcpy(out, (const u8 *)gdt.address + offset, sizeof(*out));
	return true;
}

u16 segment_read_gs(void)
{
	u16 sel;
	__asm__ __volatile__("mov %%gs, %0" : "=r"(sel));
	return sel;
}
