// The register frame that every entry into the kernel builds on the stack (17 words, lowest
// address first), its slot offsets for the entry assembly, and the entry markers kept in the
// high half of the saved cs word.
#pragma once

#define PT_BX       0
#define PT_CX       4
#define PT_DX       8
#define PT_SI       12
#define PT_DI       16
#define PT_BP       20
#define PT_AX       24
#define PT_DS       28
#define PT_ES       32
#define PT_FS       36
#define PT_GS       40
#define PT_ORIG_AX  44
#define PT_IP       48
#define PT_CS       52
#define PT_FLAGS    56
#define PT_SP       60
#define PT_SS       64
#define PT_REGS_SIZE 68

// Entry markers (bits 16-31 of the saved cs word; only the entry and return code use them).
#define FRAME_FROM_ENTRY_STACK  0x80000000
#define FRAME_FROM_USER_CR3     0x40000000
#define FRAME_FROM_KERNEL       0x20000000
#define FRAME_FROM_STACK16      0x10000000

// Privilege bits of a selector: 3 in the saved cs of a user-mode frame.
#define SEGMENT_RPL_BITS        3

#ifndef __ASSEMBLY__
#include <zantor/types.h>

// gs is not a saved register: exceptions leave their handler's address there, other entries 0.
// orig_ax holds the error code (exceptions), the vector (interrupts) or the call number until
// the handler runs, then -1.
struct pt_regs {
	unsigned long bx, cx, dx, si, di, bp, ax;
	unsigned long ds, es, fs, gs;
	unsigned long orig_ax;
	unsigned long ip, cs, flags, sp, ss;
};
static_assert(sizeof(struct pt_regs) == PT_REGS_SIZE);
static_assert(__builtin_offsetof(struct pt_regs, ax) == PT_AX);
static_assert(__builtin_offsetof(struct pt_regs, gs) == PT_GS);
static_assert(__builtin_offsetof(struct pt_regs, orig_ax) == PT_ORIG_AX);
static_assert(__builtin_offsetof(struct pt_regs, ip) == PT_IP);
static_assert(__builtin_offsetof(struct pt_regs, cs) == PT_CS);
static_assert(__builtin_offsetof(struct pt_regs, ss) == PT_SS);

constexpr unsigned long X86_EFLAGS_TF = 0x100;
constexpr unsigned long X86_EFLAGS_VM = 0x20000;
constexpr unsigned long SEGMENT_RPL_MASK = 3;

// A frame from user mode: the interrupted selector has privilege 3.
static inline bool user_mode(const struct pt_regs *regs)
{
	return (regs->cs & SEGMENT_RPL_MASK) == 3;
}

static inline unsigned long instruction_pointer(const struct pt_regs *regs)
{
	return regs->ip;
}

// The entry code leaves EBP = frame address with bit 31 clear; bit 31 set again gives the frame.
constexpr unsigned long FRAME_POINTER_REGS_BIT = 0x80000000ul;
static inline unsigned long pt_regs_encode(const struct pt_regs *regs)
{
	return (unsigned long)regs & ~FRAME_POINTER_REGS_BIT;
}
static inline struct pt_regs *pt_regs_decode(unsigned long bp)
{
	return (struct pt_regs *)(bp | FRAME_POINTER_REGS_BIT);
}
#endif
