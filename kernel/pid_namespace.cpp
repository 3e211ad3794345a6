// PID namespaces: a new namespace for a child, its release (deferred to the system workqueue
// and repeated up the chain of parents that reach zero), the "pid" and "pid_for_children"
// operations. The clean-up run by an exiting init and the reboot call are in
// pid_namespace_zap.cpp.
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/kmem_cache.h>
#include <zantor/mutex.h>
#include <zantor/pid_namespace.h>
#include <zantor/sched.h>
#include <zantor/sprintf.h>

#include "nsinfo_links.h"

static struct kmem_cache *pid_ns_cache;

// PID record caches of the levels below the initial one, made on first use and kept; a record
// of level L holds L + 1 numbers.
static struct kmem_cache *pid_level_caches[PID_NS_MAX_LEVEL + 1];
static char pid_level_cache_names[PID_NS_MAX_LEVEL + 1][8];
static DEFINE_MUTEX(pid_level_caches_mutex);

static struct kmem_cache *pid_cache_of_level(unsigned int level)
{
	struct kmem_cache *cache;

	mutex_lock(&pid_level_caches_mutex);
	cache = pid_level_caches[level];
	if (!cache) {
		unsigned int size = (unsigned int)(sizeof(struct pid) +
						   level * sizeof(struct pid_level_number));

		(void)snprintf(pid_level_cache_names[level], sizeof(pid_level_cache_names[level]),
			       "pid_%u", level + 1);
		cache = kmem_cache_create(pid_level_cache_names[level], size, 0, SLAB_ACCOUNT, nullptr);
		pid_level_caches[level] = cache;
	}
	mutex_unlock(&pid_level_caches_mutex);
	return cache;
}

static struct ns_header *pid_ns_get(struct task_struct *task);
static struct ns_header *pid_ns_get_for_children(struct task_struct *task);
static void pid_ns_put(struct ns_header *ns);
static int pid_ns_install(struct ns_install_set *set, struct ns_header *ns);
static struct user_namespace *pid_ns_owner(struct ns_header *ns);
static struct ns_header *pid_ns_get_parent(struct ns_header *ns);

const struct ns_operations pid_ns_operations = {
	.name = "pid",
	.real_name = nullptr,
	.get = pid_ns_get,
	.put = pid_ns_put,
	.install = pid_ns_install,
	.owner = pid_ns_owner,
	.get_parent = pid_ns_get_parent,
};

const struct ns_operations pid_for_children_ns_operations = {
	.name = "pid_for_children",
	.real_name = "pid",
	.get = pid_ns_get_for_children,
	.put = pid_ns_put,
	.install = pid_ns_install,
	.owner = pid_ns_owner,
	.get_parent = pid_ns_get_parent,
};

static struct pid_namespace *to_pid_ns(struct ns_header *ns)
{
	return container_of(ns, struct pid_namespace, ns);
}

bool pid_ns_within(const struct pid_namespace *ns, const struct pid_namespace *ancestor)
{
	if (ns->level < ancestor->level)
		return false;
	while (ns->level > ancestor->level)
		ns = ns->parent;
	return ns == ancestor;
}

static void pid_ns_release_work(struct work_item *work);

struct pid_namespace *pid_ns_copy(u64 flags, struct user_namespace *user_ns, struct pid_namespace *old)
{
	struct pid_namespace *ns;
	struct ucount_record *counts;
	unsigned int level = old->level + 1;
	int scope = 0;
	int err;

	if (!(flags & NS_KIND_PID))
		return get_pid_ns(old);
	if (old != task_active_pid_ns(current))
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	if (!nsinfo_user_ns_within(user_ns, (struct user_namespace *)old->owner_user_ns))
		return (struct pid_namespace *)ERR_PTR(-EINVAL);
	if (level > PID_NS_MAX_LEVEL)
		return (struct pid_namespace *)ERR_PTR(-ENOSPC);
	counts = nsinfo_count_charge(user_ns, NSINFO_COUNT_PID);
	if (!counts)
		return (struct pid_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct pid_namespace *)kmem_cache_zalloc(pid_ns_cache, GFP_KERNEL);
	if (!ns)
		goto fail_uncharge;
	idr_init(&ns->id_allocator);
	ns->pid_cache = pid_cache_of_level(level);
	if (!ns->pid_cache)
		goto fail_free;
	err = ns_common_setup(&ns->ns, NS_KIND_PID, &pid_ns_operations, 0);
	if (err)
		goto fail_free;
	ns->pid_max = PID_NS_DEFAULT_MAX;
	ns->level = level;
	ns->parent = get_pid_ns(old);
	ns->owner_user_ns = nsinfo_get_user_ns(user_ns);
	ns->counts = counts;
	ns->allocated_count = PIDNS_ACCEPTING;
	INIT_WORK(&ns->release_work, pid_ns_release_work);
	// A namespace is never looser than any of its ancestors.
	for (struct pid_namespace *up = old; up; up = up->parent)
		scope = scope > up->memfd_noexec_scope ? scope : up->memfd_noexec_scope;
	ns->memfd_noexec_scope = scope;
	ns_id_generate(&ns->ns);
	ns_tree_insert(&ns->ns, &pid_ns_tree);
	return ns;

fail_free:
	idr_destroy(&ns->id_allocator);
	kmem_cache_free(pid_ns_cache, ns);
fail_uncharge:
	nsinfo_count_uncharge(counts, NSINFO_COUNT_PID);
	return (struct pid_namespace *)ERR_PTR(err);
}

