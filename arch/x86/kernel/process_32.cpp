// The C half of the task switch (FPU, GS, TLS, kernel-stack pointers and the rare per-task
// processor state), the I/O bitmap on the way to user mode, the initial stack frame of a new
// task and its first return, and the wait-channel stack walk.
#include <asm/desc.h>
#include <asm/io_bitmap.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <zantor/bug.h>
#include <zantor/panic.h>
#include <zantor/percpu.h>
#include <zantor/sched.h>
#include <zantor/string.h>

#include "fpu/fpu.h"
#include "switch_offsets.h"

static_assert(__builtin_offsetof(struct task_struct, thread.saved_sp) == TASK_SAVED_SP);
static_assert(__builtin_offsetof(struct task_struct, stack_canary) == TASK_STACK_CANARY);

DEFINE_PER_CPU_INIT(struct task_struct *, cpu_running_task, &init_task);
DEFINE_PER_CPU(unsigned long, cpu_stack_top);
DEFINE_PER_CPU(unsigned long, cpu_stack_canary);
DEFINE_PER_CPU(bool, __tss_limit_invalid);

extern "C" void fork_return_stub(void);

// The routine mitigation_call_thunk calls; the mitigation set-up installs a real one.
extern "C" void mitigation_routine_none(void) {}
extern "C" void (*mitigation_routine)(void);
void (*mitigation_routine)(void) = mitigation_routine_none;

constexpr unsigned int GDT_ENTRY_TLS_MIN = 6;
constexpr unsigned int GDT_TLS_ENTRIES = 3;
constexpr u32 MSR_IA32_DEBUGCTL = 0x1d9;
constexpr u64 DEBUGCTL_BTF = 1u << 1;
constexpr u32 MSR_MISC_FEATURES_ENABLES = 0x140;
constexpr u64 MISC_FEATURES_CPUID_FAULT = 1u << 0;

// Flags that send a switch through switch_thread_extra: incoming, and outgoing (which adds the
// I/O bitmap, whose TSS copy is only invalidated on the way out).
constexpr unsigned long SWITCH_WORK_IN = THREAD_SSB_DISABLE | THREAD_SPEC_IB | THREAD_CPUID_FAULT |
					 THREAD_TSC_SIGSEGV | THREAD_SPEC_FORCE_UPDATE | THREAD_BLOCKSTEP;
constexpr unsigned long SWITCH_WORK_OUT = SWITCH_WORK_IN | THREAD_IO_BITMAP;

// Conditional single-thread indirect-branch prediction is a mitigation mode that is not built:
// the bit never counts.
static constexpr bool switch_stibp_conditional = false;

static void cpuid_fault_set(bool on)
{
	u64 v;

	if (rdmsr_safe(MSR_MISC_FEATURES_ENABLES, &v))
		return;
	v = on ? v | MISC_FEATURES_CPUID_FAULT : v & ~MISC_FEATURES_CPUID_FAULT;
	(void)wrmsr_safe(MSR_MISC_FEATURES_ENABLES, v);
}

// The rare half of the switch, interrupts off. Speculation control follows the task bits once the
// mitigations exist; nothing sets those bits before then.
static void switch_thread_extra(struct task_struct *prev, struct task_struct *next,
				unsigned long prev_flags, unsigned long next_flags)
{
	unsigned int cpu = raw_smp_processor_id();

	if (prev_flags & THREAD_IO_BITMAP)
		cpu_entry_tss(cpu)->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	if ((prev_flags | next_flags) & THREAD_BLOCKSTEP) {
		u64 debugctl;
		if (!rdmsr_safe(MSR_IA32_DEBUGCTL, &debugctl)) {
			debugctl &= ~DEBUGCTL_BTF;
			if (next_flags & THREAD_BLOCKSTEP)
				debugctl |= DEBUGCTL_BTF;
			(void)wrmsr_safe(MSR_IA32_DEBUGCTL, (u32)debugctl);
		}
	}
	if ((prev_flags ^ next_flags) & THREAD_TSC_SIGSEGV) {
		if (next_flags & THREAD_TSC_SIGSEGV)
			cr4_update_irqsoff(X86_CR4_TSD, 0);
		else
			cr4_update_irqsoff(0, X86_CR4_TSD);
	}
	if ((prev_flags ^ next_flags) & THREAD_CPUID_FAULT)
		cpuid_fault_set(next_flags & THREAD_CPUID_FAULT);
	(void)prev;
	(void)next;
}

// Second stage of the switch, entered by a jump from switch_kernel_stack with interrupts off;
// its return goes to next's saved return address.
extern "C" struct task_struct *switch_thread_state(struct task_struct *prev, struct task_struct *next)
{
	unsigned int cpu = raw_smp_processor_id();
	struct tss_struct *tss = cpu_entry_tss(cpu);

	fpu_switch_out(prev, cpu);
	__asm__ __volatile__("movl %%gs, %0" : "=r"(prev->thread.saved_gs));
	memcpy(&cpu_gdt_rw(cpu)[GDT_ENTRY_TLS_MIN], next->thread.tls_descs,
	       GDT_TLS_ENTRIES * sizeof(struct seg_desc));

	unsigned long prev_flags = READ_ONCE(prev->thread_flags);
	unsigned long next_flags = READ_ONCE(next->thread_flags);
	if (!switch_stibp_conditional) {
		prev_flags &= ~THREAD_SPEC_IB;
		next_flags &= ~THREAD_SPEC_IB;
	}
	if (unlikely((next_flags & SWITCH_WORK_IN) || (prev_flags & SWITCH_WORK_OUT)))
		switch_thread_extra(prev, next, prev_flags, next_flags);

	tss->x86_tss.sp1 = next->thread.stack_top;
	if (unlikely(next->thread.sysenter_selector != tss->x86_tss.ss1)) {
		tss->x86_tss.ss1 = (u16)next->thread.sysenter_selector;
		(void)wrmsr_safe(MSR_IA32_SYSENTER_CS, next->thread.sysenter_selector);
	}
	this_cpu_write(cpu_stack_top, (unsigned long)next->kernel_stack + TASK_STACK_SIZE);
	if (prev->thread.saved_gs || next->thread.saved_gs)
		__asm__ __volatile__("movl %0, %%gs" : : "r"(next->thread.saved_gs));
	this_cpu_write(cpu_running_task, next);
	return prev;
}

