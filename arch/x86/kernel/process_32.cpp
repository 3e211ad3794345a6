// The C half of the task switch (FPU, GS, TLS, kernel-stack pointers and the rare per-task
// processor state), the I/O bitmap on the way to user mode, the initial stack frame of a new
// task and its first return, and the wait-channel stack walk.
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/io_bitmap.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/tls.h>
#include <zantor/bug.h>
#include <zantor/entry_common.h>
#include <zantor/irqflags.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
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

constexpr u32 MSR_IA32_DEBUGCTL = 0x1d9;
constexpr u64 DEBUGCTL_BTF = 1u << 1;

// Flags that send a switch through switch_thread_extra: incoming, and outgoing (which adds the
// I/O bitmap, whose TSS copy is only invalidated on the way out).
constexpr unsigned long SWITCH_WORK_IN = THREAD_SSB_DISABLE | THREAD_SPEC_IB | THREAD_CPUID_FAULT |
					 THREAD_TSC_SIGSEGV | THREAD_SPEC_FORCE_UPDATE | THREAD_BLOCKSTEP;
constexpr unsigned long SWITCH_WORK_OUT = SWITCH_WORK_IN | THREAD_IO_BITMAP;

// Conditional single-thread indirect-branch prediction is a mitigation mode that is not built:
// the bit never counts.
static constexpr bool switch_stibp_conditional = false;

unsigned long user_gs_read(void)
{
	unsigned long sel;

	__asm__ __volatile__("movl %%gs, %0" : "=r"(sel));
	return sel & 0xffff;
}

// A selector whose descriptor no longer loads (an entry cleared meanwhile) leaves GS null
// instead of faulting in the kernel: the fix-up zeroes EAX and retries the load.
void user_gs_load(unsigned long selector)
{
	__asm__ __volatile__("1:	movl %k0, %%gs\n"
			     EXTABLE_ASM(1b, 1b, %c[fix])
			     : "+a"(selector)
			     : [fix] "i"(EXDATA(EXFIX_IMM_REG, EXREG_AX, 0, 0))
			     : "memory");
}

void tls_load_cpu(const struct task_struct *task)
{
	memcpy(&cpu_gdt_rw(raw_smp_processor_id())[GDT_ENTRY_TLS_MIN], task->thread.tls_descs,
	       sizeof(task->thread.tls_descs));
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
		cpuid_fault_switch(next_flags & THREAD_CPUID_FAULT);
	(void)prev;
	(void)next;
}

// The next task runs on its own address space's page directory, a task without one on the
// kernel's: never on a user directory it holds no reference to, which may be freed under it.
static void switch_page_directory(struct task_struct *next)
{
	struct mm_struct *mm = next->mm ? next->mm : &init_mm;
	u32 cr3;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	if ((cr3 & PAGE_MASK) != (u32)mm_virt_to_phys(mm->pgd))
		mm_switch_load(mm);
	next->loaded_mm = mm;
}

