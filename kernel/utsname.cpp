// UTS namespaces: the initial record (its node name adopted from "hostname=" at start-up), new
// namespaces as copies of their creator's names, their release, and the "uts" operations.
#include <generated/version.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/kmem_cache.h>
#include <zantor/sched.h>
#include <zantor/start.h>
#include <zantor/string.h>
#include <zantor/utsname.h>

#include "../init/start_calls.h"
#include "nsinfo_links.h"

DECLARE_RWSEM(uts_name_rwsem);

static struct ns_header *uts_ns_get(struct task_struct *task);
static void uts_ns_put(struct ns_header *ns);
static int uts_ns_install(struct ns_install_set *set, struct ns_header *ns);
static struct user_namespace *uts_ns_owner(struct ns_header *ns);

static const struct ns_operations uts_ns_operations = {
	.name = "uts",
	.real_name = nullptr,
	.get = uts_ns_get,
	.put = uts_ns_put,
	.install = uts_ns_install,
	.owner = uts_ns_owner,
	.get_parent = nullptr,
};

// Two references: the initial bundle's and one that is never dropped, so it is never freed.
struct uts_namespace init_uts_ns = {
	.name = {
		.sysname = "Orvik",
		.nodename = "(none)",
		.release = ZANTOR_RELEASE,
		.version = ZANTOR_BUILD_VERSION,
		.machine = "i386",
		.domainname = "(none)",
	},
	.owner = &init_user_ns,
	.counts = nullptr,
	.ns = {
		.kind = NS_KIND_UTS,
		.stashed_dentry = nullptr,
		.ops = &uts_ns_operations,
		.inum = INIT_UTS_NS_INUM,
		.count = REFCOUNT_INIT(2),
	},
};

static struct kmem_cache *uts_ns_cache;

static struct uts_namespace *to_uts_ns(struct ns_header *ns)
{
	return container_of(ns, struct uts_namespace, ns);
}

struct uts_namespace *current_uts_ns(void)
{
	struct nsproxy *bundle = current->nsproxy;

	return bundle ? bundle->uts_ns : &init_uts_ns;
}

void put_uts_ns(struct uts_namespace *ns)
{
	if (refcount_dec_and_test(&ns->ns.count))
		uts_namespace_free(ns);
}

struct uts_namespace *uts_ns_copy(u64 flags, struct user_namespace *user_ns, struct uts_namespace *old)
{
	struct uts_namespace *ns;
	struct ucount_record *counts;
	int err;

	get_uts_ns(old);
	if (!(flags & NS_KIND_UTS))
		return old;

	counts = nsinfo_count_charge(user_ns, NSINFO_COUNT_UTS);
	if (!counts) {
		ns = (struct uts_namespace *)ERR_PTR(-ENOSPC);
		goto out;
	}
	ns = (struct uts_namespace *)kmem_cache_zalloc(uts_ns_cache, GFP_KERNEL);
	if (!ns) {
		err = -ENOMEM;
		goto fail_uncharge;
	}
	err = ns_common_setup(&ns->ns, NS_KIND_UTS, &uts_ns_operations, 0);
	if (err)
		goto fail_free;
	ns->counts = counts;
	down_read(&uts_name_rwsem);
	memcpy(&ns->name, &old->name, sizeof(ns->name));
	up_read(&uts_name_rwsem);
	ns->owner = nsinfo_get_user_ns(user_ns);
	ns_id_generate(&ns->ns);
	ns_tree_insert(&ns->ns, &uts_ns_tree);
	goto out;

fail_free:
	kmem_cache_free(uts_ns_cache, ns);
fail_uncharge:
	nsinfo_count_uncharge(counts, NSINFO_COUNT_UTS);
	ns = (struct uts_namespace *)ERR_PTR(err);
out:
	put_uts_ns(old);
	return ns;
}

static void uts_ns_free_rcu(struct rcu_head *head)
{
	struct ns_header *header = container_of(head, struct ns_header, ns_rcu);

	kmem_cache_free(uts_ns_cache, to_uts_ns(header));
}

void uts_namespace_free(struct uts_namespace *ns)
{
	__ns_tree_remove(&ns->ns, &uts_ns_tree);
	nsinfo_count_uncharge(ns->counts, NSINFO_COUNT_UTS);
	nsinfo_put_user_ns(ns->owner);
	ns_common_release_inum(&ns->ns);
	// Tree lookups under RCU may still hold the record: the id and nodes become the callback.
	call_rcu(&ns->ns.ns_rcu, uts_ns_free_rcu);
}

static struct ns_header *uts_ns_get(struct task_struct *task)
{
	struct uts_namespace *ns = nullptr;

	spin_lock(&task->task_self_lock);
	if (task->nsproxy)
		ns = get_uts_ns(task->nsproxy->uts_ns);
	spin_unlock(&task->task_self_lock);
	return ns ? &ns->ns : nullptr;
}

static void uts_ns_put(struct ns_header *ns)
{
	put_uts_ns(to_uts_ns(ns));
}

static int uts_ns_install(struct ns_install_set *set, struct ns_header *header)
{
	struct uts_namespace *ns = to_uts_ns(header);
	struct nsproxy *bundle = set->nsproxy;

	if (!nsinfo_ns_capable(ns->owner, CAP_SYS_ADMIN) ||
	    !nsinfo_ns_capable(nsinfo_current_user_ns(), CAP_SYS_ADMIN))
		return -EPERM;
	get_uts_ns(ns);
	put_uts_ns(bundle->uts_ns);
	bundle->uts_ns = ns;
	return 0;
}

static struct user_namespace *uts_ns_owner(struct ns_header *ns)
{
	return to_uts_ns(ns)->owner;
}

void __init uts_ns_init(void)
{
	// "hostname=" filled init_node_name before this point (an early option).
	uts_field_store(init_uts_ns.name.nodename, init_node_name, strnlen(init_node_name, UTS_NAME_MAX));
	uts_ns_cache = kmem_cache_create("uts_namespace", sizeof(struct uts_namespace), 0,
					 SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	ns_id_generate(&init_uts_ns.ns);
	ns_tree_insert(&init_uts_ns.ns, &uts_ns_tree);
}
