// The stacks a kernel address can lie on (task, interrupt, entry and double-fault stacks), their
// classification for the unwinder and the call-trace printer, and the task stack's layout.
#pragma once

#include <zantor/sched.h>
#include <zantor/types.h>

struct pt_regs;

// Every task's kernel stack is 8 KiB.
constexpr unsigned long THREAD_SIZE = 8192;
// Bytes left free above a task's own register frame at the top of its stack.
constexpr unsigned long TOP_OF_KERNEL_STACK_PADDING = 8;

enum stack_type : unsigned int {
	STACK_TYPE_UNKNOWN = 0,
	STACK_TYPE_TASK = 1,
	STACK_TYPE_IRQ = 2,
	STACK_TYPE_SOFTIRQ = 3,
	STACK_TYPE_ENTRY = 4,
	STACK_TYPE_EXCEPTION = 5,  // the double-fault stack
};

struct stack_region {
	unsigned int type;
	unsigned long *begin, *end;
	unsigned long *next_sp;  // the stack pointer of the stack this one interrupted
};

// Offsets in a CPU's entry area.
constexpr unsigned long CEA_ENTRY_STACK_BEGIN = 0x2000;
constexpr unsigned long CEA_ENTRY_STACK_END = 0x3000;
constexpr unsigned long CEA_DF_STACK_BEGIN = 0x4000;
constexpr unsigned long CEA_DF_STACK_END = 0x4f98;   // the double-fault TSS starts here
constexpr unsigned long CEA_TSS = 0x5000;            // TSS sp1 lies 0x200c above the entry stack top
static_assert(CEA_TSS + 0xc == CEA_ENTRY_STACK_END + 0x200c);

// Start of a CPU's entry area.
unsigned long cpu_entry_area_base(unsigned int cpu);

// The boot task runs on the start-up stack of the image (head code).
extern "C" unsigned long init_stack[];

// The lowest address of a task's kernel stack, or null for a task without one.
static inline unsigned long *task_stack_page(const struct task_struct *task)
{
	return task == &init_task ? init_stack : (unsigned long *)task->kernel_stack;
}

// 0 or -EINVAL. With a visit mask, a stack type met a second time is refused (with a one-time
// warning), so a walk can never loop between stacks.
int stack_classify(unsigned long *stack, struct task_struct *task, struct stack_region *info,
		   unsigned long *visit_mask);
// "IRQ", "SOFTIRQ", "ENTRY_TRAMPOLINE", "#DF", or null (the task stack has no name).
const char *stack_region_name(unsigned int type);

// The call trace of a task from a frame (or none) and a stack pointer (or none).
void oops_call_trace_print(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			   const char *log_lvl);
void task_stack_print(struct task_struct *task, unsigned long *sp, const char *log_lvl);

// Kernel-stack walk: hands return addresses to consume until it refuses (returns false).
typedef bool (*stack_consume_fn)(void *cookie, unsigned long addr);
void stack_walk_arch(stack_consume_fn consume, void *cookie, struct task_struct *task,
		     struct pt_regs *regs);
