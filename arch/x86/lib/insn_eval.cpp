// Operand evaluation over a saved register frame: register slots of ModRM operands, segment
// choice with overrides, base and limit, and the linear address of a memory operand.
#include <asm/desc.h>
#include <asm/insn-eval.h>
#include <asm/ptrace.h>
#include <zantor/bug.h>
#include <zantor/errno.h>

namespace {

constexpr unsigned long BAD_ADDRESS = ~0ul;

// Register numbers 0-7 in ModRM order, then ds, es, fs, gs for the extended numbers 8-11.
constexpr int slot_of_regno[12] = {
	PT_AX, PT_CX, PT_DX, PT_BX, PT_SP, PT_BP, PT_SI, PT_DI, PT_DS, PT_ES, PT_FS, PT_GS,
};
constexpr int NO_REGISTER = -EDOM;

// One warning for the whole boot, whichever site meets the bad register first.
void warn_invalid_register(void)
{
	WARN_ONCE(true, "decoded an instruction with an invalid register");
}

// Descriptor flags nibble (bits 4-7 of the limit/flags byte).
bool desc_long(const struct seg_desc *d) { return d->limit1_flags & 0x20; }
bool desc_default_big(const struct seg_desc *d) { return d->limit1_flags & 0x40; }
bool desc_granular(const struct seg_desc *d) { return d->limit1_flags & 0x80; }

int rex_bit(const struct decoded_insn *insn, u8 bit)
{
	return insn->rex_prefix.nbytes == 1 && (insn->rex_prefix.bytes[0] & bit) ? 8 : 0;
}

int checked_slot(const struct pt_regs *regs, int regno)
{
	int off = regs_slot_offset(regs, regno);
	if (off < 0)
		warn_invalid_register();
	return off;
}

bool is_segment_slot(int slot)
{
	return slot == PT_DS || slot == PT_ES || slot == PT_FS || slot == PT_GS;
}

unsigned long slot_value(const struct pt_regs *regs, int slot, bool word)
{
	unsigned long v = *(const unsigned long *)((const u8 *)regs + slot);
	return (word || is_segment_slot(slot)) ? (v & 0xffff) : v;
}

bool is_string_opcode(const struct decoded_insn *insn)
{
	if (insn->opcode.nbytes != 1)
		return false;
	u8 op = insn->opcode.bytes[0];
	return (op >= 0x6c && op <= 0x6f) || (op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf);
}

// The segment register an override prefix names, or -1.
int override_of(u8 prefix)
{
	switch (prefix) {
	case 0x2e: return INSN_SEG_CS;
	case 0x36: return INSN_SEG_SS;
	case 0x3e: return INSN_SEG_DS;
	case 0x26: return INSN_SEG_ES;
	case 0x64: return INSN_SEG_FS;
	case 0x65: return INSN_SEG_GS;
	default: return -1;
	}
}

// The segment register an operand formed with `slot` uses, or a negative errno.
int choose_segment(const struct decoded_insn *insn, int slot)
{
	if (slot == PT_IP)
		return INSN_SEG_CS;
	if (!insn)
		return -EINVAL;
	if (slot == PT_DI && is_string_opcode(insn))
		return INSN_SEG_ES;
	int found = -1;
	for (int i = 0; i < 4 && insn->prefixes.bytes[i]; i++) {
		int seg = override_of(insn->prefixes.bytes[i]);
		if (seg < 0 || seg == found)
			continue;
		if (found >= 0)
			return -EINVAL;
		found = seg;
	}
	if (found >= 0)
		return found;
	switch (slot) {
	case PT_DI:
	case PT_SI:
	case PT_BX:
	case NO_REGISTER:
		return INSN_SEG_DS;
	case PT_AX:
	case PT_CX:
	case PT_DX:
		return insn->addr_bytes == 2 ? -EINVAL : INSN_SEG_DS;
	case PT_SP:
	case PT_BP:
		return INSN_SEG_SS;
	default:
		return -EINVAL;
	}
}

u16 segment_selector(const struct pt_regs *regs, int seg)
{
	switch (seg) {
	case INSN_SEG_CS: return (u16)regs->cs;
	case INSN_SEG_SS: return (u16)regs->ss;
	case INSN_SEG_DS: return (u16)regs->ds;
	case INSN_SEG_ES: return (u16)regs->es;
	case INSN_SEG_FS: return (u16)regs->fs;
	default: return segment_read_gs();
	}
}

bool segment_descriptor(const struct pt_regs *regs, int seg, struct seg_desc *desc)
{
	u16 sel = segment_selector(regs, seg);
	if ((s16)sel <= 0)
		return false;
	return descriptor_fetch(desc, sel);
}

unsigned long segment_limit_of(const struct pt_regs *regs, int seg)
{
	struct seg_desc desc;
	if (!segment_descriptor(regs, seg, &desc))
		return 0;
	unsigned long limit = seg_desc_limit(&desc);
	return desc_granular(&desc) ? (limit << 12) + 0xfff : limit;
}

// The value of the ModRM rm register operand (mod 3), or a negative errno.
[[nodiscard]] int register_operand_value(const struct decoded_insn *insn, const struct pt_regs *regs,
					 unsigned long *value)
{
	if (modrm_mod(insn) != 3)
		return -EINVAL;
	int slot = checked_slot(regs, modrm_rm(insn) + rex_bit(insn, 1));
	if (slot < 0)
		return -EINVAL;
	*value = slot_value(regs, slot, insn->addr_bytes == 2);
	return 0;
}

unsigned long linear_from(const struct decoded_insn *insn, const struct pt_regs *regs, int slot,
			  unsigned long ea)
{
	unsigned long base, limit;
	if (operand_segment(insn, regs, slot, &base, &limit))
		return BAD_ADDRESS;
	if (ea > limit)
		return BAD_ADDRESS;
	return ea + base;
}

unsigned long address_16(struct decoded_insn *insn, struct pt_regs *regs)
{
	static constexpr int first[8] = { PT_BX, PT_BX, PT_BP, PT_BP, PT_SI, PT_DI, PT_BP, PT_BX };
	static constexpr int second[8] = { PT_SI, PT_DI, PT_SI, PT_DI, NO_REGISTER, NO_REGISTER,
					   NO_REGISTER, NO_REGISTER };
	if (decode_displacement(insn) || insn->addr_bytes != 2)
		return BAD_ADDRESS;
	unsigned long ea;
	int slot;
	if (modrm_mod(insn) == 3) {
		if (register_operand_value(insn, regs, &ea))
			return BAD_ADDRESS;
		slot = modrm_rm(insn) < 8 ? slot_of_regno[modrm_rm(insn)] : NO_REGISTER;
	} else {
		u8 rm = modrm_rm(insn);
		slot = (modrm_mod(insn) == 0 && rm == 6) ? NO_REGISTER : first[rm];
		ea = (unsigned long)insn->displacement.value;
		if (slot != NO_REGISTER)
			ea += slot_value(regs, slot, true);
		if (second[rm] != NO_REGISTER)
			ea += slot_value(regs, second[rm], true);
	}
	return linear_from(insn, regs, slot, ea & 0xffff);
}

unsigned long address_32(struct decoded_insn *insn, struct pt_regs *regs)
{
	if (modrm_mod(insn) == 3) {
		unsigned long v;
		if (register_operand_value(insn, regs, &v))
			return BAD_ADDRESS;
		return linear_from(insn, regs, checked_slot(regs, modrm_rm(insn) + rex_bit(insn, 1)), v);
	}
	unsigned long ea = (unsigned long)insn->displacement.value;
	int base = NO_REGISTER;
	if (!insn->sib.nbytes) {
		if (!(modrm_mod(insn) == 0 && modrm_rm(insn) == 5)) {
			base = checked_slot(regs, modrm_rm(insn) + rex_bit(insn, 1));
			if (base < 0)
				return BAD_ADDRESS;
			ea += slot_value(regs, base, false);
		}
		return linear_from(insn, regs, base, ea);
	}
	if (!(modrm_mod(insn) == 0 && sib_base(insn) == 5)) {
		base = checked_slot(regs, sib_base(insn) + rex_bit(insn, 1));
		if (base < 0)
			return BAD_ADDRESS;
		ea += slot_value(regs, base, false);
	}
	int index_no = sib_index(insn) + rex_bit(insn, 2);
	if (index_no != 4) {
		int index = checked_slot(regs, index_no);
		if (index < 0)
			return BAD_ADDRESS;
		ea += slot_value(regs, index, false) << sib_scale(insn);
	}
	return linear_from(insn, regs, base, ea);
}

} // namespace

