// Interim RCU until the grace-period machinery exists: read sections disable preemption, and
// callbacks queue until this CPU's preemption count returns to 0 outside interrupt context.
// They never run inside the caller of call_rcu, which may still read the object it retired
// (the XArray's delete walk reads a retired node's parent after queuing its free).
#include <asm/processor.h>
#include <zantor/irqflags.h>
#include <zantor/kmem_cache.h>
#include <zantor/preempt.h>
#include <zantor/rcupdate.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>

// The queue lock is taken with interrupts off and without the preemption count: dropping a
// counted lock could reach 0 and re-enter the queue runner.
static raw_spinlock_t rcu_queue_lock;
static rcu_head *rcu_queue_head;   // under rcu_queue_lock
static rcu_head **rcu_queue_tail = &rcu_queue_head;
static bool rcu_queue_running;     // under rcu_queue_lock

static unsigned long rcu_queue_acquire(void)
{
	unsigned long flags = arch_local_irq_save();
	while (!arch_spin_trylock(&rcu_queue_lock))
		cpu_relax();
	return flags;
}

static void rcu_queue_release(unsigned long flags)
{
	arch_spin_unlock(&rcu_queue_lock);
	arch_local_irq_restore(flags);
}

static void rcu_enqueue(rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	unsigned long flags = rcu_queue_acquire();
	*rcu_queue_tail = head;
	rcu_queue_tail = &head->next;
	rcu_queue_release(flags);
}

static void rcu_invoke(rcu_head *head)
{
	rcu_callback_t func = head->func;
	if (rcu_is_kvfree_offset(func)) {
		void *obj = (char *)head - (uintptr_t)func;
		if (!kmem_cache_free_owned(obj))
			kvfree(obj);
		return;
	}
	func(head);
}

static void rcu_run_queue(void)
{
	unsigned long flags = rcu_queue_acquire();
	if (rcu_queue_running || !rcu_queue_head) {
		rcu_queue_release(flags);
		return;
	}
	rcu_queue_running = true;
	rcu_head *list = rcu_queue_head;
	rcu_queue_head = nullptr;
	rcu_queue_tail = &rcu_queue_head;
	rcu_queue_release(flags);

	while (list) {
		rcu_head *next = list->next;
		rcu_invoke(list);
		list = next;
	}

	flags = rcu_queue_acquire();
	rcu_queue_running = false;
	rcu_queue_release(flags);
}

void preempt_count_reached_zero(void)
{
	if (!READ_ONCE(rcu_queue_head) || in_interrupt())
		return;
	rcu_run_queue();
}

void __rcu_read_lock(void)
{
	preempt_disable();
}

void __rcu_read_unlock(void)
{
	preempt_enable();
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	rcu_enqueue(head, func);
}

void kvfree_call_rcu(rcu_head *head, void *ptr)
{
	rcu_enqueue(head, (rcu_callback_t)((uintptr_t)head - (uintptr_t)ptr));
}

void synchronize_rcu(void)
{
	if (preempt_count() == 0 && !in_interrupt())
		rcu_run_queue();
}
