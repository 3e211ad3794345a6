// The 32-bit interrupt stacks: each CPU's 8 KiB hard-interrupt and softirq stacks, and the
// switch onto them around a flow handler or the softirq loop.
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <asm/ptrace.h>
#include <zantor/bootmem.h>
#include <zantor/errno.h>
#include <zantor/irqdesc.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

static inline unsigned long current_stack_pointer(void)
{
	unsigned long sp;
	__asm__ __volatile__("movl %%esp, %0" : "=r"(sp));
	return sp;
}

static bool on_stack_block(const unsigned long *base, unsigned long sp)
{
	return base && sp - (uintptr_t)base < IRQ_STACK_SIZE;
}

// Stores the current stack pointer in the stack's lowest word (the unwinder's link back),
// switches to its top and calls fn(arg) there. EBX, preserved by the callee, carries the old
// stack pointer across the call.
static void call_on_irq_stack(unsigned long *base, void (*fn)(void *), void *arg)
{
	unsigned long top = (uintptr_t)base + IRQ_STACK_SIZE;

	base[0] = current_stack_pointer();
	__asm__ __volatile__("xchgl %%ebx, %%esp\n\t"
			     "call *%%edi\n\t"
			     "movl %%ebx, %%esp"
			     : "+a"(arg), "+b"(top), "+D"(fn)
			     :
			     : "ecx", "edx", "memory", "cc");
}

static void run_flow_handler(void *arg)
{
	auto *desc = (struct irq_descriptor *)arg;
	desc->handle_irq(desc);
}

void handle_irq_on_stack(struct irq_descriptor *desc, struct pt_regs *regs)
{
	unsigned long *base = this_cpu_read(cpu_hardirq_stack);

	// From user mode the task stack holds nothing but the frame; a nested interrupt is
	// already on the hard-interrupt stack.
	if (user_mode(regs) || !base || on_stack_block(base, current_stack_pointer())) {
		desc->handle_irq(desc);
		return;
	}
	call_on_irq_stack(base, run_flow_handler, desc);
}

static void run_softirqs(void *)
{
	softirq_run_pending(false);
}

void softirq_run_on_irq_stack(void)
{
	unsigned long *base = this_cpu_read(cpu_softirq_stack);

	if (!base || on_stack_block(base, current_stack_pointer())) {
		softirq_run_pending(false);
		return;
	}
	call_on_irq_stack(base, run_softirqs, nullptr);
}

// Both stacks come from boot-time memory until CPUs are brought up after the page allocator
// runs; they are never freed.
int irq_stacks_init(unsigned int cpu)
{
	if (per_cpu(cpu_hardirq_stack, cpu))
		return 0;
	auto *hard = (unsigned long *)bootmem_alloc_aligned(IRQ_STACK_SIZE, IRQ_STACK_SIZE);
	if (!hard)
		return -ENOMEM;
	auto *soft = (unsigned long *)bootmem_alloc_aligned(IRQ_STACK_SIZE, IRQ_STACK_SIZE);
	if (!soft) {
		bootmem_free(hard, IRQ_STACK_SIZE);
		return -ENOMEM;
	}
	per_cpu(cpu_hardirq_stack, cpu) = hard;
	per_cpu(cpu_softirq_stack, cpu) = soft;
	return 0;
}