int regs_slot_offset(const struct pt_regs *, int regno)
{
	if (regno < 0 || regno >= (int)ARRAY_SIZE(slot_of_regno))
		return -EDOM;
	return slot_of_regno[regno];
}

int modrm_rm_slot(const struct decoded_insn *insn)
{
	if (modrm_mod(insn) == 0 && modrm_rm(insn) == 5)
		return -EDOM;
	int off = regs_slot_offset(nullptr, modrm_rm(insn) + rex_bit(insn, 1));
	if (off < 0) {
		warn_invalid_register();
		return -EINVAL;
	}
	return off;
}

int modrm_reg_slot(const struct decoded_insn *insn)
{
	int off = regs_slot_offset(nullptr, modrm_reg(insn) + rex_bit(insn, 4));
	if (off < 0) {
		warn_invalid_register();
		return -EINVAL;
	}
	return off;
}

unsigned long *modrm_reg_pointer(const struct decoded_insn *insn, struct pt_regs *regs)
{
	int off = modrm_reg_slot(insn);
	return off < 0 ? nullptr : (unsigned long *)((u8 *)regs + off);
}

int operand_segment(const struct decoded_insn *insn, const struct pt_regs *regs, int slot,
		    unsigned long *base, unsigned long *limit)
{
	int seg = choose_segment(insn, slot);
	if (seg < 0)
		return seg;
	unsigned long b = segment_base_of(regs, seg);
	if (b == BAD_ADDRESS)
		return -EINVAL;
	unsigned long l = segment_limit_of(regs, seg);
	if (!l)
		return -EINVAL;
	*base = b;
	*limit = l;
	return 0;
}

