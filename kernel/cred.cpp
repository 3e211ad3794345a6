// Credentials records: the initial record, copy and commit, the copies made for kernel services,
// exec and clone, the temporary override, and the deferred free.
#include <zantor/bug.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kmem_cache.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/security.h>
#include <zantor/slab.h>
#include <zantor/string.h>
#include <zantor/ucount.h>
#include <zantor/user_namespace.h>

extern struct group_list init_groups;
extern struct ucount_record init_ucounts;

int suid_dumpable;

// The boot task's record: root with every capability in the initial namespace. It is static and
// never freed: its count starts far above what its holders can drop (tasks copied from the boot
// task before creation counted credentials hold it without a reference).
struct cred init_cred = {
	.usage_count = ATOMIC_INIT(0x40000000),
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.secure_bits = 0,
	.caps_inheritable = CAP_EMPTY_SET,
	.caps_permitted = CAP_FULL_SET,
	.caps_effective = CAP_FULL_SET,
	.caps_bounding = CAP_FULL_SET,
	.caps_ambient = CAP_EMPTY_SET,
	.default_keyring = 0,
	.keyring_session = nullptr,
	.keyring_process = nullptr,
	.keyring_thread = nullptr,
	.key_request_auth = nullptr,
	.security_blob = nullptr,
	.owner_user = &root_user,
	.user_ns = &init_user_ns,
	.counts = &init_ucounts,
	.groups = &init_groups,
	.free_now = 0,
};

static struct kmem_cache *cred_cachep;
// Records allocated and not yet freed (self-checks compare it around creation paths).
static atomic_t cred_live = ATOMIC_INIT(0);

int cred_records_live(void)
{
	return atomic_read(&cred_live);
}

static struct cred *cred_record_alloc(gfp_t gfp)
{
	struct cred *cred = (struct cred *)kmem_cache_alloc(cred_cachep, gfp);

	if (cred)
		atomic_inc(&cred_live);
	return cred;
}

struct user_namespace *current_user_ns(void) { return current_cred()->user_ns; }
kuid_t current_uid(void) { return current_cred()->uid; }
kgid_t current_gid(void) { return current_cred()->gid; }
kuid_t current_euid(void) { return current_cred()->euid; }
kgid_t current_egid(void) { return current_cred()->egid; }
kuid_t current_fsuid(void) { return current_cred()->fsuid; }
kgid_t current_fsgid(void) { return current_cred()->fsgid; }

// Key objects do not exist yet: every key pointer is null, so there is nothing to take or drop.
static inline struct key *key_ref_get(struct key *key) { return key; }
static inline void key_ref_put(struct key *key) { (void)key; }

static void cred_free_rcu(struct rcu_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);

	if (atomic_read(&cred->usage_count) != 0)
		panic("CRED: put_cred_rcu() sees %p with usage %ld\n", cred,
		      (long)atomic_read(&cred->usage_count));
	lsm_cred_free(cred);
	key_ref_put(cred->keyring_session);
	key_ref_put(cred->keyring_process);
	key_ref_put(cred->keyring_thread);
	key_ref_put(cred->key_request_auth);
	if (cred->groups)
		put_group_list(cred->groups);
	free_uid(cred->owner_user);
	if (cred->counts)
		ucount_unref(cred->counts);
	if (cred->user_ns)
		put_user_ns(cred->user_ns);
	kmem_cache_free(cred_cachep, cred);
	atomic_dec(&cred_live);
}

void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_read(&cred->usage_count) != 0);
	BUG_ON(cred == current->subjective_cred || cred == current->objective_cred);
	if (cred->free_now)
		cred_free_rcu(&cred->rcu);
	else
		call_rcu(&cred->rcu, cred_free_rcu);
}

const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *c = const_cast<struct cred *>(cred);

	if (!c || !atomic_inc_not_zero(&c->usage_count))
		return nullptr;
	c->free_now = 0;
	return c;
}

const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	do {
		cred = rcu_dereference(task->objective_cred);
		BUG_ON(!cred);
	} while (!get_cred_rcu(cred));
	rcu_read_unlock();
	return cred;
}

struct cred *cred_alloc_empty(void)
{
	struct cred *cred = cred_record_alloc(GFP_KERNEL | __GFP_ZERO);

	if (!cred)
		return nullptr;
	atomic_set(&cred->usage_count, 1);
	if (lsm_cred_alloc_blank(cred, GFP_KERNEL) < 0) {
		abort_creds(cred);
		return nullptr;
	}
	return cred;
}

