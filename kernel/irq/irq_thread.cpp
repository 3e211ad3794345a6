// Handler threads: one kernel thread "irq/<n>-<name>" per threaded action (and
// "irq/<n>-s-<name>" for the secondary of a forced one), woken by the flow handlers through
// RUNTHREAD and waited for on the descriptor's wait_for_threads.
#include <zantor/bitops.h>
#include <zantor/err.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/kthread.h>
#include <zantor/sched.h>
#include <zantor/wait.h>

#include "internals.h"

// Returns false when the thread is asked to stop with nothing left to run.
static bool irq_wait_for_interrupt(struct irq_handler_action *action)
{
	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		// One CPU only for now: the line's affinity needs no copy onto the thread.
		clear_bit(IRQTF_AFFINITY, &action->thread_flags);
		if (kthread_should_stop()) {
			__set_current_state(STATE_RUNNING);
			return test_bit(IRQTF_RUNTHREAD, &action->thread_flags);
		}
		if (test_bit(IRQTF_RUNTHREAD, &action->thread_flags)) {
			__set_current_state(STATE_RUNNING);
			return true;
		}
		schedule();
	}
}

// Stays in the fair class: there is no real-time class to move it to yet.
static int irq_thread(void *data)
{
	auto *action = (struct irq_handler_action *)data;
	struct irq_descriptor *desc = irq_descriptor_lookup(action->irq);

	set_bit(IRQTF_READY, &action->thread_flags);
	wake_up_all(&desc->wait_for_threads);
	// A stop request still lets a marked run happen first: its waiter counts on it.
	while (irq_wait_for_interrupt(action))
		irq_thread_run_once(desc, action);
	return 0;
}

int irq_thread_create(struct irq_handler_action *action, unsigned int irq, bool secondary)
{
	struct task_struct *t = secondary ? kthread_create(irq_thread, action, "irq/%d-s-%s", (int)irq, action->name)
					  : kthread_create(irq_thread, action, "irq/%d-%s", (int)irq, action->name);
	if (IS_ERR(t))
		return (int)PTR_ERR(t);
	action->thread = task_ref_get(t);
	set_bit(IRQTF_AFFINITY, &action->thread_flags);
	return 0;
}

void irq_thread_start(struct irq_descriptor *desc, struct irq_handler_action *action)
{
	wake_up_process(action->thread);
	wait_event(&desc->wait_for_threads, test_bit(IRQTF_READY, &action->thread_flags));
}

void irq_thread_stop(struct irq_handler_action *action)
{
	struct task_struct *t = action->thread;

	if (!t)
		return;
	action->thread = nullptr;
	(void)kthread_stop_put(t);
}

void irq_thread_kick(struct task_struct *thread)
{
	if (thread)
		wake_up_process(thread);
}

void irq_threads_waitq_init(struct irq_descriptor *desc)
{
	init_waitqueue_head(&desc->wait_for_threads);
}

void irq_threads_wait(struct irq_descriptor *desc)
{
	wait_event(&desc->wait_for_threads, !atomic_read(&desc->threads_active));
}

void irq_threads_wake(struct irq_descriptor *desc)
{
	wake_up_all(&desc->wait_for_threads);
}
