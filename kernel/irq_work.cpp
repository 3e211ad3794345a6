// Self-interrupt work items: lock-free per-CPU lists of claimed items, drained with interrupts
// off. Raised items interrupt their CPU through the architecture's self-interrupt once it has
// one; before that they wait for an explicit irq_work_run or the tick.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/irq_work.h>
#include <zantor/irqflags.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>

// The architecture's self-interrupt (x86: vector 0xf6 through the local APIC). Builds without
// one (the host tests) leave them undefined and count as unable to interrupt themselves.
bool irq_work_has_apic_interrupt(void) __attribute__((weak));
void irq_work_raise_local(void) __attribute__((weak));

namespace {

// Per-CPU list heads, pushed only by their own CPU and drained only by it.
DEFINE_PER_CPU(struct irq_work *, irq_work_raised_list);
DEFINE_PER_CPU(struct irq_work *, irq_work_lazy_list);

bool arch_irq_work_has_interrupt(void)
{
	return irq_work_has_apic_interrupt && irq_work_has_apic_interrupt();
}

void arch_irq_work_raise(void)
{
	if (irq_work_raise_local)
		irq_work_raise_local();
}

// The tick is never running yet, so lazy items never wait for it.
bool tick_running_on_this_cpu(void)
{
	return false;
}

// Claims the item: false when it was already pending. The runner clears PENDING before a full
// barrier and only then calls the function, so a failed claim still sees its stores handled.
bool irq_work_try_claim(struct irq_work *work)
{
	u32 old = __atomic_fetch_or(&work->flags, IRQ_WORK_CLAIMED | IRQ_WORK_NODE_TYPE,
				    __ATOMIC_SEQ_CST);
	return !(old & IRQ_WORK_PENDING);
}

// Pushes at the head; true when the list was empty before.
bool irq_work_list_push(struct irq_work **head, struct irq_work *work)
{
	struct irq_work *first = __atomic_load_n(head, __ATOMIC_RELAXED);
	do {
		work->next = first;
	} while (!__atomic_compare_exchange_n(head, &first, work, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return first == nullptr;
}

void irq_work_enqueue_local(struct irq_work *work)
{
	unsigned int cpu = raw_smp_processor_id();
	bool lazy = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & IRQ_WORK_LAZY;
	struct irq_work **head = lazy ? per_cpu_ptr(&irq_work_lazy_list, cpu)
				      : per_cpu_ptr(&irq_work_raised_list, cpu);

	if (!irq_work_list_push(head, work))
		return;  // an interrupt or a tick is already due for this list
	if (lazy && tick_running_on_this_cpu())
		return;
	if (arch_irq_work_has_interrupt())
		arch_irq_work_raise();
}

void irq_work_drain_list(struct irq_work **head)
{
	BUG_ON(!irqs_disabled());
	if (!__atomic_load_n(head, __ATOMIC_RELAXED))
		return;
	// Newest first: the chain is walked as pushed, without reversal.
	struct irq_work *work = __atomic_exchange_n(head, (struct irq_work *)nullptr, __ATOMIC_SEQ_CST);
	while (work) {
		struct irq_work *next = work->next;  // the function may requeue or free the item
		irq_work_run_item(work);
		work = next;
	}
}

} // namespace

bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_try_claim(work))
		return false;
	preempt_disable();
	irq_work_enqueue_local(work);
	preempt_enable();
	return true;
}

bool irq_work_queue_to_cpu(struct irq_work *work, int cpu)
{
	if ((unsigned int)cpu != raw_smp_processor_id()) {
		// Other CPUs are reached through their cross-CPU call queue, which does not exist
		// yet: the target counts as offline and the item is not claimed.
		WARN_ON_ONCE(true);
		return false;
	}
	if (!irq_work_try_claim(work))
		return false;
	preempt_disable();
	irq_work_enqueue_local(work);
	preempt_enable();
	return true;
}

void irq_work_run_item(struct irq_work *work)
{
	u32 old = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;

	__atomic_store_n(&work->flags, old, __ATOMIC_RELAXED);
	smp_mb();  // a claim after this point queues the item again and sees our effects
	work->func(work);
	// BUSY stays set when the item was claimed again while the function ran.
	u32 expected = old;
	__atomic_compare_exchange_n(&work->flags, &expected, old & ~IRQ_WORK_BUSY, false,
				    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
	// Without a self-interrupt irq_work_sync would sleep in irqwait; nobody sleeps yet.
}

void irq_work_run(void)
{
	unsigned int cpu = raw_smp_processor_id();

	irq_work_drain_list(per_cpu_ptr(&irq_work_raised_list, cpu));
	irq_work_drain_list(per_cpu_ptr(&irq_work_lazy_list, cpu));
}

void irq_work_tick_run(void)
{
	unsigned int cpu = raw_smp_processor_id();

	if (__atomic_load_n(per_cpu_ptr(&irq_work_raised_list, cpu), __ATOMIC_RELAXED) &&
	    !arch_irq_work_has_interrupt())
		irq_work_drain_list(per_cpu_ptr(&irq_work_raised_list, cpu));
	irq_work_drain_list(per_cpu_ptr(&irq_work_lazy_list, cpu));
}

bool irq_work_pending_on_cpu(void)
{
	unsigned int cpu = raw_smp_processor_id();
	bool pending = __atomic_load_n(per_cpu_ptr(&irq_work_lazy_list, cpu), __ATOMIC_RELAXED) ||
		(__atomic_load_n(per_cpu_ptr(&irq_work_raised_list, cpu), __ATOMIC_RELAXED) &&
		 !arch_irq_work_has_interrupt());
	if (pending)
		WARN_ON_ONCE(!cpu_online(cpu));
	return pending;
}

void irq_work_sync(struct irq_work *work)
{
	// No task can sleep yet: both modes spin until the last run has returned.
	while (irq_work_is_busy(work))
		cpu_relax();
}
