// The points where namespaces, identity, limit and information calls meet credentials, user
// namespaces and per-user counts, in one place: a null user namespace stands for the initial
// one (the initial PID namespace records no owner).
#pragma once

#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/sched.h>
#include <zantor/types.h>
#include <zantor/ucount.h>
#include <zantor/user_namespace.h>

static inline struct user_namespace *nsinfo_user_ns_or_init(struct user_namespace *ns)
{
	return ns ? ns : &init_user_ns;
}

// Capability of the current task in a user namespace (checked with an audit record).
static inline bool nsinfo_ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable(nsinfo_user_ns_or_init(ns), cap);
}

// The user namespace of the current task's credentials, of a task's real credentials, and of
// a credentials record.
static inline struct user_namespace *nsinfo_current_user_ns(void)
{
	return current_user_ns();
}

static inline struct user_namespace *nsinfo_task_user_ns(struct task_struct *task)
{
	return task->objective_cred ? task->objective_cred->user_ns : &init_user_ns;
}

static inline struct user_namespace *nsinfo_cred_user_ns(const struct cred *cred)
{
	return cred ? cred->user_ns : current_user_ns();
}

// Counted references on a user namespace.
static inline struct user_namespace *nsinfo_get_user_ns(struct user_namespace *ns)
{
	return get_user_ns(nsinfo_user_ns_or_init(ns));
}

static inline void nsinfo_put_user_ns(struct user_namespace *ns)
{
	put_user_ns(ns);
}

// Whether child is ns or one of its descendants.
static inline bool nsinfo_user_ns_within(struct user_namespace *child, struct user_namespace *ns)
{
	return in_userns(nsinfo_user_ns_or_init(ns), nsinfo_user_ns_or_init(child));
}

// One namespace of a kind charged to (user namespace, current euid): the record to uncharge
// later, or null when the per-user limit is reached.
enum nsinfo_count_kind {
	NSINFO_COUNT_UTS = UCOUNT_UTS_NAMESPACES,
	NSINFO_COUNT_PID = UCOUNT_PID_NAMESPACES,
};

static inline struct ucount_record *nsinfo_count_charge(struct user_namespace *ns,
						       enum nsinfo_count_kind kind)
{
	return ucount_charge_type(nsinfo_user_ns_or_init(ns), current_euid(), (enum ucount_type)kind);
}

static inline void nsinfo_count_uncharge(struct ucount_record *counts, enum nsinfo_count_kind kind)
{
	if (counts)
		ucount_uncharge_type(counts, (enum ucount_type)kind);
}
