// The idle class and the idle loop: every CPU's idle task runs here when no other class has
// work, polling or halting until a reschedule is requested. CPU-idle drivers are absent, so
// each pass takes the default halt (or the poll loop while polling is forced).
#include <zantor/bug.h>
#include <zantor/entry_common.h>
#include <zantor/irqflags.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

#include "class_ops.h"

static int idle_force_poll_count;

// The section that holds the poll loop and the default idle entry.
#define __cpuidle __attribute__((section("cpuidle_text"), noinline))

void arch_cpu_idle(void);

static inline void current_polling_set(void)
{
	__atomic_fetch_or(&current->thread_flags, THREAD_POLLING, __ATOMIC_SEQ_CST);
}

static inline void current_polling_clear(void)
{
	__atomic_fetch_and(&current->thread_flags, ~THREAD_POLLING, __ATOMIC_SEQ_CST);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

// Spins with interrupts on while no reschedule is requested and polling is still forced.
void __cpuidle idle_poll_loop(void)
{
	local_irq_enable();
	while (!need_resched() && READ_ONCE(idle_force_poll_count))
		cpu_relax();
}

// The default idle: clear the polling flag, then halt unless a reschedule came meanwhile.
// Returns with interrupts enabled. RCU ignores the CPU while it halts; an interrupt taken
// meanwhile makes it watch for the handler's duration (entry_state_enter).
void __cpuidle idle_default_call(void)
{
	current_polling_clear();
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	ct_idle_enter();
	// The quiescent-state report on the way into idle can wake a task onto this CPU.
	if (!need_resched())
		arch_cpu_idle();
	local_irq_disable();
	ct_idle_exit();
	local_irq_enable();
}

static bool idle_unavailable(void)
{
	return true;
}

// The tick stays on in idle until tickless idle exists.
static void tick_idle_enter(void) {}
static void tick_idle_exit(void) {}
static void tick_idle_stop(void) {}
static void tick_idle_restart(void) {}

static void idle_state_enter(void)
{
	if (need_resched()) {
		local_irq_enable();
		goto exit;
	}
	if (idle_unavailable()) {
		tick_idle_stop();
		idle_default_call();
	}
exit:
	current_polling_set();
	if (WARN_ONCE(irqs_disabled(), "kernel/sched/idle: interrupts left disabled after idle"))
		local_irq_enable();
}

void idle_loop_once(void)
{
	current_polling_set();
	tick_idle_enter();
	while (!need_resched()) {
		local_irq_disable();
		if (READ_ONCE(idle_force_poll_count)) {
			tick_idle_restart();
			idle_poll_loop();
		} else {
			idle_state_enter();
		}
	}
	// Fold the request into the counter so that the following checks see it.
	set_preempt_need_resched();
	tick_idle_exit();
	current_polling_clear();
	schedule_idle_entry();
}

[[noreturn]] void idle_thread_entry(int hotplug_state)
{
	(void)hotplug_state;  // CPU hot-plug reports the CPU online once it has states
	current->task_flags |= TF_IDLE;
	for (;;)
		idle_loop_once();
}

void idle_force_poll_adjust(bool enable)
{
	if (enable) {
		__atomic_fetch_add(&idle_force_poll_count, 1, __ATOMIC_SEQ_CST);
		return;
	}
	int now = __atomic_sub_fetch(&idle_force_poll_count, 1, __ATOMIC_SEQ_CST);
	WARN_ONCE(now < 0, "kernel/sched/idle: forced polling count below 0");
}

bool cpu_is_idle(int cpu)
{
	struct run_queue *rq = cpu_rq(cpu);

	return READ_ONCE(rq->curr) == rq->idle_task && !READ_ONCE(rq->nr_running) &&
	       !READ_ONCE(rq->wake_pending);
}

bool cpu_idle_and_free(int cpu)
{
	return cpu_is_idle(cpu);
}

struct task_struct *cpu_idle_task(int cpu)
{
	return cpu_rq(cpu)->idle_task;
}

extern "C" char __start_cpuidle_text[];
extern "C" char __stop_cpuidle_text[];

bool pc_in_idle_text(unsigned long addr)
{
	return addr - (unsigned long)__start_cpuidle_text <
	       (unsigned long)(__stop_cpuidle_text - __start_cpuidle_text);
}

// Idle class slots.

bool idle_dequeue(struct run_queue *rq, struct task_struct *, int)
{
	raw_spin_unlock_irq(&rq->lock);
	pr_err("bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_lock_irq(&rq->lock);
	return true;
}

void idle_wakeup_preempt(struct run_queue *rq, struct task_struct *, int)
{
	resched_current(rq);
}

int idle_balance(struct run_queue *, void *)
{
	WARN_ONCE(1, "kernel/sched/idle: balance called for the idle class");
	return 1;
}

struct task_struct *idle_pick_task(struct run_queue *rq)
{
	return rq->idle_task;
}

void idle_put_prev(struct run_queue *rq, struct task_struct *prev, struct task_struct *)
{
	// No fair server yet: the idle time charges nothing.
	prev->se.exec_start = rq->clock_task;
}

void idle_set_next(struct run_queue *rq, struct task_struct *p, bool)
{
	WARN_ONCE(rq->clock_flags < CLOCK_ACT_SKIP, "kernel/sched/sched: run-queue clock not updated");
	p->se.exec_start = rq->clock_task;
	rq->clock_pelt = rq->clock_task;
	rq->idle_since = rq->clock;
}

int idle_select_rq(struct task_struct *p, int, int)
{
	return (int)p->cpu;
}

void idle_tick(struct run_queue *, struct task_struct *, int)
{
}

void idle_switched_to(struct run_queue *, struct task_struct *)
{
	panic("kernel BUG at kernel/sched/idle: a task was switched into the idle class");
}

void idle_prio_changed(struct run_queue *, struct task_struct *, int)
{
	panic("kernel BUG at kernel/sched/idle: priority change in the idle class");
}

void idle_update_curr(struct run_queue *)
{
}
