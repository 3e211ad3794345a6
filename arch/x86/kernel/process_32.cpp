// The C half of the task switch (thread state hand-over), the initial stack frame of a new
// task and its first return. FPU, TLS, I/O-bitmap and speculation hand-over join with user
// tasks: kernel tasks hold none of that state.
#include <asm/desc.h>
#include <asm/ptrace.h>
#include <zantor/bug.h>
#include <zantor/panic.h>
#include <zantor/percpu.h>
#include <zantor/sched.h>

#include "switch_offsets.h"

static_assert(__builtin_offsetof(struct task_struct, thread.saved_sp) == TASK_SAVED_SP);
static_assert(__builtin_offsetof(struct task_struct, stack_canary) == TASK_STACK_CANARY);

DEFINE_PER_CPU_INIT(struct task_struct *, cpu_running_task, &init_task);
DEFINE_PER_CPU(unsigned long, cpu_stack_top);
DEFINE_PER_CPU(unsigned long, cpu_stack_canary);

extern "C" void fork_return_stub(void);

// Second stage of the switch, entered by a jump from switch_kernel_stack with interrupts off;
// its return goes to next's saved return address.
extern "C" struct task_struct *switch_thread_state(struct task_struct *prev, struct task_struct *next)
{
	unsigned int cpu = raw_smp_processor_id();

	__asm__ __volatile__("movl %%gs, %0" : "=r"(prev->thread.saved_gs));
	cpu_entry_tss(cpu)->x86_tss.sp1 = next->thread.stack_top;
	this_cpu_write(cpu_stack_top, (unsigned long)next->kernel_stack + TASK_STACK_SIZE);
	if (prev->thread.saved_gs || next->thread.saved_gs)
		__asm__ __volatile__("movl %0, %%gs" : : "r"(next->thread.saved_gs));
	this_cpu_write(cpu_running_task, next);
	return prev;
}

// Lays out a new task's stack: padding and a zeroed register frame at the top, and below it the
// frame its first switch-in pops (return into fork_return_stub with the function and argument
// in EBX and EDI).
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
	p->thread.io_bitmap_ref = nullptr;
	p->thread.iopl_warned = 0;
	p->thread.pkey_rights = 0;
	p->thread_flags &= ~THREAD_IO_BITMAP;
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
