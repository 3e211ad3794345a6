// The capability rules: whether credentials hold a capability in a user namespace, what
// capget reports and capset may store, how capabilities follow user-id changes, and who may
// change another task's scheduling.
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/user_namespace.h>

int cap_capable(const struct cred *cred, struct user_namespace *target_ns, int cap,
		unsigned int opts)
{
	(void)opts;
	const struct user_namespace *cred_ns = cred->user_ns;

	// Walk up from the target until the credentials' own namespace is met; the owner of a
	// child namespace of the credentials' holds every capability in it (and below).
	for (const struct user_namespace *ns = target_ns;; ns = ns->parent) {
		if (ns == cred_ns)
			return cap_raised(cred->caps_effective, cap) ? 0 : -EPERM;
		if (ns->level <= cred_ns->level)
			return -EPERM;
		if (ns->parent == cred_ns && uid_eq(ns->owner, cred->euid))
			return 0;
	}
}

int lsm_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted)
{
	rcu_read_lock();
	const struct cred *cred = rcu_dereference(target->objective_cred);
	*effective = cred->caps_effective;
	*inheritable = cred->caps_inheritable;
	*permitted = cred->caps_permitted;
	rcu_read_unlock();
	return 0;
}

int lsm_capset_check(struct cred *new_cred, const struct cred *old, kernel_cap_t effective,
		     kernel_cap_t inheritable, kernel_cap_t permitted)
{
	const struct cred *cur = current_cred();

	if (!cap_issubset(inheritable, old->caps_inheritable | old->caps_permitted) &&
	    cap_capable(cur, cur->user_ns, CAP_SET_PROCESS_CAPS, CAP_OPT_NONE))
		return -EPERM;
	if (!cap_issubset(inheritable, old->caps_inheritable | old->caps_bounding))
		return -EPERM;
	if (!cap_issubset(permitted, old->caps_permitted))
		return -EPERM;
	if (!cap_issubset(effective, permitted))
		return -EPERM;
	new_cred->caps_effective = effective;
	new_cred->caps_inheritable = inheritable;
	new_cred->caps_permitted = permitted;
	// An ambient capability must stay both permitted and inheritable.
	new_cred->caps_ambient &= permitted & inheritable;
	return 0;
}

int lsm_cred_setuid_check(struct cred *new_cred, const struct cred *old, int kind)
{
	if (kind != LSM_SETID_ID && kind != LSM_SETID_RE && kind != LSM_SETID_RES &&
	    kind != LSM_SETID_FS)
		return -EINVAL;
	if (old->secure_bits & SECBIT_NO_SETUID_FIXUP)
		return 0;
	const kuid_t root = make_kuid(old->user_ns, 0);

	if (kind == LSM_SETID_FS) {
		if (uid_eq(old->fsuid, root) && !uid_eq(new_cred->fsuid, root))
			new_cred->caps_effective &= ~CAP_FS_MASK;
		if (!uid_eq(old->fsuid, root) && uid_eq(new_cred->fsuid, root))
			new_cred->caps_effective |= new_cred->caps_permitted & CAP_FS_MASK;
		return 0;
	}
	const bool old_root = uid_eq(old->uid, root) || uid_eq(old->euid, root) ||
			      uid_eq(old->suid, root);
	const bool new_root = uid_eq(new_cred->uid, root) || uid_eq(new_cred->euid, root) ||
			      uid_eq(new_cred->suid, root);
	if (old_root && !new_root) {
		if (!(old->secure_bits & SECBIT_KEEP_CAPS)) {
			new_cred->caps_permitted = 0;
			new_cred->caps_effective = 0;
		}
		new_cred->caps_ambient = 0;
	}
	if (uid_eq(old->euid, root) && !uid_eq(new_cred->euid, root))
		new_cred->caps_effective = 0;
	if (!uid_eq(old->euid, root) && uid_eq(new_cred->euid, root))
		new_cred->caps_effective = new_cred->caps_permitted;
	return 0;
}

int capability_nice_check(struct task_struct *task)
{
	int ret = 0;

	rcu_read_lock();
	const struct cred *tcred = rcu_dereference(task->objective_cred);
	if (!cap_issubset(tcred->caps_permitted, current_cred()->caps_permitted) &&
	    !ns_capable(tcred->user_ns, CAP_NICE_OTHERS))
		ret = -EPERM;
	rcu_read_unlock();
	return ret;
}

int lsm_task_setsched_check(struct task_struct *task)
{
	return capability_nice_check(task);
}

int lsm_task_ioprio_set_check(struct task_struct *task, int ioprio)
{
	(void)ioprio;
	return capability_nice_check(task);
}

int lsm_task_nice_check(struct task_struct *task, int nice)
{
	(void)nice;
	return capability_nice_check(task);
}
