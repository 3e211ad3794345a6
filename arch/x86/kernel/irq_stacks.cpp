// Where each CPU's hard-interrupt and softirq stacks lie, for the unwinder: the per-CPU stack
// pointers and the classification of an address against them.
#include <asm/irq.h>
#include <asm/stacktrace.h>
#include <zantor/smp.h>

DEFINE_PER_CPU(unsigned long *, cpu_hardirq_stack);
DEFINE_PER_CPU(unsigned long *, cpu_softirq_stack);

// The next frame of an interrupt stack is the stack pointer saved in its lowest word.
static bool irq_stack_match(unsigned long *base, unsigned long *stack, unsigned int type,
			    struct stack_region *info)
{
	if (!base)
		return false;
	uintptr_t begin = (uintptr_t)base, addr = (uintptr_t)stack;
	if (addr < begin || addr - begin >= IRQ_STACK_SIZE)
		return false;
	info->type = type;
	info->begin = base;
	info->end = (unsigned long *)(begin + IRQ_STACK_SIZE);
	info->next_sp = (unsigned long *)base[0];
	return true;
}

bool irq_stack_classify(unsigned long *stack, unsigned int cpu, struct stack_region *info)
{
	return irq_stack_match(per_cpu(cpu_hardirq_stack, cpu), stack, STACK_TYPE_IRQ, info) ||
	       irq_stack_match(per_cpu(cpu_softirq_stack, cpu), stack, STACK_TYPE_SOFTIRQ, info);
}
