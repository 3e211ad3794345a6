// Exception-table fix-up types: how a fault at a listed kernel instruction edits the saved frame
// before execution resumes at the entry's continuation, and the macros that emit entries.
//
// handler_data: bits 0-7 type, 8-11 register slot, 12-15 flags, 16-31 signed immediate.
#pragma once

#define EXFIX_NONE              0
#define EXFIX_RESUME            1
#define EXFIX_TRAPNR            2
#define EXFIX_USER_ACCESS       3
#define EXFIX_CLEAR_FS          5
#define EXFIX_FPU_RESTORE       6
#define EXFIX_BPF               7
#define EXFIX_WRMSR             8
#define EXFIX_RDMSR             9
#define EXFIX_WRMSR_SAFE        10
#define EXFIX_RDMSR_SAFE        11
#define EXFIX_WRMSR_IN_MCE      12
#define EXFIX_RDMSR_IN_MCE      13
#define EXFIX_RESUME_MCE_SAFE   14
#define EXFIX_TRAPNR_MCE_SAFE   15
#define EXFIX_POP_IMM_REG       16
#define EXFIX_IMM_REG           17
#define EXFIX_TRAPNR_FLAGGED    18
#define EXFIX_UCOPY_LEN         19
#define EXFIX_ZEROPAD           20
#define EXFIX_TYPE_MAX          20

#define EXFLAG_CLEAR_AX         0x1000
#define EXFLAG_CLEAR_DX         0x2000

// Register slots named by the register field (x86 encoding order, then the segment slots).
#define EXREG_AX 0
#define EXREG_CX 1
#define EXREG_DX 2
#define EXREG_BX 3
#define EXREG_SP 4
#define EXREG_BP 5
#define EXREG_SI 6
#define EXREG_DI 7
#define EXREG_DS 8
#define EXREG_ES 9
#define EXREG_FS 10
#define EXREG_GS 11

#ifdef __ASSEMBLY__
#define EXDATA(type, reg, flags, imm) \
	((type) | ((reg) << 8) | (flags) | (((imm) & 0xffff) << 16))
#else
#define EXDATA(type, reg, flags, imm) \
	((u32)(type) | ((u32)(reg) << 8) | (u32)(flags) | (((u32)(imm) & 0xffffu) << 16))
#endif

#ifdef __ASSEMBLY__
	.macro EXTABLE_ENTRY from, to, data
	.pushsection __ex_table, "a"
	.balign 4
	.long \from - ., \to - ., \data
	.popsection
	.endm
#else
#include <zantor/types.h>

struct pt_regs;
struct extable_record;

// Inline-asm form: from and to are labels of the asm text, data an integer constant.
#define EXTABLE_ASM(from, to, data)                                            \
	"	.pushsection __ex_table, \"a\"\n"                                      \
	"	.balign 4\n"                                                           \
	"	.long " #from " - ., " #to " - ., " #data "\n"                       \
	"	.popsection\n"

static inline unsigned int extable_data_type(u32 data) { return data & 0xff; }
static inline unsigned int extable_data_reg(u32 data) { return (data >> 8) & 0xf; }
static inline s32 extable_data_imm(u32 data) { return (s32)data >> 16; }

// 1 when an entry for regs->ip was found and applied (the frame now resumes at its
// continuation), 0 otherwise. fault_addr is the page-fault address (used by EXFIX_ZEROPAD only).
[[nodiscard]] int exception_fixup_apply(struct pt_regs *regs, int trapnr, unsigned long error_code,
					unsigned long fault_addr);
// The fix-up type of the entry for ip, or EXFIX_NONE.
int extable_fixup_type(unsigned long ip);
// Applies one entry to a frame (exception_fixup_apply after its look-up).
[[nodiscard]] int extable_entry_apply(const struct extable_record *e, struct pt_regs *regs, int trapnr,
				      unsigned long fault_addr);

// Reads size bytes of kernel memory without faulting: 0, or -EFAULT when a byte is unreadable.
[[nodiscard]] long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
#endif
