// Resource limits: prlimit_apply (the one place limits change) and the limit system calls
// getrlimit, old_getrlimit, setrlimit and prlimit64.
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/pid.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/spinlock_api.h>
#include <zantor/syscalls.h>

#include "nsinfo_links.h"

// An index checked against the table's size stays inside it even on a mispredicted path.
static unsigned int resource_index_nospec(unsigned int resource)
{
	unsigned int mask = 0u - (unsigned int)(resource < (unsigned int)RESOURCE_LIMIT_COUNT);

	__asm__("" : "+r"(mask));
	return resource & mask;
}

int prlimit_apply(struct task_struct *task, unsigned int resource, const struct resource_limit *new_limit,
		  struct resource_limit *old_limit)
{
	struct task_struct *leader;
	struct resource_limit *slot;
	int err = 0;

	if (resource >= (unsigned int)RESOURCE_LIMIT_COUNT)
		return -EINVAL;
	resource = resource_index_nospec(resource);
	if (new_limit) {
		if (new_limit->soft > new_limit->hard)
			return -EINVAL;
		if (resource == RLIMIT_NOFILE && new_limit->hard > NR_OPEN_DEFAULT)
			return -EPERM;
	}

	if (!task->signal_rec)
		return -ESRCH;
	leader = task->leader ? task->leader : task;
	slot = &task->signal_rec->limits[resource];
	spin_lock(&leader->task_self_lock);
	if (new_limit && new_limit->hard > slot->hard &&
	    !nsinfo_ns_capable(nullptr, CAP_RESOURCE_OVERRIDE))
		err = -EPERM;
	if (!err) {
		if (old_limit)
			*old_limit = *slot;
		if (new_limit) {
			WRITE_ONCE(slot->soft, new_limit->soft);
			WRITE_ONCE(slot->hard, new_limit->hard);
		}
	}
	spin_unlock(&leader->task_self_lock);
	// A CPU-time limit's new soft value reaches the group's CPU timers once those exist.
	return err;
}

static long getrlimit_common(unsigned int resource, struct resource_limit *out)
{
	if (resource >= (unsigned int)RESOURCE_LIMIT_COUNT)
		return -EINVAL;
	return prlimit_apply(current, resource, nullptr, out);
}

long sys_getrlimit(unsigned int resource, user_ptr<struct resource_limit> rlim)
{
	struct resource_limit value;
	long err = getrlimit_common(resource, &value);

	if (err)
		return err;
	return copy_to_user(rlim, &value, sizeof(value)) ? -EFAULT : 0;
}

long sys_old_getrlimit(unsigned int resource, user_ptr<struct resource_limit> rlim)
{
	struct resource_limit value;
	long err = getrlimit_common(resource, &value);

	if (err)
		return err;
	value = rlimit_to_old(&value);
	return copy_to_user(rlim, &value, sizeof(value)) ? -EFAULT : 0;
}

long sys_setrlimit(unsigned int resource, user_ptr<const struct resource_limit> rlim)
{
	struct resource_limit value;

	if (copy_from_user(&value, rlim, sizeof(value)))
		return -EFAULT;
	return prlimit_apply(current, resource, &value, nullptr);
}

// Whether the caller may read or change another process's limits without a capability: its
// real ids equal all three of the target's user and group ids.
static bool prlimit_same_ids(struct task_struct *task)
{
	const struct cred *mine = current_cred();
	const struct cred *its = task->objective_cred;

	return mine->uid == its->uid && mine->uid == its->euid && mine->uid == its->suid &&
	       mine->gid == its->gid && mine->gid == its->egid && mine->gid == its->sgid;
}

long sys_prlimit64(int pid, unsigned int resource, user_ptr<const struct resource_limit64> new_rlim,
		   user_ptr<struct resource_limit64> old_rlim)
{
	struct resource_limit64 value64;
	struct resource_limit new_limit, old_limit;
	struct task_struct *task;
	bool other_group;
	long err;

	if (new_rlim) {
		if (copy_from_user(&value64, new_rlim, sizeof(value64)))
			return -EFAULT;
		new_limit = rlimit_from_64(&value64);
	}

	rcu_read_lock();
	task = pid ? task_by_local_pid(pid) : current;
	if (!task) {
		rcu_read_unlock();
		return -ESRCH;
	}
	// On oneself neither the permission rule nor the security hook runs.
	if (task != current && !prlimit_same_ids(task) &&
	    !nsinfo_ns_capable(nsinfo_task_user_ns(task), CAP_RESOURCE_OVERRIDE)) {
		rcu_read_unlock();
		return -EPERM;
	}
	task_ref_get(task);
	rcu_read_unlock();

	other_group = task->leader != current->leader;
	if (other_group) {
		_raw_read_lock(&task_tree_lock);
		if (!task->own_pid) {
			err = -ESRCH;
			goto out_unlock;
		}
	}
	err = prlimit_apply(task, resource, new_rlim ? &new_limit : nullptr,
			    old_rlim ? &old_limit : nullptr);
out_unlock:
	if (other_group)
		_raw_read_unlock(&task_tree_lock);
	if (!err && old_rlim) {
		value64 = rlimit_to_64(&old_limit);
		if (copy_to_user(old_rlim, &value64, sizeof(value64)))
			err = -EFAULT;
	}
	task_ref_put(task);
	return err;
}
