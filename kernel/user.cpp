// Per-user records: one record per kernel uid, found through a 128-bucket hash, created on first
// use and freed with its last reference. The root user's record is static.
#include <zantor/cred.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/kmem_cache.h>
#include <zantor/panic.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/ucount.h>

constexpr unsigned int UIDHASH_SZ = 128;

static struct hlist_head uidhash_table[UIDHASH_SZ];
// Guards uidhash_table; taken with interrupts off (the last put may come from any context).
static DEFINE_SPINLOCK(user_hash_lock);
static struct kmem_cache *uid_cachep;

static unsigned int uidhashfn(kuid_t uid)
{
	return ((uid >> 7) + uid) & (UIDHASH_SZ - 1);
}

static void user_ratelimit_init(struct user_record *user)
{
	// 1,000 ticks and 100 messages, reporting the suppressed count when the record goes.
	ratelimit_state_init(&user->ratelimit, 1000, 100);
	user->ratelimit.flags |= RATELIMIT_REPORT_ON_RELEASE;
}

struct user_record root_user = {
	.count = { ATOMIC_INIT(1) },
	.epoll_watches = ATOMIC_INIT(0),
	.link = { nullptr, nullptr },
	.uid = GLOBAL_ROOT_UID,
	.ratelimit = RATELIMIT_STATE_INIT(root_user.ratelimit, 1000, 100),
};

// Caller holds user_hash_lock.
static struct user_record *uid_hash_find(kuid_t uid, struct hlist_head *bucket)
{
	struct user_record *user;

	hlist_for_each_entry(user, bucket, link) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->count);
			return user;
		}
	}
	return nullptr;
}

struct user_record *user_record_find(kuid_t uid)
{
	unsigned long flags;

	spin_lock_irqsave(&user_hash_lock, flags);
	struct user_record *user = uid_hash_find(uid, &uidhash_table[uidhashfn(uid)]);
	spin_unlock_irqrestore(&user_hash_lock, flags);
	return user;
}

struct user_record *user_record_get(kuid_t uid)
{
	struct hlist_head *bucket = &uidhash_table[uidhashfn(uid)];
	unsigned long flags;

	spin_lock_irqsave(&user_hash_lock, flags);
	struct user_record *user = uid_hash_find(uid, bucket);
	spin_unlock_irqrestore(&user_hash_lock, flags);
	if (user)
		return user;

	struct user_record *fresh = (struct user_record *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!fresh)
		return nullptr;
	fresh->uid = uid;
	refcount_set(&fresh->count, 1);
	atomic_long_set(&fresh->epoll_watches, 0);
	user_ratelimit_init(fresh);

	// Another task may have inserted the uid while this one allocated.
	spin_lock_irqsave(&user_hash_lock, flags);
	user = uid_hash_find(uid, bucket);
	if (!user) {
		hlist_add_head(&fresh->link, bucket);
		user = fresh;
		fresh = nullptr;
	}
	spin_unlock_irqrestore(&user_hash_lock, flags);
	if (fresh)
		kmem_cache_free(uid_cachep, fresh);
	return user;
}

void free_uid(struct user_record *user)
{
	unsigned long flags;

	if (!user)
		return;
	if (!refcount_dec_and_lock_irqsave(&user->count, &user_hash_lock, &flags))
		return;
	// The root user's record is static and stays in its bucket.
	if (user == &root_user) {
		spin_unlock_irqrestore(&user_hash_lock, flags);
		return;
	}
	hlist_del_init(&user->link);
	spin_unlock_irqrestore(&user_hash_lock, flags);
	kmem_cache_free(uid_cachep, user);
}

void __init user_records_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_record), 0,
				       SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	user_ratelimit_init(&root_user);
	unsigned long flags;
	spin_lock_irqsave(&user_hash_lock, flags);
	hlist_add_head(&root_user.link, &uidhash_table[uidhashfn(GLOBAL_ROOT_UID)]);
	spin_unlock_irqrestore(&user_hash_lock, flags);
	ucount_records_init();
}
