// PID namespaces: creation for a new child (up to 32 levels below the initial one), the
// counted references and the deferred release, the clean-up when a namespace's init exits,
// and the reboot call inside a namespace. Numbering inside a namespace is <zantor/pid.h>'s.
#pragma once

#include <zantor/pid.h>
#include <zantor/types.h>

struct user_namespace;

// The deepest level a namespace may have.
constexpr unsigned int PID_NS_MAX_LEVEL = 32;
// The pid_max of a new namespace.
constexpr int PID_NS_DEFAULT_MAX = 32768;

// The initial namespace is never counted.
static inline struct pid_namespace *get_pid_ns(struct pid_namespace *ns)
{
	if (ns && ns != &init_pid_ns)
		refcount_inc(&ns->ns.count);
	return ns;
}
// Ignores null and the initial namespace; the last put releases through the system workqueue.
void put_pid_ns(struct pid_namespace *ns);

// old with one more reference without NS_KIND_PID in flags, else a new child of old (which
// must be the caller's active namespace), or an error pointer.
[[nodiscard]] struct pid_namespace *pid_ns_copy(u64 flags, struct user_namespace *user_ns,
						struct pid_namespace *old);
// Run by the exiting init task of ns: kills every other task of ns and reaps them.
void pid_ns_zap(struct pid_namespace *ns);
// A reboot call inside ns: 0 in the initial namespace (the reboot goes on), -EINVAL for another
// command, else never returns (the caller exits and the namespace's init is killed).
[[nodiscard]] int pid_ns_reboot(struct pid_namespace *ns, unsigned int command);
// Whether ns is ancestor or one of its descendants.
bool pid_ns_within(const struct pid_namespace *ns, const struct pid_namespace *ancestor);

// The operations of namespace files naming a task's active namespace and its namespace for
// children.
extern const struct ns_operations pid_ns_operations;
extern const struct ns_operations pid_for_children_ns_operations;

// Start-up: the "pid_namespace" cache and the initial namespace's common part.
void pid_ns_caches_init(void);
