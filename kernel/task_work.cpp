// Task work: a lock-free stack of callbacks on the task record, pushed from any context and run
// by the task itself; the exited mark makes pushes after the task's last run fail.
#include <asm/apic.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/irq_work.h>
#include <zantor/kernel.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>
#include <zantor/task_work.h>

static void task_work_exited_fn(struct task_work_item *)
{
}

// The task has passed its last run and accepts no more work.
static struct task_work_item task_work_exited_mark = { nullptr, task_work_exited_fn };

static void task_work_nmi_noop(struct irq_work *)
{
}

// Only the interrupt return matters: it sees THREAD_NOTIFY_RESUME on the way out.
static struct irq_work task_work_nmi_kick[NR_CPUS] = {
	IRQ_WORK_INIT_HARD(task_work_nmi_noop), IRQ_WORK_INIT_HARD(task_work_nmi_noop),
	IRQ_WORK_INIT_HARD(task_work_nmi_noop), IRQ_WORK_INIT_HARD(task_work_nmi_noop),
	IRQ_WORK_INIT_HARD(task_work_nmi_noop), IRQ_WORK_INIT_HARD(task_work_nmi_noop),
	IRQ_WORK_INIT_HARD(task_work_nmi_noop), IRQ_WORK_INIT_HARD(task_work_nmi_noop),
};

// Makes a task running on another CPU pass through the kernel, where it sees its flags.
static void task_cpu_kick(struct task_struct *task)
{
	preempt_disable();
	unsigned int cpu = READ_ONCE(task->cpu);
	if (cpu != smp_processor_id() && READ_ONCE(task->running_flag) && cpu_online(cpu))
		native_smp_send_reschedule(cpu);
	preempt_enable();
}

// Sets the flag; returns whether it was already set.
static bool task_flag_test_and_set(struct task_struct *task, unsigned long flag)
{
	return __atomic_fetch_or(&task->thread_flags, flag, __ATOMIC_SEQ_CST) & flag;
}

int task_work_push(struct task_struct *task, struct task_work_item *item, int mode)
{
	if (mode == TW_NOTIFY_NMI_CURRENT && WARN_ON_ONCE(task != current))
		return -EINVAL;

	struct task_work_item *head = __atomic_load_n(&task->pending_works, __ATOMIC_RELAXED);
	do {
		if (head == &task_work_exited_mark)
			return -ESRCH;
		item->next = head;
	} while (!__atomic_compare_exchange_n(&task->pending_works, &head, item, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));

	switch (mode) {
	case TW_NOTIFY_NONE:
		break;
	case TW_NOTIFY_RESUME:
		if (!task_flag_test_and_set(task, THREAD_NOTIFY_RESUME))
			task_cpu_kick(task);
		break;
	case TW_NOTIFY_SIGNAL:
		if (!task_flag_test_and_set(task, THREAD_NOTIFY_SIGNAL) &&
		    !task_wake_in_state(task, STATE_INTERRUPTIBLE))
			task_cpu_kick(task);
		break;
	case TW_NOTIFY_SIGNAL_NO_IPI:
		if (!task_flag_test_and_set(task, THREAD_NOTIFY_SIGNAL))
			(void)task_wake_in_state(task, STATE_INTERRUPTIBLE);
		break;
	case TW_NOTIFY_NMI_CURRENT:
		(void)task_flag_test_and_set(task, THREAD_NOTIFY_RESUME);
		(void)irq_work_queue(&task_work_nmi_kick[smp_processor_id()]);
		break;
	default:
		WARN_ON_ONCE(true);
		break;
	}
	return 0;
}

void task_work_run(void)
{
	struct task_struct *task = current;

	for (;;) {
		struct task_work_item *work = __atomic_load_n(&task->pending_works, __ATOMIC_RELAXED);
		do {
			struct task_work_item *replace = nullptr;
			if (!work) {
				if (!(READ_ONCE(task->task_flags) & TF_EXITING))
					return;
				replace = &task_work_exited_mark;
			}
			if (__atomic_compare_exchange_n(&task->pending_works, &work, replace, false,
							__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
				break;
		} while (true);
		if (!work)
			return;  // the exited mark is in place

		// A cancel that was walking the list has finished once the lock is free.
		raw_spin_lock_irq(&task->pi_lock);
		raw_spin_unlock_irq(&task->pi_lock);

		do {
			struct task_work_item *next = work->next;
			work->func(work);
			work = next;
			(void)cond_resched();
		} while (work);
	}
}

struct task_work_item *task_work_cancel_if(struct task_struct *task,
					   bool (*match)(struct task_work_item *item, void *data),
					   void *data)
{
	struct task_work_item **link = &task->pending_works;
	struct task_work_item *work;
	unsigned long flags;

	if (!__atomic_load_n(&task->pending_works, __ATOMIC_RELAXED))
		return nullptr;
	raw_spin_lock_irqsave(&task->pi_lock, flags);
	work = __atomic_load_n(link, __ATOMIC_ACQUIRE);
	while (work && work != &task_work_exited_mark) {
		if (!match(work, data)) {
			link = &work->next;
			work = __atomic_load_n(link, __ATOMIC_ACQUIRE);
			continue;
		}
		struct task_work_item *expected = work;
		if (__atomic_compare_exchange_n(link, &expected, work->next, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			break;
		// A push changed the head: go on from what the link holds now.
		work = expected;
	}
	raw_spin_unlock_irqrestore(&task->pi_lock, flags);
	return work == &task_work_exited_mark ? nullptr : work;
}

static bool task_work_func_match(struct task_work_item *item, void *data)
{
	return (void *)item->func == data;
}

struct task_work_item *task_work_remove_match(struct task_struct *task,
					      void (*func)(struct task_work_item *))
{
	return task_work_cancel_if(task, task_work_func_match, (void *)func);
}

static bool task_work_item_match(struct task_work_item *item, void *data)
{
	return item == data;
}

bool task_work_cancel_item(struct task_struct *task, struct task_work_item *item)
{
	return task_work_cancel_if(task, task_work_item_match, item) == item;
}
