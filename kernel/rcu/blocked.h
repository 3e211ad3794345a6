// Ordering of a leaf's list of readers preempted inside their read sections.
#pragma once

#include <zantor/list.h>

// Bits of the insertion state: what already waits on the leaf and what the new reader blocks.
constexpr unsigned int RCU_BLKD_GP_TASKS = 0x8;    // a normal grace period already waits on the list
constexpr unsigned int RCU_BLKD_EXP_TASKS = 0x4;   // an expedited one does
constexpr unsigned int RCU_BLKD_GP_WAITS = 0x2;    // the normal grace period waits for this CPU
constexpr unsigned int RCU_BLKD_EXP_WAITS = 0x1;   // the expedited one does

// Queues entry on blkd by the 4-bit state and points *gp_tasks / *exp_tasks at it when it is the
// first blocker of its kind. Tasks that block nothing come first, then normal blockers, then
// tasks blocking both: everything from a pointer to the tail blocks that grace period.
void rcu_blkd_insert(struct list_head *blkd, struct list_head **gp_tasks, struct list_head **exp_tasks,
		     struct list_head *entry, unsigned int state);

// Unlinks entry; a pointer that named it moves on to the next entry (or null at the tail).
void rcu_blkd_remove(struct list_head *blkd, struct list_head **gp_tasks, struct list_head **exp_tasks,
		     struct list_head *entry);
