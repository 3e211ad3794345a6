// User namespaces: the initial namespace, the id maps and their lookup in both directions, the
// id translations, creation from prepared credentials (clone and unshare), the setgroups
// switch, and release from a work item (it may sleep) that walks up the parents iteratively.
#include <zantor/bug.h>
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kmem_cache.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/security.h>
#include <zantor/signal.h>
#include <zantor/slab.h>
#include <zantor/user_namespace.h>

int overflowuid = DEFAULT_OVERFLOWUID;
int overflowgid = DEFAULT_OVERFLOWGID;


#define IDENTITY_MAP { { { { 0, 0, 4294967295u } } }, 1 }

struct user_namespace init_user_ns = {
	.uid_map = IDENTITY_MAP,
	.gid_map = IDENTITY_MAP,
	.projid_map = IDENTITY_MAP,
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = {
		.kind = NS_KIND_USER,
		.stashed_dentry = nullptr,
		.ops = &userns_operations,
		.inum = INIT_USER_NS_INUM,
		.count = REFCOUNT_INIT(3),
	},
	.flags = USERNS_FLAG_SETGROUPS,
	.parent_could_setfcap = false,
	.release_work = {},
	.rcu = { nullptr, nullptr },
	.creator_counts = nullptr,
	.ucount_max = { 2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
			2147483647, 2147483647, 2147483647, 2147483647, 2147483647 },
	.rlimit_max = { 2147483647, 2147483647, 2147483647, 2147483647 },
	.sysctl_rows = nullptr,
	.ns_private = nullptr,
};

DEFINE_MUTEX(userns_state_lock);

static struct kmem_cache *user_ns_cachep;

// Map lookups: [key, key + count - 1] must lie inside one extent. Up to five extents are
// scanned in stored order; more are binary-searched in the array sorted by the side looked at.
static const struct id_extent *extent_scan(const struct id_extent *ext, u32 n, u32 key, u32 count,
					   bool down)
{
	const u32 last = key + count - 1;

	for (u32 i = 0; i < n; i++) {
		const u32 first = down ? ext[i].first : ext[i].lower_first;
		const u32 end = first + ext[i].count - 1;
		if (key >= first && key <= end && last >= first && last <= end)
			return &ext[i];
	}
	return nullptr;
}

static const struct id_extent *extent_search(const struct id_extent *ext, u32 n, u32 key,
					     u32 count, bool down)
{
	const u32 last = key + count - 1;
	u32 left = 0, right = n;

	while (left < right) {
		const u32 mid = left + (right - left) / 2;
		const u32 first = down ? ext[mid].first : ext[mid].lower_first;
		const u32 end = first + ext[mid].count - 1;
		if (key < first)
			right = mid;
		else if (key > end)
			left = mid + 1;
		else
			return last <= end ? &ext[mid] : nullptr;
	}
	return nullptr;
}

static u32 id_map_lookup(const struct id_map *map, u32 key, u32 count, bool down)
{
	const u32 n = smp_load_acquire(&map->nr_extents);
	const struct id_extent *ext;

	if (n <= ID_MAP_INLINE_EXTENTS)
		ext = extent_scan(map->extent, n, key, count, down);
	else
		ext = extent_search(down ? map->forward : map->reverse, n, key, count, down);
	if (!ext)
		return (u32)-1;
	return down ? key - ext->first + ext->lower_first : key - ext->lower_first + ext->first;
}

u32 id_map_down(const struct id_map *map, u32 key, u32 count)
{
	return id_map_lookup(map, key, count, true);
}

u32 id_map_up(const struct id_map *map, u32 key, u32 count)
{
	return id_map_lookup(map, key, count, false);
}

kuid_t make_kuid(const struct user_namespace *ns, uid_t uid)
{
	return id_map_down(&ns->uid_map, uid, 1);
}

kgid_t make_kgid(const struct user_namespace *ns, gid_t gid)
{
	return id_map_down(&ns->gid_map, gid, 1);
}

kprojid_t make_kprojid(const struct user_namespace *ns, projid_t projid)
{
	return id_map_down(&ns->projid_map, projid, 1);
}

uid_t from_kuid(const struct user_namespace *ns, kuid_t kuid)
{
	return id_map_up(&ns->uid_map, kuid, 1);
}

gid_t from_kgid(const struct user_namespace *ns, kgid_t kgid)
{
	return id_map_up(&ns->gid_map, kgid, 1);
}

projid_t from_kprojid(const struct user_namespace *ns, kprojid_t kprojid)
{
	return id_map_up(&ns->projid_map, kprojid, 1);
}

uid_t from_kuid_munged(const struct user_namespace *ns, kuid_t kuid)
{
	const uid_t uid = from_kuid(ns, kuid);

	return uid == (uid_t)-1 ? (uid_t)overflowuid : uid;
}

