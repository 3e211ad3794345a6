// Namespace bundles: the initial bundle, a child's bundle shared or made at creation, the
// bundle unshare makes, the switch to a new bundle (and to none at exit), its release, and
// setns (which waits for namespace files: every call is refused).
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/kmem_cache.h>
#include <zantor/nsproxy.h>
#include <zantor/pid_namespace.h>
#include <zantor/sched.h>
#include <zantor/syscalls.h>
#include <zantor/utsname.h>

#include "../init/start_calls.h"
#include "nsinfo_links.h"

// Creation flags read here besides the kinds.
constexpr u64 CREATE_SHARE_VM = 0x00000100;
constexpr u64 CREATE_SHARE_SYSVSEM = 0x00040000;
// Kinds whose namespaces are not built yet: asking for a new one of them is refused.
constexpr u32 NS_KINDS_NOT_BUILT = NS_KIND_MOUNT | NS_KIND_IPC | NS_KIND_CGROUP | NS_KIND_NET |
				   NS_KIND_TIME;

// One reference for the boot task's pointer, never dropped.
struct nsproxy init_nsproxy = {
	.count = REFCOUNT_INIT(1),
	.uts_ns = &init_uts_ns,
	.ipc_ns = nullptr,
	.mnt_ns = nullptr,
	.pid_ns_for_children = &init_pid_ns,
	.net_ns = nullptr,
	.time_ns = nullptr,
	.time_ns_for_children = nullptr,
	.cgroup_ns = nullptr,
};

static struct kmem_cache *nsproxy_cache;

// The bundle a task copies from: a task that never had one (early kernel threads) uses the
// initial bundle.
static struct nsproxy *task_nsproxy_or_init(struct task_struct *task)
{
	return task->nsproxy ? task->nsproxy : &init_nsproxy;
}

struct nsproxy *nsproxy_create(u64 flags, struct task_struct *task, struct user_namespace *user_ns,
			       struct fs_struct *new_fs)
{
	struct nsproxy *old = task_nsproxy_or_init(task);
	struct nsproxy *ns;
	struct uts_namespace *uts;
	struct pid_namespace *pid_ns;
	long err;

	(void)new_fs;
	if (flags & NS_KINDS_NOT_BUILT)
		return (struct nsproxy *)ERR_PTR(-EINVAL);
	ns = (struct nsproxy *)kmem_cache_alloc(nsproxy_cache, GFP_KERNEL);
	if (!ns)
		return (struct nsproxy *)ERR_PTR(-ENOMEM);
	refcount_set(&ns->count, 1);
	ns->mnt_ns = old->mnt_ns;

	uts = uts_ns_copy(flags, user_ns, old->uts_ns);
	if (IS_ERR(uts)) {
		err = PTR_ERR(uts);
		goto fail_free;
	}
	ns->uts_ns = uts;
	ns->ipc_ns = old->ipc_ns;

	pid_ns = pid_ns_copy(flags, user_ns, old->pid_ns_for_children);
	if (IS_ERR(pid_ns)) {
		err = PTR_ERR(pid_ns);
		goto fail_uts;
	}
	ns->pid_ns_for_children = pid_ns;
	ns->cgroup_ns = old->cgroup_ns;
	ns->net_ns = old->net_ns;
	ns->time_ns_for_children = old->time_ns_for_children;
	ns->time_ns = old->time_ns;
	return ns;

fail_uts:
	put_uts_ns(ns->uts_ns);
fail_free:
	kmem_cache_free(nsproxy_cache, ns);
	return (struct nsproxy *)ERR_PTR(err);
}

int nsproxy_copy_for_fork(u64 flags, struct task_struct *child)
{
	struct nsproxy *old = task_nsproxy_or_init(child);
	struct user_namespace *user_ns = nsinfo_task_user_ns(child);
	struct nsproxy *ns;

	if (!(flags & NS_KIND_BUNDLE)) {
		// No time namespace for children can be pending: sharing is the only case.
		child->nsproxy = get_nsproxy(old);
		return 0;
	}
	if (!nsinfo_ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	// Semaphore undo state shared across two IPC namespaces would be meaningless.
	if ((flags & NS_KIND_IPC) && (flags & CREATE_SHARE_SYSVSEM))
		return -EINVAL;
	ns = nsproxy_create(flags, child, user_ns, child->fs);
	if (IS_ERR(ns))
		return (int)PTR_ERR(ns);
	child->nsproxy = ns;
	return 0;
}

int nsproxy_unshare(u64 flags, struct nsproxy **out, const struct cred *new_cred,
		    struct fs_struct *new_fs)
{
	struct user_namespace *user_ns;
	struct nsproxy *ns;

	if (!(flags & NS_KIND_BUNDLE))
		return 0;
	user_ns = new_cred ? nsinfo_cred_user_ns(new_cred) : nsinfo_current_user_ns();
	if (!nsinfo_ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	ns = nsproxy_create(flags, current, user_ns, new_fs ? new_fs : current->fs);
	if (IS_ERR(ns))
		return (int)PTR_ERR(ns);
	*out = ns;
	return 0;
}

void nsproxy_free(struct nsproxy *ns)
{
	// The initial bundle is static: a count that reaches zero here was dropped once too often.
	if (WARN_ON_ONCE(ns == &init_nsproxy))
		return;
	// Release order: mount, UTS, IPC, PID for children, time, time for children, cgroup,
	// network (only the built kinds hold references).
	put_uts_ns(ns->uts_ns);
	put_pid_ns(ns->pid_ns_for_children);
	kmem_cache_free(nsproxy_cache, ns);
}

void task_switch_nsproxy(struct task_struct *task, struct nsproxy *ns)
{
	struct nsproxy *old;

	might_sleep();
	spin_lock(&task->task_self_lock);
	old = task->nsproxy;
	task->nsproxy = ns;
	spin_unlock(&task->task_self_lock);
	if (old)
		put_nsproxy(old);
}

void task_exit_nsproxy(struct task_struct *task)
{
	task_switch_nsproxy(task, nullptr);
}

int task_exec_nsproxy(void)
{
	// A time namespace for children is never pending until time namespaces exist.
	return 0;
}

void nsset_release(struct ns_install_set *set)
{
	if (set->nsproxy)
		put_nsproxy(set->nsproxy);
	set->nsproxy = nullptr;
}

long sys_setns(int fd, int flags)
{
	// Joining needs a namespace or PID file, which only the namespace file system hands out.
	(void)fd;
	(void)flags;
	return -EINVAL;
}

void __init nsfs_tree_init(void)
{
	nsproxy_cache = kmem_cache_create("nsproxy", sizeof(struct nsproxy), 0,
					  SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	pid_ns_caches_init();
}