unsigned long segment_base_of(const struct pt_regs *regs, int seg)
{
	struct seg_desc desc;
	if (!segment_descriptor(regs, seg, &desc))
		return BAD_ADDRESS;
	return seg_desc_base(&desc);
}

unsigned long operand_linear_address(struct decoded_insn *insn, struct pt_regs *regs)
{
	if (!insn || !regs || decode_opcode(insn))
		return BAD_ADDRESS;
	if (insn->addr_bytes == 2)
		return address_16(insn, regs);
	if (insn->addr_bytes == 4)
		return address_32(insn, regs);
	return BAD_ADDRESS;
}

int code_segment_sizes(const struct pt_regs *regs)
{
	u16 sel = (u16)regs->cs;
	if (sel & 0x8000)
		return (s16)sel;
	struct seg_desc desc;
	if (!descriptor_fetch(&desc, sel) || !(seg_desc_type(&desc) & 8))
		return -EINVAL;
	bool l = desc_long(&desc), d = desc_default_big(&desc);
	if (l && d)
		return -EINVAL;
	if (l)
		return 0x84;
	return d ? 0x44 : 0x22;
}

int code_linear_ip(const struct pt_regs *regs, unsigned long *ip)
{
	u16 sel = (u16)regs->cs;
	if (sel == 0 || (sel & 0x8000))
		return -EINVAL;
	unsigned long base = segment_base_of(regs, INSN_SEG_CS);
	if (base == BAD_ADDRESS)
		return -EINVAL;
	*ip = base + regs->ip;
	return 0;
}

bool decode_at_frame(struct decoded_insn *insn, const struct pt_regs *regs, const u8 *buf, int len)
{
	decoder_reset(insn, buf, len, 0);
	int sizes = code_segment_sizes(regs);
	if (sizes < 0)
		return false;
	insn->opnd_bytes = (u8)(sizes & 0xf);
	insn->addr_bytes = (u8)((sizes >> 4) & 0xf);
	if (decode_length(insn))
		return false;
	return insn->length <= len;
}
