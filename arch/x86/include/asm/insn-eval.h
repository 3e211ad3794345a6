// Operand evaluation: a decoded instruction plus a saved register frame give the register slots
// of its operands and the linear address of its memory operand, under the segment rules of
// 16- and 32-bit protected mode.
#pragma once

#include <asm/insn.h>
#include "ptrace.h"  // quoted: host tests see a C library header of that name
#include <zantor/types.h>

struct pt_regs;
struct seg_desc;

// Segment registers as operand_segment and segment_base_of name them.
enum insn_segment { INSN_SEG_ES, INSN_SEG_CS, INSN_SEG_SS, INSN_SEG_DS, INSN_SEG_FS, INSN_SEG_GS };

// Register numbers 0-11 (ax cx dx bx sp bp si di ds es fs gs) to pt_regs byte offsets.
[[nodiscard]] int regs_slot_offset(const struct pt_regs *regs, int regno);
[[nodiscard]] int modrm_rm_slot(const struct decoded_insn *insn);
[[nodiscard]] int modrm_reg_slot(const struct decoded_insn *insn);
unsigned long *modrm_reg_pointer(const struct decoded_insn *insn, struct pt_regs *regs);

// All ones on failure.
unsigned long operand_linear_address(struct decoded_insn *insn, struct pt_regs *regs);
[[nodiscard]] int operand_segment(const struct decoded_insn *insn, const struct pt_regs *regs,
				  int slot, unsigned long *base, unsigned long *limit);
[[nodiscard]] int code_segment_sizes(const struct pt_regs *regs);
[[nodiscard]] int code_linear_ip(const struct pt_regs *regs, unsigned long *ip);
bool decode_at_frame(struct decoded_insn *insn, const struct pt_regs *regs, const u8 *buf, int len);
unsigned long segment_base_of(const struct pt_regs *regs, int seg);

// Descriptor access (arch/x86/lib/insn_desc.cpp; host tests supply their own).
bool descriptor_fetch(struct seg_desc *out, u16 selector);
u16 segment_read_gs(void);
// 15 code bytes at the frame's linear ip: the count copied, or -EINVAL.
[[nodiscard]] int fetch_user_insn(const struct pt_regs *regs, u8 *buf);
[[nodiscard]] int fetch_user_insn_atomic(const struct pt_regs *regs, u8 *buf);
