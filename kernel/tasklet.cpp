// Tasklets: per-CPU lists of small deferred functions run by the HI and TASKLET softirqs, never
// on two CPUs at once; the SCHED bit doubles as the lock that tasklet_kill takes.
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;  // &head when empty
};

// Per CPU; changed with interrupts off on the owning CPU, or by the take-over of a dead one.
static struct tasklet_head tasklet_vec[NR_CPUS];
static struct tasklet_head tasklet_hi_vec[NR_CPUS];

static bool tasklet_test_and_set(struct tasklet_struct *t, unsigned long bit)
{
	return __atomic_fetch_or(&t->state, 1UL << bit, __ATOMIC_SEQ_CST) & (1UL << bit);
}

static bool tasklet_test_and_clear(struct tasklet_struct *t, unsigned long bit)
{
	return __atomic_fetch_and(&t->state, ~(1UL << bit), __ATOMIC_SEQ_CST) & (1UL << bit);
}

static bool tasklet_test(const struct tasklet_struct *t, unsigned long bit)
{
	return __atomic_load_n(&t->state, __ATOMIC_ACQUIRE) & (1UL << bit);
}

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *t))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->callback = callback;
	t->use_callback = true;
	t->data = 0;
}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->use_callback = false;
	t->data = data;
}

// Interrupts off.
static void tasklet_append(struct tasklet_head *head, struct tasklet_struct *t)
{
	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
}

static void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *heads,
				      unsigned int nr)
{
	unsigned long flags;

	local_irq_save(flags);
	tasklet_append(&heads[smp_processor_id()], t);
	softirq_raise_irqs_off(nr);
	local_irq_restore(flags);
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, tasklet_vec, TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, tasklet_hi_vec, HI_SOFTIRQ);
}

// Waiters on the bits spin until threads can sleep on them.
void tasklet_unlock(struct tasklet_struct *t)
{
	(void)tasklet_test_and_clear(t, TASKLET_STATE_RUN);
}

void tasklet_unlock_wait(struct tasklet_struct *t)
{
	while (tasklet_test(t, TASKLET_STATE_RUN))
		__builtin_ia32_pause();
}

void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (tasklet_test(t, TASKLET_STATE_RUN))
		__builtin_ia32_pause();
}

static bool tasklet_sched_clear(struct tasklet_struct *t)
{
	if (tasklet_test_and_clear(t, TASKLET_STATE_SCHED))
		return true;
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n",
		  t->use_callback ? "callback" : "func",
		  t->use_callback ? (void *)t->callback : (void *)t->func);
	return false;
}

static void tasklet_run_list(struct tasklet_head *heads, unsigned int nr)
{
	struct tasklet_head *tl = &heads[smp_processor_id()];
	struct tasklet_struct *list;

	local_irq_disable();
	list = tl->head;
	tl->head = nullptr;
	tl->tail = &tl->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;

		list = list->next;
		if (!tasklet_test_and_set(t, TASKLET_STATE_RUN)) {
			if (!atomic_read(&t->count)) {
				if (tasklet_sched_clear(t)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}
		// Running elsewhere or disabled: back to the tail, to be tried at the next run.
		local_irq_disable();
		tasklet_append(&heads[smp_processor_id()], t);
		softirq_mark_pending(nr);
		local_irq_enable();
	}
}

static void tasklet_action(void)
{
	workqueue_bh_run(false);
	tasklet_run_list(tasklet_vec, TASKLET_SOFTIRQ);
}

static void tasklet_hi_action(void)
{
	workqueue_bh_run(true);
	tasklet_run_list(tasklet_hi_vec, HI_SOFTIRQ);
}

void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");
	// SCHED taken as a lock: a queued run finishes first, and nothing can queue it again.
	while (tasklet_test_and_set(t, TASKLET_STATE_SCHED))
		__builtin_ia32_pause();
	tasklet_unlock_wait(t);
	(void)tasklet_sched_clear(t);
}

static void tasklet_move_list(struct tasklet_head *from, struct tasklet_head *to, unsigned int nr)
{
	if (!from->head)
		return;
	*to->tail = from->head;
	to->tail = from->tail;
	from->head = nullptr;
	from->tail = &from->head;
	softirq_raise_irqs_off(nr);
}

int tasklet_takeover_dead_cpu(unsigned int cpu)
{
	unsigned int me = smp_processor_id();

	local_irq_disable();
	tasklet_move_list(&tasklet_vec[cpu], &tasklet_vec[me], TASKLET_SOFTIRQ);
	tasklet_move_list(&tasklet_hi_vec[cpu], &tasklet_hi_vec[me], HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

void tasklets_init(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		tasklet_vec[cpu].tail = &tasklet_vec[cpu].head;
		tasklet_hi_vec[cpu].tail = &tasklet_hi_vec[cpu].head;
	}
	softirq_open(TASKLET_SOFTIRQ, tasklet_action);
	softirq_open(HI_SOFTIRQ, tasklet_hi_action);
}