static void pid_ns_free_rcu(struct rcu_head *head)
{
	struct pid_namespace *ns = to_pid_ns(container_of(head, struct ns_header, ns_rcu));

	nsinfo_count_uncharge(ns->counts, NSINFO_COUNT_PID);
	nsinfo_put_user_ns((struct user_namespace *)ns->owner_user_ns);
	kmem_cache_free(pid_ns_cache, ns);
}

// The last reference may go in atomic context (a PID record's release): the tear-down runs
// from the system workqueue.
static void pid_ns_release_work(struct work_item *work)
{
	struct pid_namespace *ns = container_of(work, struct pid_namespace, release_work);

	// PID records freed just before (into this namespace's cache, read from the record) must
	// be gone before the record can go.
	rcu_barrier();
	for (;;) {
		struct pid_namespace *parent = ns->parent;

		__ns_tree_remove(&ns->ns, &pid_ns_tree);
		ns_common_release_inum(&ns->ns);
		idr_destroy(&ns->id_allocator);
		// Tree lookups under RCU may still hold the record.
		call_rcu(&ns->ns.ns_rcu, pid_ns_free_rcu);
		ns = parent;
		if (!ns || ns == &init_pid_ns || !refcount_dec_and_test(&ns->ns.count))
			break;
	}
}

void put_pid_ns(struct pid_namespace *ns)
{
	if (ns && ns != &init_pid_ns && refcount_dec_and_test(&ns->ns.count))
		schedule_work(&ns->release_work);
}

static struct ns_header *pid_ns_get(struct task_struct *task)
{
	struct pid_namespace *ns;

	rcu_read_lock();
	ns = get_pid_ns(task_active_pid_ns(task));
	rcu_read_unlock();
	return ns ? &ns->ns : nullptr;
}

// Only once the namespace for children has its init: before, nothing can be joined through it.
static struct ns_header *pid_ns_get_for_children(struct task_struct *task)
{
	struct pid_namespace *ns = nullptr;

	spin_lock(&task->task_self_lock);
	if (task->nsproxy) {
		ns = task->nsproxy->pid_ns_for_children;
		get_pid_ns(ns);
	}
	spin_unlock(&task->task_self_lock);
	if (ns && !READ_ONCE(ns->reaper)) {
		put_pid_ns(ns);
		ns = nullptr;
	}
	return ns ? &ns->ns : nullptr;
}

static void pid_ns_put(struct ns_header *ns)
{
	put_pid_ns(to_pid_ns(ns));
}

static int pid_ns_install(struct ns_install_set *set, struct ns_header *header)
{
	struct pid_namespace *ns = to_pid_ns(header);
	struct pid_namespace *active = task_active_pid_ns(current);
	struct nsproxy *bundle = set->nsproxy;

	if (!nsinfo_ns_capable((struct user_namespace *)ns->owner_user_ns, CAP_SYS_ADMIN) ||
	    !nsinfo_ns_capable(nsinfo_cred_user_ns(set->cred), CAP_SYS_ADMIN))
		return -EPERM;
	// Only the caller's own namespace or one below it: never a sibling or an ancestor.
	if (!pid_ns_within(ns, active))
		return -EINVAL;
	put_pid_ns(bundle->pid_ns_for_children);
	bundle->pid_ns_for_children = get_pid_ns(ns);
	return 0;
}

static struct user_namespace *pid_ns_owner(struct ns_header *ns)
{
	return (struct user_namespace *)to_pid_ns(ns)->owner_user_ns;
}

static struct ns_header *pid_ns_get_parent(struct ns_header *header)
{
	struct pid_namespace *ns = to_pid_ns(header);
	struct pid_namespace *active = task_active_pid_ns(current);
	struct pid_namespace *parent = ns->parent;

	if (!parent || !pid_ns_within(parent, active))
		return (struct ns_header *)ERR_PTR(-EPERM);
	return &get_pid_ns(parent)->ns;
}

void __init pid_ns_caches_init(void)
{
	pid_ns_cache = kmem_cache_create("pid_namespace", sizeof(struct pid_namespace), 0,
					 SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	(void)ns_common_setup(&init_pid_ns.ns, NS_KIND_PID, &pid_ns_operations, INIT_PID_NS_INUM);
	ns_id_generate(&init_pid_ns.ns);
	ns_tree_insert(&init_pid_ns.ns, &pid_ns_tree);
}
