// The blocked-reader list of a leaf: where a preempted reader goes and who blocks which grace
// period afterwards.
#include "blocked.h"

void rcu_blkd_insert(struct list_head *blkd, struct list_head **gp_tasks, struct list_head **exp_tasks,
		     struct list_head *entry, unsigned int state)
{
	switch (state & 0xf) {
	case 0: case 4: case 6: case 8: case 12:
		// Blocks no grace period already waiting on the list.
		list_add(entry, blkd);
		break;
	case 1: case 2: case 3: case 9: case 11: case 15:
		// First blocker of a grace period, or blocks both with both already waiting.
		list_add_tail(entry, blkd);
		break;
	case 5: case 7: case 13:
		list_add(entry, *exp_tasks);
		break;
	default:   // 10, 14
		list_add(entry, *gp_tasks);
		break;
	}
	if (!*gp_tasks && (state & RCU_BLKD_GP_WAITS))
		*gp_tasks = entry;
	if (!*exp_tasks && (state & RCU_BLKD_EXP_WAITS))
		*exp_tasks = entry;
}

void rcu_blkd_remove(struct list_head *blkd, struct list_head **gp_tasks, struct list_head **exp_tasks,
		     struct list_head *entry)
{
	struct list_head *next = entry->next == blkd ? nullptr : entry->next;
	if (*gp_tasks == entry)
		*gp_tasks = next;
	if (*exp_tasks == entry)
		*exp_tasks = next;
	list_del_init(entry);
}
