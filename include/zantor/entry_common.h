// The work that runs between an entry into the kernel and the return: the loop before every
// return to user mode (reschedule, signals, notify-resume work), the system-call entry and exit
// work, and context tracking, which tells RCU whether a CPU is idle, in an interrupt or in an NMI.
#pragma once

#include <zantor/types.h>

struct pt_regs;

// Thread-flag bits that make the way back to user mode run user_return_work_loop: notify-resume
// (0), signal pending (1), notify-signal (2), need-resched (4), lazy need-resched (5), user probe
// (8), patch pending (9; counted, no action).
constexpr unsigned long EXIT_TO_USER_WORK_MASK = 0x337;
constexpr unsigned long THREAD_UPROBE = 1ul << 8;
constexpr unsigned long THREAD_PATCH_PENDING = 1ul << 9;

// The task's syscall-work word (task_struct.entry_work).
constexpr u32 SYSCALL_WORK_SECCOMP = 1u << 0;
constexpr u32 SYSCALL_WORK_TRACEPOINT = 1u << 1;
constexpr u32 SYSCALL_WORK_TRACE = 1u << 2;
constexpr u32 SYSCALL_WORK_EMU = 1u << 3;
constexpr u32 SYSCALL_WORK_AUDIT = 1u << 4;
constexpr u32 SYSCALL_WORK_USER_DISPATCH = 1u << 5;
constexpr u32 SYSCALL_WORK_EXIT_TRAP = 1u << 6;
constexpr u32 SYSCALL_WORK_ENTER_MASK = 0x3f;
constexpr u32 SYSCALL_WORK_EXIT_MASK = 0x76;

// Interrupts off on entry and on return. Runs the work the flags ask for, with interrupts on,
// until none is left; returns the flags that remain.
unsigned long user_return_work_loop(struct pt_regs *regs, unsigned long flags);
// The last step before any return to user mode (interrupts off): the work loop, then the FPU,
// I/O-bitmap, stack-offset and divider steps.
void user_exit_prepare(struct pt_regs *regs);

// The number to run, or -1 when the call must not run (ax then keeps its value).
long syscall_entry_work(struct pt_regs *regs, long nr, u32 work);
void syscall_leave_work(struct pt_regs *regs, u32 work);

// The int $0x80 gate's entry code (entry_32.S; the IDT gives it DPL 3). SYSENTER's is
// sysenter_entry (asm/traps.h).
extern "C" const char int80_syscall_entry[];

// The C halves of the two system-call entries (entry_32.S). sysenter_syscall_handler answers
// whether the return may use SYSEXIT.
extern "C" void int80_syscall_handler(struct pt_regs *regs);
extern "C" bool sysenter_syscall_handler(struct pt_regs *regs);

// "randomize_kstack_offset=": while on, each system call runs lower on the task stack by
// kstack_offset_bytes(seed), 12 to 1,032 bytes in steps of 4; the seed changes at every return to
// user mode (rotated right by 5, XOR the time-stamp counter's low word).
constexpr u32 kstack_offset_bytes(u32 seed)
{
	return ((seed & 0x3fc) + 15) & 0x7fc;
}
static_assert(kstack_offset_bytes(0) == 12 && kstack_offset_bytes(0x3fc) == 1032);
static_assert(kstack_offset_bytes(0xfffffc03) == 12 && kstack_offset_bytes(4) % 4 == 0);
// The exit half: a new seed for this CPU when the option is on.
void kstack_offset_refresh(void);

// Where SYSENTER returns: vdso_base plus the offset of the instruction after the int $0x80 of
// the vDSO's __kernel_vsyscall (which pops EBP, EDX and ECX and returns). The vDSO build
// produces this offset; until that image exists this value stands for it.
constexpr unsigned long VDSO_INT80_LANDING_PAD = 0x579;
// What stand-in vDSO pages of the start-up cases hold there: pop %ebp; pop %edx; pop %ecx; ret.
constexpr u8 VDSO_LANDING_PAD_CODE[4] = { 0x5d, 0x5a, 0x59, 0xc3 };

// preempt_schedule and preempt_schedule_notrace with EAX, ECX and EDX preserved, for inline code
// that drops the last preemption reference without saving them (entry/thunk_32.S).
extern "C" void preempt_schedule_thunk(void);
extern "C" void preempt_schedule_notrace_thunk(void);

// Context tracking, per CPU. The tracking word (bits 0-1: 0 kernel, 1 idle; bit 2: RCU watching;
// a counter above that advances by 4 at each watching change) is the word RCU reads.
constexpr unsigned long CT_CONTEXT_IDLE = 1;
constexpr unsigned long CT_WATCHING = 4;
constexpr long CT_NMI_NEST_KERNEL = 0x40000000;
struct ct_nesting {
	long process_nest;  // 1 while the CPU runs kernel code, 0 in the idle loop
	long nmi_nest;      // CT_NMI_NEST_KERNEL outside interrupts, 0 idle, +2 per nesting
};
// The idle loop brackets its low-power state with these.
void ct_idle_enter(void);
void ct_idle_exit(void);
// An interrupt or NMI: RCU watches for its duration even when it came from idle.
void ct_interrupt_enter(void);
void ct_interrupt_exit(void);
void ct_nmi_enter(void);
void ct_nmi_exit(void);
// The calling CPU's nesting counts (for checks and tests).
struct ct_nesting ct_nesting_get(void);
