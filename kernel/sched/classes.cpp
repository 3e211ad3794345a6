// The five scheduling-class tables, contiguous in read-only data in their order of urgency:
// stop, deadline, real-time, fair, idle. Comparing two class pointers tells which is above.
// The deadline and real-time classes are placeholders with every slot empty until they exist.
#include "class_ops.h"

// One array keeps the tables adjacent; each class's symbol names its row.
extern "C" __attribute__((used, section(".rodata.sched_class"), aligned(4)))
const struct sched_class_ops sched_class_tables[5] = {
	{
		.enqueue = stop_enqueue,
		.dequeue = stop_dequeue,
		.yield = stop_yield,
		.wakeup_preempt = stop_wakeup_preempt,
		.balance = stop_balance,
		.pick_task = stop_pick_task,
		.put_prev = stop_put_prev,
		.set_next = stop_set_next,
		.select_rq = stop_select_rq,
		.set_cpus_allowed = allowed_cpus_set_common,
		.tick = stop_tick,
		.switched_to = stop_switched_to,
		.prio_changed = stop_prio_changed,
		.update_curr = stop_update_curr,
	},
	{},
	{},
	{
		.enqueue = fifo_enqueue,
		.dequeue = fifo_dequeue,
		.yield = fifo_yield,
		.wakeup_preempt = fifo_wakeup_preempt,
		.pick_task = fifo_pick_task,
		.put_prev = fifo_put_prev,
		.set_next = fifo_set_next,
		.select_rq = fifo_select_rq,
		.set_cpus_allowed = allowed_cpus_set_common,
		.tick = fifo_tick,
		.switched_to = fifo_switched_to,
		.prio_changed = fifo_prio_changed,
		.update_curr = fifo_update_curr,
	},
	{
		.dequeue = idle_dequeue,
		.wakeup_preempt = idle_wakeup_preempt,
		.balance = idle_balance,
		.pick_task = idle_pick_task,
		.put_prev = idle_put_prev,
		.set_next = idle_set_next,
		.select_rq = idle_select_rq,
		.set_cpus_allowed = allowed_cpus_set_common,
		.tick = idle_tick,
		.switched_to = idle_switched_to,
		.prio_changed = idle_prio_changed,
		.update_curr = idle_update_curr,
	},
};

#define SCHED_CLASS_SYMBOL(name, row)                                                \
	__asm__(".globl " #name "\n\t.type " #name ", @object\n\t.size " #name ", 112\n\t" \
		".set " #name ", sched_class_tables + " #row " * 112\n")
SCHED_CLASS_SYMBOL(stop_sched_class, 0);
SCHED_CLASS_SYMBOL(dl_sched_class, 1);
SCHED_CLASS_SYMBOL(rt_sched_class, 2);
SCHED_CLASS_SYMBOL(fair_sched_class, 3);
SCHED_CLASS_SYMBOL(idle_sched_class, 4);
static_assert(sizeof(struct sched_class_ops) == 112);
