// Operand evaluation's access to live CPU state: GDT entries through the GDT register, the live
// GS selector (register frames do not hold it), and the code bytes at a user frame's ip.
#include <asm/desc.h>
#include <asm/insn-eval.h>
#include <asm/uaccess.h>
#include <zantor/errno.h>
#include <zantor/uaccess.h>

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

// Up to 15 code bytes at the frame's linear instruction pointer: the number copied, or -EINVAL
// when the code segment gives no linear address.
int fetch_user_insn(const struct pt_regs *regs, u8 *buf)
{
	unsigned long ip;
	if (code_linear_ip(regs, &ip))
		return -EINVAL;
	unsigned long left = _copy_from_user(buf, user_ptr<const void>(ip), MAX_INSN_SIZE);
	return MAX_INSN_SIZE - (int)left;
}

// The same without the zero fill and without sleeping: usable with page faults disabled.
int fetch_user_insn_atomic(const struct pt_regs *regs, u8 *buf)
{
	unsigned long ip;
	if (code_linear_ip(regs, &ip))
		return -EINVAL;
	// __copy_user_ll trusts its caller, and the address comes from user-controlled registers.
	if (!access_ok(user_ptr<const void>(ip), MAX_INSN_SIZE))
		return 0;
	unsigned long left = __copy_user_ll(buf, (const void *)ip, MAX_INSN_SIZE);
	return MAX_INSN_SIZE - (int)left;
}
