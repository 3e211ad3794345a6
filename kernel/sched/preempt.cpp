// The per-CPU preemption counter and its release path: the count lives in the per-CPU section
// and is changed through %fs; dropping the last level with a reschedule due preempts. Also the
// interrupt exit's reschedule point, a static call that the preemption model retargets.
#include <asm/static_call.h>
#include <zantor/kernel.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/sched/prio.h>

// Start-up runs with nothing due and preemption enabled; the scheduler's start-up makes the
// boot task the idle task at one level.
DEFINE_PER_CPU_INIT(int, __preempt_count, (int)PREEMPT_ENABLED);

// Whether the preemption model preempts when a count drops to 0 (full and lazy).
extern bool preempt_schedule_enabled;

int *preempt_count_ptr(void)
{
	return (int *)(percpu_this_offset() + (unsigned long)&__preempt_count);
}

void preempt_count_sub_no_resched(int val)
{
	__asm__ __volatile__("subl %1, %%fs:%0" : "+m"(__preempt_count) : "ri"(val) : "cc", "memory");
	if (unlikely(!(preempt_count_raw() & ~(int)PREEMPT_NEED_RESCHED)) && preempt_count_reached_zero)
		preempt_count_reached_zero();
}

void preempt_count_sub(int val)
{
	preempt_count_sub_no_resched(val);
	if (unlikely(preempt_count_raw() == 0) && preempt_schedule_enabled)
		preempt_schedule();
}

// The target of irqentry_exit_resched_call under the models that preempt (full, lazy). A raw
// count of 0 means nothing holds preemption off and a reschedule is due. Interrupts are off.
extern "C" void irqentry_exit_resched(void)
{
	if (preempt_count_raw() == 0)
		preempt_schedule_from_irq();
}

// The system image is built for the full model; preempt_model_set retargets it (a return under
// none and voluntary).
DEFINE_STATIC_CALL(irqentry_exit_resched_call, irqentry_exit_resched);

void irqentry_exit_cond_resched(void)
{
	static_call(irqentry_exit_resched_call)();
}

void preempt_static_calls_set(int model)
{
	bool preempts = model == PREEMPT_MODEL_FULL || model == PREEMPT_MODEL_LAZY;

	static_call_update(irqentry_exit_resched_call, preempts ? &irqentry_exit_resched : nullptr);
}

// The models that preempt on their own have no use for voluntary points.
int cond_resched(void)
{
	return preempt_schedule_enabled ? 0 : __cond_resched();
}
