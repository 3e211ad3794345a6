// The static root task group and the walk over the group tree below a group.
#include <zantor/compiler.h>
#include <zantor/sched/group.h>

struct list_head task_groups = { &root_task_group.list, &root_task_group.list };
struct task_group root_task_group = {
	.shares = ROOT_TASK_GROUP_LOAD,
	.list = { &task_groups, &task_groups },
	.parent = nullptr,
	.siblings = { &root_task_group.siblings, &root_task_group.siblings },
	.children = { &root_task_group.children, &root_task_group.children },
	.rcu = { nullptr, nullptr },
};
DEFINE_SPINLOCK(task_group_lock);

int task_group_nop(struct task_group *, void *)
{
	return 0;
}

static struct task_group *task_group_first_child(struct task_group *group)
{
	struct list_head *first = READ_ONCE(group->children.next);

	return first == &group->children ? nullptr : list_entry(first, struct task_group, siblings);
}

// The sibling after group on its parent's children list, or null at the end.
static struct task_group *task_group_next_sibling(struct task_group *group)
{
	struct list_head *next = READ_ONCE(group->siblings.next);

	return next == &group->parent->children ? nullptr : list_entry(next, struct task_group, siblings);
}

// Iterative, so that a deep tree costs no stack.
int task_group_walk(struct task_group *from, task_group_visitor down, task_group_visitor up,
		    void *data)
{
	struct task_group *group = from;
	int ret;

	for (;;) {
		ret = down(group, data);
		if (ret)
			return ret;
		struct task_group *child = task_group_first_child(group);
		if (child) {
			group = child;
			continue;
		}
		// A leaf: leave groups until one has a next sibling, or from itself is left.
		for (;;) {
			ret = up(group, data);
			if (ret || group == from)
				return ret;
			struct task_group *next = task_group_next_sibling(group);
			if (next) {
				group = next;
				break;
			}
			group = group->parent;
		}
	}
}