gid_t from_kgid_munged(const struct user_namespace *ns, kgid_t kgid)
{
	const gid_t gid = from_kgid(ns, kgid);

	return gid == (gid_t)-1 ? (gid_t)overflowgid : gid;
}

projid_t from_kprojid_munged(const struct user_namespace *ns, kprojid_t kprojid)
{
	const projid_t projid = from_kprojid(ns, kprojid);

	return projid == (projid_t)-1 ? (projid_t)DEFAULT_OVERFLOWUID : projid;
}

bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *ns)
{
	for (; ns; ns = ns->parent) {
		if (ns == ancestor)
			return true;
		if (ns->level <= ancestor->level)
			return false;
	}
	return false;
}

bool current_in_userns(const struct user_namespace *ns)
{
	return in_userns(ns, current_user_ns());
}

bool userns_setgroups_allowed(struct user_namespace *ns)
{
	mutex_lock(&userns_state_lock);
	const bool allowed = ns->gid_map.nr_extents != 0 && (ns->flags & USERNS_FLAG_SETGROUPS);
	mutex_unlock(&userns_state_lock);
	return allowed;
}

// Full capabilities in the namespace new_cred moves into.
static void cred_enter_user_ns(struct cred *new_cred, struct user_namespace *ns)
{
	new_cred->secure_bits = 0;
	new_cred->caps_inheritable = CAP_EMPTY_SET;
	new_cred->caps_ambient = CAP_EMPTY_SET;
	new_cred->caps_permitted = CAP_FULL_SET;
	new_cred->caps_effective = CAP_FULL_SET;
	new_cred->caps_bounding = CAP_FULL_SET;
	// Request-key authorisation keys do not exist yet (the pointer is always null).
	new_cred->key_request_auth = nullptr;
	new_cred->user_ns = ns;
}

static void user_ns_free_rcu(struct rcu_head *rcu)
{
	kmem_cache_free(user_ns_cachep, container_of(rcu, struct user_namespace, rcu));
}

static void id_map_release(struct id_map *map)
{
	if (map->nr_extents > ID_MAP_INLINE_EXTENTS) {
		kfree(map->forward);
		kfree(map->reverse);
	}
}

static void user_ns_release_work(struct work_item *work)
{
	struct user_namespace *ns = container_of(work, struct user_namespace, release_work);

	// Each parent whose last reference goes with its child is released here too, without
	// recursion (the chain can be 33 deep).
	for (;;) {
		struct user_namespace *parent = ns->parent;
		struct ucount_record *counts = ns->creator_counts;

		__ns_tree_remove(&ns->ns, ns_tree_of_kind(NS_KIND_USER));
		id_map_release(&ns->uid_map);
		id_map_release(&ns->gid_map);
		id_map_release(&ns->projid_map);
		kfree(ns->ns_private);
		userns_sysctls_retire(ns);
		ns_common_release_inum(&ns->ns);
		call_rcu(&ns->rcu, user_ns_free_rcu);
		ucount_uncharge_type(counts, UCOUNT_USER_NAMESPACES);
		if (parent == &init_user_ns || !refcount_dec_and_test(&parent->ns.count))
			return;
		ns = parent;
	}
}

void __put_user_ns(struct user_namespace *ns)
{
	INIT_WORK(&ns->release_work, user_ns_release_work);
	schedule_work(&ns->release_work);
}

// The caller's soft limit, clamped to the count range. Start-up tasks without a signal record
// have no limits yet.
static long caller_limit(unsigned int resource)
{
	const struct task_struct *task = current;

	if (!task->signal_rec)
		return 2147483647;
	const u32 v = task_rlimit(task, resource);
	return v > 2147483647u ? 2147483647 : (long)v;
}

static struct kmem_cache *user_ns_cache(void)
{
	// Made on first use: the first namespace is created long after the slab allocator is up.
	struct kmem_cache *cache = READ_ONCE(user_ns_cachep);

	if (cache)
		return cache;
	mutex_lock(&userns_state_lock);
	if (!user_ns_cachep)
		user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 0,
						   SLAB_ACCOUNT, nullptr);
	cache = user_ns_cachep;
	mutex_unlock(&userns_state_lock);
	return cache;
}

