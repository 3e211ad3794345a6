// i386 signal frames as user space sees them (the classic frame, the real-time frame with its
// siginfo and user context, the saved register context), the arithmetic that places a frame on
// the user stack, and the system-call restart rules applied when a signal is taken.
#pragma once

#include "ptrace.h"  // quoted: host tests see a C library header of that name
#include <zantor/signal_types.h>
#include <zantor/types.h>

// The saved registers, 22 words. Selectors are stored zero-extended.
struct signal_context {
	u32 gs, fs, es, ds;
	u32 di, si, bp, sp, bx, dx, cx, ax;
	u32 trapno, err;
	u32 ip, cs, flags;
	u32 sp_at_signal, ss;
	u32 fpstate;   // user address of the FPU area, or 0
	u32 oldmask;   // word 0 of the blocked set
	u32 cr2;
};
static_assert(sizeof(struct signal_context) == 88);
static_assert(__builtin_offsetof(struct signal_context, ax) == 44);
static_assert(__builtin_offsetof(struct signal_context, ip) == 56);
static_assert(__builtin_offsetof(struct signal_context, fpstate) == 76);
static_assert(__builtin_offsetof(struct signal_context, cr2) == 84);

// pop %eax; mov $119, %eax (sigreturn); int $0x80
constexpr u8 SIGFRAME_RETCODE[8] = { 0x58, 0xB8, 0x77, 0x00, 0x00, 0x00, 0xCD, 0x80 };
// mov $173, %eax (rt_sigreturn); int $0x80; one byte of padding
constexpr u8 RT_SIGFRAME_RETCODE[8] = { 0xB8, 0xAD, 0x00, 0x00, 0x00, 0xCD, 0x80, 0x00 };

// Frame of a handler installed without SA_SIGINFO.
struct sigframe {
	u32 pretcode;          // where the handler returns
	s32 sig;
	struct signal_context sc;
	u8 legacy_fpstate[624];  // room of the old in-frame FPU image; never written
	u32 extramask;         // word 1 of the blocked set
	u8 retcode[8];
};
static_assert(sizeof(struct sigframe) == 732);
static_assert(__builtin_offsetof(struct sigframe, sc) == 8);
static_assert(__builtin_offsetof(struct sigframe, extramask) == 720);
static_assert(__builtin_offsetof(struct sigframe, retcode) == 724);

// The alternate-stack description inside a user context (the user stack_t layout).
struct sigframe_stack {
	u32 ss_sp;
	s32 ss_flags;
	u32 ss_size;
};
static_assert(sizeof(struct sigframe_stack) == 12);

struct signal_ucontext {
	u32 uc_flags;          // 1 when an XSAVE trailer follows the FPU image; 0 here
	u32 uc_link;
	struct sigframe_stack uc_stack;
	struct signal_context uc_mcontext;
	kernel_sigset_t uc_sigmask;
};
static_assert(sizeof(struct signal_ucontext) == 116);

constexpr unsigned int SIGINFO_USER_SIZE = 128;

// Frame of a handler installed with SA_SIGINFO.
struct rt_signal_frame {
	u32 pretcode;
	s32 sig;
	u32 pinfo;             // user address of info
	u32 puc;               // user address of uc
	u8 info[SIGINFO_USER_SIZE];
	struct signal_ucontext uc;
	u8 retcode[8];
};
static_assert(sizeof(struct rt_signal_frame) == 268);
static_assert(__builtin_offsetof(struct rt_signal_frame, info) == 16);
static_assert(__builtin_offsetof(struct rt_signal_frame, uc) == 144);
static_assert(__builtin_offsetof(struct rt_signal_frame, uc.uc_stack) == 152);
static_assert(__builtin_offsetof(struct rt_signal_frame, uc.uc_mcontext) == 164);
static_assert(__builtin_offsetof(struct rt_signal_frame, uc.uc_sigmask) == 252);
static_assert(__builtin_offsetof(struct rt_signal_frame, retcode) == 260);