// The references every copy holds; counts is taken by the caller (it can fail).
static void cred_refs_take(struct cred *c)
{
	if (c->groups)
		get_group_list(c->groups);
	if (c->owner_user)
		user_record_ref(c->owner_user);
	get_user_ns(c->user_ns);
	c->keyring_session = key_ref_get(c->keyring_session);
	c->keyring_process = key_ref_get(c->keyring_process);
	c->keyring_thread = key_ref_get(c->keyring_thread);
	c->key_request_auth = key_ref_get(c->key_request_auth);
}

struct cred *prepare_creds(void)
{
	struct cred *new_cred = cred_record_alloc(GFP_KERNEL);

	if (!new_cred)
		return nullptr;
	memcpy(new_cred, current_cred(), sizeof(*new_cred));
	new_cred->free_now = 0;
	atomic_set(&new_cred->usage_count, 1);
	cred_refs_take(new_cred);
	new_cred->security_blob = nullptr;
	struct ucount_record *counts = new_cred->counts;
	// A dying count record cannot be shared: the copy is then dropped whole.
	new_cred->counts = counts ? ucount_ref(counts) : nullptr;
	if ((counts && !new_cred->counts) || lsm_cred_prepare(new_cred, current_cred(), GFP_KERNEL) < 0) {
		abort_creds(new_cred);
		return nullptr;
	}
	return new_cred;
}

struct cred *prepare_kernel_cred(struct task_struct *task)
{
	if (WARN_ON_ONCE(!task))
		return nullptr;
	struct cred *new_cred = cred_record_alloc(GFP_KERNEL);
	if (!new_cred)
		return nullptr;
	const struct cred *old = get_task_cred(task);
	memcpy(new_cred, old, sizeof(*new_cred));
	new_cred->free_now = 0;
	atomic_set(&new_cred->usage_count, 1);
	if (new_cred->groups)
		get_group_list(new_cred->groups);
	if (new_cred->owner_user)
		user_record_ref(new_cred->owner_user);
	get_user_ns(new_cred->user_ns);
	new_cred->keyring_session = nullptr;
	new_cred->keyring_process = nullptr;
	new_cred->keyring_thread = nullptr;
	new_cred->key_request_auth = nullptr;
	new_cred->default_keyring = 1;  // the thread keyring
	new_cred->security_blob = nullptr;
	struct ucount_record *counts = new_cred->counts;
	new_cred->counts = counts ? ucount_ref(counts) : nullptr;
	if ((counts && !new_cred->counts) || lsm_cred_prepare(new_cred, old, GFP_KERNEL) < 0) {
		put_cred(old);
		abort_creds(new_cred);
		return nullptr;
	}
	put_cred(old);
	return new_cred;
}

struct cred *exec_creds_prepare(void)
{
	struct cred *new_cred = prepare_creds();

	if (!new_cred)
		return nullptr;
	key_ref_put(new_cred->keyring_thread);
	new_cred->keyring_thread = nullptr;
	key_ref_put(new_cred->keyring_process);
	new_cred->keyring_process = nullptr;
	new_cred->suid = new_cred->fsuid = new_cred->euid;
	new_cred->sgid = new_cred->fsgid = new_cred->egid;
	return new_cred;
}

int cred_ucounts_update(struct cred *cred)
{
	struct ucount_record *old = cred->counts;

	if (old && old->ns == cred->user_ns && uid_eq(old->uid, cred->uid))
		return 0;
	struct ucount_record *counts = ucount_get_or_create(cred->user_ns, cred->uid);
	if (!counts)
		return -EAGAIN;
	cred->counts = counts;
	if (old)
		ucount_unref(old);
	return 0;
}