// Second stage of the switch, entered by a jump from switch_kernel_stack with interrupts off;
// its return goes to next's saved return address.
extern "C" struct task_struct *switch_thread_state(struct task_struct *prev, struct task_struct *next)
{
	unsigned int cpu = raw_smp_processor_id();
	struct tss_struct *tss = cpu_entry_tss(cpu);

	fpu_switch_out(prev, cpu);
	switch_page_directory(next);
	prev->thread.saved_gs = user_gs_read();
	tls_load_cpu(next);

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
		user_gs_load(next->thread.saved_gs);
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

int task_record_dup(struct task_struct *dst, const struct task_struct *src)
{
	memcpy(dst, src, sizeof(*dst));
	// The FPU record behind it is filled by fpu_copy_to_child; nothing of the parent's stays.
	memset((char *)dst + sizeof(*dst), 0, arch_task_struct_size() - sizeof(*dst));
	return 0;
}

static unsigned long task_frame_top(const struct task_struct *p)
{
	return (unsigned long)p->kernel_stack + TASK_STACK_SIZE - TASK_STACK_PADDING;
}

struct pt_regs *task_pt_regs(const struct task_struct *p)
{
	return (struct pt_regs *)(task_frame_top(p) - sizeof(struct pt_regs));
}

// The stack of a new task: padding and its register frame at the top, and below it the frame
// its first switch-in pops (a return into fork_return_stub, with the kernel function and its
// argument in EBX and EDI, or none). Everything here is the child's alone.
static struct pt_regs *thread_frame_init(struct task_struct *p, int (*fn)(void *), void *arg)
{
	struct pt_regs *regs = task_pt_regs(p);
	struct switched_out_frame *frame = (struct switched_out_frame *)((unsigned long)regs - sizeof(*frame));

	*frame = {};
	frame->ret_addr = (unsigned long)fork_return_stub;
	frame->bp = pt_regs_encode(regs);
	frame->flags = 2;
	frame->bx = (unsigned long)fn;
	frame->di = (unsigned long)arg;
	p->thread.saved_sp = (unsigned long)frame;
	p->thread.stack_top = task_frame_top(p);
	p->thread.sysenter_selector = KERNEL_CS;
	p->thread.saved_gs = user_gs_read();
	p->thread.io_bitmap_ref = nullptr;
	p->thread.iopl_warned = 0;
	for (void *&bp : p->thread.ptrace_breakpoints)
		bp = nullptr;
	p->thread.pkey_rights = 0;
	p->thread_flags &= ~THREAD_IO_BITMAP;
	fpu_copy_to_child(p);
	return regs;
}

int thread_copy(struct task_struct *p, const struct clone_request *req)
{
	struct task_struct *parent = current;
	struct pt_regs *regs = thread_frame_init(p, req->thread_fn, req->thread_fn_arg);

	if (p->task_flags & TF_KTHREAD) {
		*regs = {};
		return 0;
	}

	// A parent without a frame of its own (the boot and idle tasks) gives an all-zero one, as
	// a kernel thread's is.
	if (parent->thread.stack_top && !(parent->task_flags & TF_KTHREAD))
		*regs = *task_pt_regs(parent);
	else
		*regs = {};
	regs->ax = 0;
	// The parent's entry markers describe where its own frame was built, not the child's.
	regs->cs &= 0xffff;
	if (req->stack_base)
		regs->sp = req->stack_base;
	if (req->thread_fn) {
		// A user worker: it runs fn in the kernel and never returns to this frame as is.
		regs->sp = 0;
		regs->ip = 0;
		return 0;
	}
	// No function: the first switch-in goes straight to user mode, with the parent's FPU registers.
	fpu_inherit_to_child(p);
	if (req->flags & CLONE_SET_TLS)
		return tls_set_area(p, -1, user_ptr<struct user_desc>(req->tls), false);
	return 0;
}

void start_thread(struct pt_regs *regs, unsigned long new_ip, unsigned long new_sp)
{
	user_gs_load(0);
	regs->fs = 0;
	regs->ds = USER_DS;
	regs->es = USER_DS;
	regs->ss = USER_DS;
	regs->cs = USER_CS;
	regs->ip = new_ip;
	regs->sp = new_sp;
	regs->flags = X86_EFLAGS_IF;
}

void thread_flush(void)
{
	struct task_struct *curr = current;

	for (void *&bp : curr->thread.ptrace_breakpoints)
		bp = nullptr;
	preempt_disable();
	memset(curr->thread.tls_descs, 0, sizeof(curr->thread.tls_descs));
	tls_load_cpu(curr);
	preempt_enable();
}

void exec_arch_setup(void)
{
	struct task_struct *curr = current;

	if (READ_ONCE(curr->thread_flags) & THREAD_CPUID_FAULT) {
		// The flag and this CPU's MSR change together: no migration in between.
		preempt_disable();
		__atomic_fetch_and(&curr->thread_flags, ~THREAD_CPUID_FAULT, __ATOMIC_SEQ_CST);
		cpuid_fault_switch(false);
		preempt_enable();
	}
}

// No task gets an I/O bitmap before the port-permission calls exist: only the flag can be left.
void thread_exit_cleanup(struct task_struct *p)
{
	if (p == current && (READ_ONCE(p->thread_flags) & THREAD_IO_BITMAP))
		__atomic_fetch_and(&p->thread_flags, ~THREAD_IO_BITMAP, __ATOMIC_SEQ_CST);
}

void new_task_first_switch(struct task_struct *prev);

extern "C" void fork_return(struct task_struct *prev, struct pt_regs *regs, int (*fn)(void *), void *arg)
{
	new_task_first_switch(prev);
	if (fn) {
		fn(arg);
		// Only a function that set up a user program (start_thread) may return.
		if (!user_mode(regs))
			panic("kernel BUG at arch/x86/kernel/process: kernel thread function returned");
		regs->ax = 0;
	}
	// The common exit work (signals, rescheduling, I/O bitmap, FPU registers) precedes the
	// first IRET like every other return to user mode.
	local_irq_disable();
	user_exit_prepare(regs);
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