// Handler flags the frame code reads (the user sa_flags values).
constexpr unsigned long SIGFRAME_SA_SIGINFO = 0x4;
constexpr unsigned long SIGFRAME_SA_HAS_RESTORER = 0x04000000;
constexpr unsigned long SIGFRAME_SA_ONSTACK = 0x08000000;
constexpr unsigned long SIGFRAME_SA_RESTART = 0x10000000;
// Alternate-stack flag: the stack is reset when a handler starts on it.
constexpr unsigned int SIGFRAME_SS_DISARM_ON_USE = 0x80000000u;

// The classic frame's sigreturn pops the signal number first: the frame is 8 bytes below the
// stack pointer at the call; rt_sigreturn's is 4 bytes below.
constexpr unsigned long SIGRETURN_FRAME_BIAS = 8;
constexpr unsigned long RT_SIGRETURN_FRAME_BIAS = 4;

// The vDSO entries a handler without its own restorer returns through.
constexpr unsigned long VDSO_SIGRETURN_OFFSET = 0x584;
constexpr unsigned long VDSO_RT_SIGRETURN_OFFSET = 0x590;

// EFLAGS bits a context may set on sigreturn: CF PF AF ZF SF TF DF OF RF AC.
constexpr unsigned long SIGCONTEXT_FLAGS_MASK = 0x50DD5;
// Cleared when a handler starts: TF, DF and RF.
constexpr unsigned long SIGHANDLER_FLAGS_CLEAR = 0x100 | 0x400 | 0x10000;

// The bytes the FPU area of a frame takes: the 112-byte x87 environment (with the status and
// marker words) ahead of a 512-byte FXSAVE image, or the 112-byte FNSAVE form alone.
constexpr unsigned long FPU_SIGNAL_ENV_SIZE = 112;
constexpr unsigned long fpu_signal_area_bytes(bool fxsr)
{
	return fxsr ? FPU_SIGNAL_ENV_SIZE + 512 : FPU_SIGNAL_ENV_SIZE;
}

// The largest frame: the classic frame, 15 bytes of frame alignment, 63 of FPU alignment and the
// FPU area, rounded up to 16.
constexpr unsigned long signal_frame_max_for(unsigned long fpu_area_size)
{
	return (sizeof(struct sigframe) + 15 + 63 + fpu_area_size + 15) & ~15ul;
}
static_assert(signal_frame_max_for(fpu_signal_area_bytes(true)) == 1440);
static_assert(signal_frame_max_for(fpu_signal_area_bytes(false)) == 928);

// What placing a frame needs to know about the task at delivery.
struct sigframe_stack_input {
	unsigned long sp;           // user stack pointer at delivery
	unsigned long ss;           // user stack selector
	unsigned long alt_base;     // alternate stack
	unsigned long alt_size;
	unsigned int alt_flags;
	unsigned long sa_flags;     // the handler's flags
	unsigned long sa_restorer;
	unsigned long fpu_area_size;
	bool fxsr;
};

struct sigframe_place {
	unsigned long frame;        // user address of the frame
	unsigned long fpu_area;     // start of the FPU area (environment first with FXSR)
	unsigned long fpu_image;    // the 64-byte aligned register image
	bool on_altstack;           // nested on, or entering, the alternate stack
	bool overflow;              // the frame does not fit on the alternate stack
};

// Chooses the stack, reserves the FPU area below it and aligns the frame so that its address is
// 12 mod 16, as after a call. Pure arithmetic: nothing is read or written.
struct sigframe_place sigframe_place_compute(const struct sigframe_stack_input *in,
					     unsigned long frame_size);

// Whether sp lies on the alternate stack described (auto-disarmed stacks never count).
bool sigframe_on_altstack(unsigned long sp, unsigned long base, unsigned long size,
			  unsigned int flags);

// The restart rules for a task that leaves a system call with a restart code in EAX.
// With a handler to run: -ERESTART_RESTARTBLOCK and -ERESTARTNOHAND give -EINTR,
// -ERESTARTSYS restarts only when the handler has SA_RESTART, -ERESTARTNOINTR always restarts.
void signal_restart_with_handler(struct pt_regs *regs, unsigned long sa_flags);
// Without a handler every restart code re-executes the call; -ERESTART_RESTARTBLOCK through
// restart_syscall (number 0).
void signal_restart_without_handler(struct pt_regs *regs);
