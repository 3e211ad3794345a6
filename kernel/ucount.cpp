// Count records of (user namespace, uid) pairs: a 1,024-bucket hash looked up under RCU, the
// per-type counts charged along the chain of namespace creators against each namespace's
// ucount_max, the resource counts (processes, pending signals, ...) against rlimit_max, and the
// template of the "user" settings rows.
#include <zantor/bug.h>
#include <zantor/cred.h>
#include <zantor/init.h>
#include <zantor/panic.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>
#include <zantor/ucount.h>
#include <zantor/user_namespace.h>

constexpr unsigned int UCOUNTS_HASHTABLE_BITS = 10;
constexpr unsigned int UCOUNTS_HASHTABLE_SIZE = 1u << UCOUNTS_HASHTABLE_BITS;

static struct hlist_head ucounts_hashtable[UCOUNTS_HASHTABLE_SIZE];
// Guards insertion into and removal from the hash (lookups run under RCU); interrupts off.
static DEFINE_SPINLOCK(ucount_hash_lock);

// The initial namespace's record of uid 0: static, held by the boot credentials for ever.
struct ucount_record init_ucounts = {
	.link = { nullptr, nullptr },
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.rcu = { nullptr, nullptr },
	.count = RCUREF_INIT(1),
	.ucount = {},
	.rlimit = {},
};

static struct hlist_head *ucounts_bucket(const struct user_namespace *ns, kuid_t uid)
{
	const u32 key = ((u32)(uintptr_t)ns + uid) * 0x61c88647u;

	return &ucounts_hashtable[key >> (32 - UCOUNTS_HASHTABLE_BITS)];
}

// Publishing order for RCU readers: the node is complete before the bucket points at it.
static void ucount_hash_add(struct ucount_record *uc, struct hlist_head *bucket)
{
	struct hlist_node *first = bucket->first;

	uc->link.next = first;
	uc->link.pprev = &bucket->first;
	if (first)
		first->pprev = &uc->link.next;
	rcu_assign_pointer(bucket->first, &uc->link);
}

// Readers may still be on the node: its forward link stays intact, the back link is poisoned.
static void ucount_hash_del(struct ucount_record *uc)
{
	struct hlist_node *next = uc->link.next;
	struct hlist_node **pprev = uc->link.pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		next->pprev = pprev;
	uc->link.pprev = (struct hlist_node **)LIST_POISON2;
}

// Under RCU: a live record of the pair with a reference, or null.
static struct ucount_record *ucount_find(const struct user_namespace *ns, kuid_t uid,
					 struct hlist_head *bucket)
{
	for (struct hlist_node *n = rcu_dereference(bucket->first); n; n = rcu_dereference(n->next)) {
		struct ucount_record *uc = container_of(n, struct ucount_record, link);
		if (uc->ns == ns && uid_eq(uc->uid, uid) && rcuref_get(&uc->count))
			return uc;
	}
	return nullptr;
}

struct ucount_record *ucount_ref(struct ucount_record *ucounts)
{
	return rcuref_get(&ucounts->count) ? ucounts : nullptr;
}

struct ucount_record *ucount_get_or_create(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *bucket = ucounts_bucket(ns, uid);

	rcu_read_lock();
	struct ucount_record *uc = ucount_find(ns, uid, bucket);
	rcu_read_unlock();
	if (uc)
		return uc;

	struct ucount_record *fresh = (struct ucount_record *)kzalloc(sizeof(*fresh), GFP_KERNEL);
	if (!fresh)
		return nullptr;
	fresh->ns = ns;
	fresh->uid = uid;
	rcuref_init(&fresh->count, 1);

	unsigned long flags;
	spin_lock_irqsave(&ucount_hash_lock, flags);
	rcu_read_lock();
	uc = ucount_find(ns, uid, bucket);
	rcu_read_unlock();
	if (!uc) {
		ucount_hash_add(fresh, bucket);
		get_user_ns(ns);
		uc = fresh;
		fresh = nullptr;
	}
	spin_unlock_irqrestore(&ucount_hash_lock, flags);
	kfree(fresh);
	return uc;
}

static void ucount_free_rcu(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct ucount_record, rcu));
}

void ucount_unref(struct ucount_record *ucounts)
{
	if (!rcuref_put(&ucounts->count))
		return;
	unsigned long flags;
	spin_lock_irqsave(&ucount_hash_lock, flags);
	ucount_hash_del(ucounts);
	spin_unlock_irqrestore(&ucount_hash_lock, flags);
	put_user_ns(ucounts->ns);
	if (ucounts != &init_ucounts)
		call_rcu(&ucounts->rcu, ucount_free_rcu);
}

// The next level of a chain: the creator's record of this record's namespace.
static inline struct ucount_record *ucount_parent(const struct ucount_record *uc)
{
	return uc->ns->creator_counts;
}

static bool atomic_inc_below(atomic_t *v, int u)
{
	int c = atomic_read(v);

	do {
		if (unlikely(c >= u))
			return false;
	} while (!atomic_try_cmpxchg(v, &c, c + 1));
	return true;
}

struct ucount_record *ucount_charge_type(struct user_namespace *ns, kuid_t uid,
					 enum ucount_type type)
{
	struct ucount_record *uc = ucount_get_or_create(ns, uid);

	if (!uc)
		return nullptr;
	struct ucount_record *iter;
	for (iter = uc; iter; iter = ucount_parent(iter)) {
		const int max = (int)READ_ONCE(iter->ns->ucount_max[type]);
		if (!atomic_inc_below(&iter->ucount[type], max))
			break;
	}
	if (!iter)
		return uc;
	for (struct ucount_record *back = uc; back != iter; back = ucount_parent(back))
		atomic_dec(&back->ucount[type]);
	ucount_unref(uc);
	return nullptr;
}