int task_creds_copy(struct task_struct *task, u64 clone_flags)
{
	const struct cred *cur = current_cred();

	if (!cur->keyring_thread && (clone_flags & CLONE_SAME_GROUP)) {
		task->objective_cred = get_cred(cur);
		task->subjective_cred = get_cred(cur);
		(void)ucount_rlimit_add(cur->counts, UCOUNT_RLIMIT_NPROC, 1);
		return 0;
	}
	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (clone_flags & CLONE_NEW_USER_NS) {
		int ret = user_ns_create(new_cred);
		if (!ret)
			ret = cred_ucounts_update(new_cred);
		if (ret < 0) {
			abort_creds(new_cred);
			return ret;
		}
	}
	if (new_cred->keyring_thread) {
		key_ref_put(new_cred->keyring_thread);
		new_cred->keyring_thread = nullptr;
		// A thread keyring is installed here once keys exist.
	}
	if (!(clone_flags & CLONE_SAME_GROUP)) {
		key_ref_put(new_cred->keyring_process);
		new_cred->keyring_process = nullptr;
	}
	task->objective_cred = get_cred(new_cred);
	task->subjective_cred = new_cred;
	(void)ucount_rlimit_add(new_cred->counts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}

void task_creds_release(struct task_struct *task)
{
	const struct cred *objective = task->objective_cred;
	const struct cred *subjective = task->subjective_cred;

	task->objective_cred = nullptr;
	task->subjective_cred = nullptr;
	put_cred(subjective);
	put_cred(objective);
}

// Whether new's permitted set adds nothing to old's. Across namespaces the answer is yes only
// when old owns (through its euid) a child of its namespace on new's ancestor chain: old then
// holds everything in new's namespace anyway.
static bool cred_cap_issubset(const struct cred *old, const struct cred *new_cred)
{
	if (old->user_ns == new_cred->user_ns)
		return cap_issubset(new_cred->caps_permitted, old->caps_permitted);
	for (const struct user_namespace *ns = new_cred->user_ns; ns != &init_user_ns && ns;
	     ns = ns->parent) {
		if (ns->parent == old->user_ns && uid_eq(ns->owner, old->euid))
			return true;
	}
	return false;
}

int commit_creds(struct cred *new_cred)
{
	struct task_struct *task = current;
	const struct cred *old = task->objective_cred;

	BUG_ON(task->subjective_cred != old);
	BUG_ON(atomic_read(&new_cred->usage_count) < 1);

	get_cred(new_cred);  // one for each pointer
	if (!uid_eq(old->euid, new_cred->euid) || !gid_eq(old->egid, new_cred->egid) ||
	    !uid_eq(old->fsuid, new_cred->fsuid) || !gid_eq(old->fsgid, new_cred->fsgid) ||
	    !cred_cap_issubset(old, new_cred)) {
		// The dumpability of the address space follows "suid_dumpable" here once address
		// spaces carry their flags.
		task->parent_death_signal = 0;
		smp_wmb();
	}
	// Key objects do not exist yet: no fsuid or fsgid notice to give them.

	const bool owner_changed = new_cred->owner_user != old->owner_user ||
				   new_cred->user_ns != old->user_ns;
	if (owner_changed)
		(void)ucount_rlimit_add(new_cred->counts, UCOUNT_RLIMIT_NPROC, 1);
	rcu_assign_pointer(task->objective_cred, new_cred);
	rcu_assign_pointer(task->subjective_cred, new_cred);
	if (owner_changed)
		(void)ucount_rlimit_sub(old->counts, UCOUNT_RLIMIT_NPROC, 1);
	// The process-events connector's id notice is sent here once the connector exists.

	put_cred(old);
	put_cred(old);
	return 0;
}

void abort_creds(struct cred *new_cred)
{
	BUG_ON(atomic_read(&new_cred->usage_count) < 1);
	put_cred(new_cred);
}

const struct cred *override_creds(const struct cred *new_cred)
{
	const struct cred *old = current->subjective_cred;

	rcu_assign_pointer(current->subjective_cred, get_cred(new_cred));
	return old;
}

void revert_creds(const struct cred *old)
{
	const struct cred *override = current->subjective_cred;

	rcu_assign_pointer(current->subjective_cred, old);
	put_cred(override);
}

int set_security_override(struct cred *cred, u32 secid)
{
	return lsm_kernel_act_as(cred, secid);
}

int set_security_override_from_ctx(struct cred *cred, const char *ctx)
{
	u32 secid;
	int ret = security_secctx_to_secid(ctx, strlen(ctx), &secid);

	if (ret < 0)
		return ret;
	return set_security_override(cred, secid);
}

int set_create_files_as(struct cred *cred, struct inode *inode)
{
	// Inodes do not exist yet: no caller has one to pass.
	(void)cred;
	(void)inode;
	return -EINVAL;
}

int cred_fscmp(const struct cred *a, const struct cred *b)
{
	if (a == b)
		return 0;
	if (a->fsuid != b->fsuid)
		return a->fsuid < b->fsuid ? -1 : 1;
	if (a->fsgid != b->fsgid)
		return a->fsgid < b->fsgid ? -1 : 1;
	const struct group_list *ga = a->groups, *gb = b->groups;
	if (ga == gb)
		return 0;
	if (!ga)
		return -1;
	if (!gb)
		return 1;
	if (ga->ngroups != gb->ngroups)
		return ga->ngroups < gb->ngroups ? -1 : 1;
	for (int i = 0; i < ga->ngroups; i++) {
		if (ga->gid[i] != gb->gid[i])
			return ga->gid[i] < gb->gid[i] ? -1 : 1;
	}
	return 0;
}

void __init cred_init(void)
{
	cred_cachep = kmem_cache_create("cred", sizeof(struct cred), 0, SLAB_PANIC | SLAB_ACCOUNT,
					nullptr);
	user_records_init();
	user_ns_tree_init();
}