void tss_io_bitmap_refresh(void)
{
	struct task_struct *curr = current;
	unsigned int cpu = raw_smp_processor_id();
	struct tss_struct *tss = cpu_entry_tss(cpu);

	if (!(READ_ONCE(curr->thread_flags) & THREAD_IO_BITMAP)) {
		tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	} else if (curr->thread.emulated_iopl == 3) {
		tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_VALID_ALL;
	} else {
		struct io_bitmap_record *iobm = (struct io_bitmap_record *)curr->thread.io_bitmap_ref;
		if (WARN_ON_ONCE(!iobm)) {
			__atomic_fetch_and(&curr->thread_flags, ~THREAD_IO_BITMAP, __ATOMIC_SEQ_CST);
			tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
		} else {
			if (tss->io_bitmap.prev_sequence != iobm->seq_number) {
				// Enough bytes to overwrite whatever the previous bitmap denied.
				unsigned int bytes = tss->io_bitmap.prev_max > iobm->bytes_used
							     ? tss->io_bitmap.prev_max : iobm->bytes_used;
				if (bytes > IO_BITMAP_BYTES)
					bytes = IO_BITMAP_BYTES;
				memcpy(tss->io_bitmap.bitmap, iobm->port_bits, bytes);
				tss->io_bitmap.prev_max = iobm->bytes_used;
				tss->io_bitmap.prev_sequence = iobm->seq_number;
			}
			tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_VALID_MAP;
		}
	}
	if (this_cpu_read(__tss_limit_invalid)) {
		struct seg_desc *d = &cpu_gdt_rw(cpu)[GDT_ENTRY_TSS];
		d->type_bits = (u8)((d->type_bits & ~0xf) | 0x9);
		__asm__ __volatile__("ltr %w0" : : "r"((u16)(GDT_ENTRY_TSS * 8)) : "memory");
		this_cpu_write(__tss_limit_invalid, false);
	}
}

// A task being released must not keep an address space.
void thread_release_check(struct task_struct *p)
{
	if (p->mm)
		panic("kernel BUG at arch/x86/kernel/process: released task still has an address space");
}

// Lays out a new task's stack: padding and a zeroed register frame at the top, and below it the
// frame its first switch-in pops (return into fork_return_stub with the function and argument
// in EBX and EDI). The FPU state starts from the initial values.
void thread_copy_kernel(struct task_struct *p, int (*fn)(void *), void *arg)
{
	unsigned long top = (unsigned long)p->kernel_stack + TASK_STACK_SIZE - 8;
	struct pt_regs *regs = (struct pt_regs *)(top - sizeof(struct pt_regs));
	struct switched_out_frame *frame = (struct switched_out_frame *)((unsigned long)regs - sizeof(*frame));

	*regs = {};
	*frame = {};
	frame->ret_addr = (unsigned long)fork_return_stub;
	frame->bp = (unsigned long)regs & ~0x80000000ul;
	frame->flags = 2;
	frame->bx = (unsigned long)fn;
	frame->di = (unsigned long)arg;
	p->thread.saved_sp = (unsigned long)frame;
	p->thread.stack_top = top;
	p->thread.sysenter_selector = KERNEL_CS;
	p->thread.saved_gs = 0;
	p->thread.io_bitmap_ref = nullptr;
	p->thread.emulated_iopl = 0;
	p->thread.iopl_warned = 0;
	p->thread.pkey_rights = 0;
	p->thread_flags &= ~THREAD_IO_BITMAP;
	fpu_copy_to_child(p);
}

void new_task_first_switch(struct task_struct *prev);

extern "C" void fork_return(struct task_struct *prev, struct pt_regs *regs, int (*fn)(void *), void *arg)
{
	(void)regs;
	new_task_first_switch(prev);
	if (fn)
		fn(arg);
	panic("kernel BUG at arch/x86/kernel/process: kernel thread function returned");
}

bool address_in_scheduler_text(unsigned long addr);

// The first return address on a switched-out task's stack outside the scheduler, found by
// following the frame-pointer chain from its saved frame; 0 when the chain leaves the stack.
unsigned long task_wchan_walk(struct task_struct *p)
{
	unsigned long lo = (unsigned long)p->kernel_stack;
	unsigned long hi = lo + TASK_STACK_SIZE;
	const struct switched_out_frame *frame = (const struct switched_out_frame *)p->thread.saved_sp;
	unsigned long ret = frame->ret_addr;
	unsigned long bp = frame->bp;

	for (int depth = 0; depth < 16; depth++) {
		if (!address_in_scheduler_text(ret))
			return ret;
		if (bp < lo || bp > hi - 8 || (bp & 3))
			return 0;
		ret = ((const unsigned long *)bp)[1];
		bp = ((const unsigned long *)bp)[0];
	}
	return 0;
}
