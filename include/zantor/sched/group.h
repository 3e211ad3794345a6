// Task groups as the scheduler core keeps them: a tree of groups under the static root group,
// and the depth-first walk the classes use to visit every group below a point.
#pragma once

#include <zantor/list.h>
#include <zantor/rcupdate.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

// Lock order: task_group_lock is taken with interrupts saved and nests inside no run-queue
// lock. Readers walk the lists under RCU; groups are freed after two grace periods.
struct task_group {
	unsigned long shares;        // weight of the group's entities; the root's is 1024
	struct list_head list;       // on task_groups, under task_group_lock
	struct task_group *parent;   // null for the root only
	struct list_head siblings;   // on the parent's children, under task_group_lock
	struct list_head children;   // under task_group_lock
	struct rcu_head rcu;         // delayed freeing
};

constexpr unsigned long ROOT_TASK_GROUP_LOAD = 1024;

extern struct task_group root_task_group;
extern struct list_head task_groups;
extern spinlock_t task_group_lock;

typedef int (*task_group_visitor)(struct task_group *group, void *data);

// Depth-first from from: down on entering each group (pre-order), up on leaving it
// (post-order), ending with up(from). A non-zero result stops the walk and is returned.
// Called under RCU.
int task_group_walk(struct task_group *from, task_group_visitor down, task_group_visitor up,
		    void *data);
int task_group_nop(struct task_group *group, void *data);