int user_ns_create(struct cred *new_cred)
{
	struct user_namespace *parent = new_cred->user_ns;
	const kuid_t owner = new_cred->euid;
	const kgid_t group = new_cred->egid;

	if (parent->level > USER_NS_MAX_LEVEL)
		return -ENOSPC;
	struct ucount_record *counts = ucount_charge_type(parent, owner, UCOUNT_USER_NAMESPACES);
	if (!counts)
		return -ENOSPC;
	int ret = -EPERM;
	// A caller inside a changed root is refused here once file systems exist.
	if (!kuid_has_mapping(parent, owner) || !kgid_has_mapping(parent, group))
		goto fail_uncharge;
	ret = lsm_userns_create(new_cred);
	if (ret < 0)
		goto fail_uncharge;
	{
		ret = -ENOMEM;
		struct kmem_cache *cache = user_ns_cache();
		struct user_namespace *ns =
			cache ? (struct user_namespace *)kmem_cache_zalloc(cache, GFP_KERNEL) : nullptr;
		if (!ns)
			goto fail_uncharge;
		ns->parent_could_setfcap = cap_raised(new_cred->caps_effective, CAP_SET_FILE_CAPS);
		ret = ns_common_setup(&ns->ns, NS_KIND_USER, &userns_operations, 0);
		if (ret) {
			kmem_cache_free(cache, ns);
			goto fail_uncharge;
		}
		ns->parent = parent;  // new_cred's reference moves here
		ns->level = parent->level + 1;
		ns->owner = owner;
		ns->group = group;
		INIT_WORK(&ns->release_work, user_ns_release_work);
		for (unsigned int i = 0; i < UCOUNT_COUNTS; i++)
			ns->ucount_max[i] = 2147483647;
		// Root of the initial namespace creates namespaces without a process ceiling.
		const struct cred *cur = current_cred();
		ns->rlimit_max[UCOUNT_RLIMIT_NPROC] =
			uid_eq(cur->uid, GLOBAL_ROOT_UID) && cur->user_ns == &init_user_ns
				? 2147483647 : caller_limit(RLIMIT_NPROC);
		ns->rlimit_max[UCOUNT_RLIMIT_MSGQUEUE] = caller_limit(RLIMIT_MSGQUEUE);
		ns->rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = caller_limit(RLIMIT_SIGPENDING);
		ns->rlimit_max[UCOUNT_RLIMIT_MEMLOCK] = caller_limit(RLIMIT_MEMLOCK);
		ns->creator_counts = counts;
		mutex_lock(&userns_state_lock);
		ns->flags = parent->flags;
		mutex_unlock(&userns_state_lock);
		if (!userns_sysctls_setup(ns)) {
			ret = -ENOMEM;
			ns_common_release_inum(&ns->ns);
			kmem_cache_free(cache, ns);
			goto fail_uncharge;
		}
		cred_enter_user_ns(new_cred, ns);
		ns_id_generate(&ns->ns);
		ns_tree_insert(&ns->ns, ns_tree_of_kind(NS_KIND_USER));
		return 0;
	}
fail_uncharge:
	ucount_uncharge_type(counts, UCOUNT_USER_NAMESPACES);
	return ret;
}

static struct ns_header *userns_get(struct task_struct *task)
{
	rcu_read_lock();
	struct user_namespace *ns = get_user_ns(rcu_dereference(task->objective_cred)->user_ns);
	rcu_read_unlock();
	return &ns->ns;
}

static void userns_put(struct ns_header *ns)
{
	put_user_ns(to_user_ns(ns));
}

// setns into a user namespace: the caller alone in its group, with CAP_SYS_ADMIN over the
// target, moves its prepared credentials there with full capabilities.
static int userns_install(struct ns_install_set *set, struct ns_header *header)
{
	struct user_namespace *ns = to_user_ns(header);
	struct task_struct *self = current;

	if (ns == current_user_ns())
		return -EINVAL;
	if (self->signal_rec && self->signal_rec->thread_count > 1)
		return -EINVAL;
	// The shared file-system context test joins once the fs record has a public header.
	if (!ns_capable(ns, CAP_SYS_ADMIN))
		return -EPERM;
	if (!(set->flags & NS_KIND_USER) || !set->cred)
		return -EINVAL;
	// The set's credentials are its own prepared copy, not yet published.
	struct cred *cred = const_cast<struct cred *>(set->cred);
	put_user_ns(cred->user_ns);
	cred_enter_user_ns(cred, get_user_ns(ns));
	return cred_ucounts_update(cred) ? -EINVAL : 0;
}

static struct user_namespace *userns_owner(struct ns_header *ns)
{
	return to_user_ns(ns)->parent;
}

// Only a caller at or above the parent may see it.
static struct ns_header *userns_get_parent(struct ns_header *header)
{
	struct user_namespace *parent = to_user_ns(header)->parent;

	if (!parent || !current_in_userns(parent))
		return (struct ns_header *)ERR_PTR(-EPERM);
	return &get_user_ns(parent)->ns;
}

const struct ns_operations userns_operations = {
	.name = "user",
	.real_name = nullptr,
	.get = userns_get,
	.put = userns_put,
	.install = userns_install,
	.owner = userns_owner,
	.get_parent = userns_get_parent,
};

void __init user_ns_tree_init(void)
{
	ns_id_generate(&init_user_ns.ns);
	ns_tree_insert(&init_user_ns.ns, ns_tree_of_kind(NS_KIND_USER));
}

int userns_unshare(unsigned long flags, struct cred **out)
{
	if (!(flags & NS_KIND_USER))
		return 0;
	struct cred *cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	int ret = user_ns_create(cred);
	if (ret < 0) {
		put_cred(cred);
		return ret;
	}
	*out = cred;
	return 0;
}