void ucount_uncharge_type(struct ucount_record *ucounts, enum ucount_type type)
{
	for (struct ucount_record *iter = ucounts; iter; iter = ucount_parent(iter)) {
		int c = atomic_read(&iter->ucount[type]);
		do {
			if (WARN_ON_ONCE(c <= 0))
				break;
		} while (!atomic_try_cmpxchg(&iter->ucount[type], &c, c - 1));
	}
	ucount_unref(ucounts);
}

static long rlimit_max_of(const struct user_namespace *ns, enum ucount_rlimit_type type)
{
	return READ_ONCE(ns->rlimit_max[type]);
}

long ucount_rlimit_add(struct ucount_record *ucounts, enum ucount_rlimit_type type, long v)
{
	long ret = 0;
	long max = UCOUNT_LIMIT_MAX;

	for (struct ucount_record *iter = ucounts; iter; iter = ucount_parent(iter)) {
		const long now = atomic_add_return((int)v, &iter->rlimit[type]);
		if (now < 0 || now > max)
			ret = UCOUNT_LIMIT_MAX;
		else if (iter == ucounts)
			ret = now;
		max = rlimit_max_of(iter->ns, type);
	}
	return ret;
}

bool ucount_rlimit_sub(struct ucount_record *ucounts, enum ucount_rlimit_type type, long v)
{
	bool first_zero = false;

	for (struct ucount_record *iter = ucounts; iter; iter = ucount_parent(iter)) {
		const long now = atomic_sub_return((int)v, &iter->rlimit[type]);
		WARN_ON_ONCE(now < 0);
		if (iter == ucounts)
			first_zero = now == 0;
	}
	return first_zero;
}

// Takes back one charge on every level from ucounts up to (not including) stop, dropping the
// reference a level took when its count went from 0 to 1.
static void rlimit_unwind(struct ucount_record *ucounts, struct ucount_record *stop,
			  enum ucount_rlimit_type type)
{
	for (struct ucount_record *iter = ucounts; iter != stop; iter = ucount_parent(iter)) {
		if (atomic_sub_return(1, &iter->rlimit[type]) == 0)
			ucount_unref(iter);
	}
}

void ucount_rlimit_dec_unref(struct ucount_record *ucounts, enum ucount_rlimit_type type)
{
	rlimit_unwind(ucounts, nullptr, type);
}

long ucount_rlimit_charge_get(struct ucount_record *ucounts, enum ucount_rlimit_type type,
			      bool override)
{
	long ret = 0;
	long max = UCOUNT_LIMIT_MAX;

	for (struct ucount_record *iter = ucounts; iter; iter = ucount_parent(iter)) {
		const long now = atomic_add_return(1, &iter->rlimit[type]);
		if (now < 0 || (!override && now > max))
			goto undo_this;
		if (iter == ucounts)
			ret = now;
		if (!override)
			max = rlimit_max_of(iter->ns, type);
		// The first charge on a level pins its record while anything is charged there.
		if (now == 1 && !ucount_ref(iter))
			goto undo_this;
		continue;
undo_this:
		atomic_sub(1, &iter->rlimit[type]);
		rlimit_unwind(ucounts, iter, type);
		return 0;
	}
	return ret;
}

bool ucount_rlimit_over(struct ucount_record *ucounts, enum ucount_rlimit_type type,
			unsigned long limit)
{
	long max = limit > (unsigned long)UCOUNT_LIMIT_MAX ? UCOUNT_LIMIT_MAX : (long)limit;

	for (struct ucount_record *iter = ucounts; iter; iter = ucount_parent(iter)) {
		const long val = atomic_read(&iter->rlimit[type]);
		if (val < 0 || val > max)
			return true;
		max = rlimit_max_of(iter->ns, type);
	}
	return false;
}

const struct userns_sysctl_row userns_sysctl_template[UCOUNT_COUNTS] = {
	{ "max_user_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_pid_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_uts_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_ipc_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_net_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_mnt_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_cgroup_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_time_namespaces", nullptr, 0644, 0, 2147483647 },
	{ "max_inotify_instances", nullptr, 0644, 0, 2147483647 },
	{ "max_inotify_watches", nullptr, 0644, 0, 2147483647 },
};

bool userns_sysctls_setup(struct user_namespace *ns)
{
	struct userns_sysctl_row *rows =
		(struct userns_sysctl_row *)kmalloc(sizeof(userns_sysctl_template), GFP_KERNEL);

	if (!rows)
		return false;
	memcpy(rows, userns_sysctl_template, sizeof(userns_sysctl_template));
	for (unsigned int i = 0; i < UCOUNT_COUNTS; i++)
		rows[i].data = &ns->ucount_max[i];
	// The sysctl layer registers the namespace's "user" directory from these rows.
	ns->sysctl_rows = rows;
	return true;
}

void userns_sysctls_retire(struct user_namespace *ns)
{
	kfree(ns->sysctl_rows);
	ns->sysctl_rows = nullptr;
}

void __init ucount_records_init(void)
{
	if (!userns_sysctls_setup(&init_user_ns))
		panic("user namespace: cannot set up the initial \"user\" settings");
	unsigned long flags;
	spin_lock_irqsave(&ucount_hash_lock, flags);
	ucount_hash_add(&init_ucounts, ucounts_bucket(&init_user_ns, GLOBAL_ROOT_UID));
	spin_unlock_irqrestore(&ucount_hash_lock, flags);
	// The boot task is the initial uid 0's one process.
	atomic_set(&init_ucounts.rlimit[UCOUNT_RLIMIT_NPROC], 1);
}
