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
		.enqueue = fair_enqueue_task,
		.dequeue = fair_dequeue_task,
		.yield = fair_yield_task,
		.yield_to = fair_yield_to_task,
		.wakeup_preempt = fair_wakeup_preempt,
		.balance = fair_balance,
		.pick_task = fair_pick_task,
		.pick_next = fair_class_pick_next,
		.put_prev = fair_put_prev_task,
		.set_next = fair_set_next_task,
		.select_rq = fair_select_task_rq,
		.migrate = fair_migrate_task_rq,
		.set_cpus_allowed = fair_set_cpus_allowed,
		.rq_online = fair_rq_online,
		.rq_offline = fair_rq_offline,
		.tick = fair_task_tick,
		.fork = fair_task_fork,
		.dead = fair_task_dead,
		.switched_from = fair_switched_from,
		.switched_to = fair_switched_to,
		.reweight = fair_reweight_task,
		.prio_changed = fair_prio_changed,
		.rr_interval = fair_rr_interval,
		.update_curr = fair_class_update_curr,
		.change_group = fair_task_change_group,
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
