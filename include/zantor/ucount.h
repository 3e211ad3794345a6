// Per-user bookkeeping: the user record of a kernel uid (one per uid system-wide) and the count
// record of a (user namespace, uid) pair, whose counts are charged along the chain of the
// namespace's creators against each namespace's limits.
// Lock order: user_hash_lock and ucount_hash_lock are leaves (taken with interrupts off).
#pragma once

#include <zantor/atomic.h>
#include <zantor/list.h>
#include <zantor/ratelimit.h>
#include <zantor/rcupdate.h>
#include <zantor/rcuref.h>
#include <zantor/refcount.h>
#include <zantor/types.h>
#include <zantor/uidgid.h>

struct user_namespace;

// The record of a kernel uid, shared by every credentials record of that real uid.
struct user_record {
	refcount_t count;
	atomic_long_t epoll_watches;
	struct hlist_node link;       // in its user_hash bucket (user_hash_lock)
	kuid_t uid;
	struct ratelimit_state ratelimit;
};

// The root user's record: static, in bucket 0 from start-up.
extern struct user_record root_user;

// Per-type counts, limited by each namespace's ucount_max (its "user" settings).
enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_COUNTS,
};

// Resource-limit counts, limited along the chain by each namespace's rlimit_max.
enum ucount_rlimit_type {
	UCOUNT_RLIMIT_NPROC,
	UCOUNT_RLIMIT_MSGQUEUE,
	UCOUNT_RLIMIT_SIGPENDING,
	UCOUNT_RLIMIT_MEMLOCK,
	UCOUNT_RLIMIT_COUNTS,
};

// The counts of a (user namespace, uid) pair. Lives while referenced by credentials,
// namespaces or a charged resource.
struct ucount_record {
	struct hlist_node link;       // in its ucount hash bucket (ucount_hash_lock; RCU readers)
	struct user_namespace *ns;
	kuid_t uid;
	struct rcu_head rcu;
	rcuref_t count;               // holds references - 1; refuses a record already at zero
	atomic_t ucount[UCOUNT_COUNTS];
	atomic_t rlimit[UCOUNT_RLIMIT_COUNTS];
};

constexpr long UCOUNT_LIMIT_MAX = 2147483647;

// User records.
[[nodiscard]] struct user_record *user_record_get(kuid_t uid);
[[nodiscard]] struct user_record *user_record_find(kuid_t uid);
void free_uid(struct user_record *user);
static inline struct user_record *user_record_ref(struct user_record *user)
{
	refcount_inc(&user->count);
	return user;
}

// Count records.
[[nodiscard]] struct ucount_record *ucount_get_or_create(struct user_namespace *ns, kuid_t uid);
// Another reference on a live record; null when it is already dying.
[[nodiscard]] struct ucount_record *ucount_ref(struct ucount_record *ucounts);
void ucount_unref(struct ucount_record *ucounts);
[[nodiscard]] struct ucount_record *ucount_charge_type(struct user_namespace *ns, kuid_t uid,
						       enum ucount_type type);
void ucount_uncharge_type(struct ucount_record *ucounts, enum ucount_type type);
// The first level's new count, or UCOUNT_LIMIT_MAX when some level is above its limit or
// overflowed, or 0 for a null record.
long ucount_rlimit_add(struct ucount_record *ucounts, enum ucount_rlimit_type type, long v);
// True when the first level's count became 0.
bool ucount_rlimit_sub(struct ucount_record *ucounts, enum ucount_rlimit_type type, long v);
void ucount_rlimit_dec_unref(struct ucount_record *ucounts, enum ucount_rlimit_type type);
// The first level's new count, or 0 when a level refused (everything undone).
long ucount_rlimit_charge_get(struct ucount_record *ucounts, enum ucount_rlimit_type type,
			      bool override);
bool ucount_rlimit_over(struct ucount_record *ucounts, enum ucount_rlimit_type type,
			unsigned long limit);
static inline long ucount_rlimit_read(const struct ucount_record *ucounts,
				      enum ucount_rlimit_type type)
{
	return atomic_read(&ucounts->rlimit[type]);
}

// The "user" settings directory of a namespace: ten rows, mode 0644, each a 32-bit value read
// and written as decimal text, writes outside 0..2147483647 refused. The sysctl layer registers
// the rows (template below) and owns the handler.
struct userns_sysctl_row {
	const char *procname;
	void *data;
	u16 mode;
	u32 min, max;
};
extern const struct userns_sysctl_row userns_sysctl_template[UCOUNT_COUNTS];
// Copies the template for ns with each row pointing at its ucount_max entry; false on failure.
[[nodiscard]] bool userns_sysctls_setup(struct user_namespace *ns);
void userns_sysctls_retire(struct user_namespace *ns);

// The set-up of the user and count records (start-up): the "uid_cache" cache with the root
// user's record, then the count records with the initial namespace's record of uid 0.
void user_records_init(void);
void ucount_records_init(void);
