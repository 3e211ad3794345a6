// User namespaces: the record, its id maps with their translation in both directions, creation
// from prepared credentials, and release. The initial namespace maps every id to itself.
// Lock order: userns_state_lock (a mutex) before any spinlock.
#pragma once

#include <zantor/atomic.h>
#include <zantor/mutex.h>
#include <zantor/nsproxy.h>
#include <zantor/rcupdate.h>
#include <zantor/refcount.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>
#include <zantor/ucount.h>
#include <zantor/uidgid.h>
#include <zantor/workqueue.h>

struct cred;
struct seq_file;

// [first, first + count - 1] inside maps onto [lower_first, lower_first + count - 1] below.
struct id_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};
static_assert(sizeof(struct id_extent) == 12);

constexpr unsigned int ID_MAP_INLINE_EXTENTS = 5;
constexpr unsigned int ID_MAP_MAX_EXTENTS = 340;

// Up to five extents inline, else a forward array sorted by first and a reverse array sorted by
// lower_first. nr_extents is stored last: a reader that sees a count sees its extents. 0 means
// the map was never written.
struct id_map {
	union {
		struct id_extent extent[ID_MAP_INLINE_EXTENTS];
		struct {
			struct id_extent *forward;
			struct id_extent *reverse;
		};
	};
	u32 nr_extents;
};
static_assert(sizeof(struct id_map) == 64);

constexpr unsigned long USERNS_FLAG_SETGROUPS = 1;
constexpr unsigned int USER_NS_MAX_LEVEL = 32;

struct user_namespace {
	struct id_map uid_map;
	struct id_map gid_map;
	struct id_map projid_map;
	struct user_namespace *parent;   // counted
	unsigned int level;              // 0 for the initial namespace
	kuid_t owner;                    // the creator's euid
	kgid_t group;                    // the creator's egid
	struct ns_header ns;             // kind NS_KIND_USER; its count holds the namespace
	unsigned long flags;             // USERNS_FLAG_*, under userns_state_lock
	bool parent_could_setfcap;
	struct work_item release_work;
	struct rcu_head rcu;
	struct ucount_record *creator_counts;   // the creator's charge in the parent
	u32 ucount_max[UCOUNT_COUNTS];
	long rlimit_max[UCOUNT_RLIMIT_COUNTS];
	struct userns_sysctl_row *sysctl_rows;  // this namespace's copy of the "user" rows
	void *ns_private;                       // freed with the namespace
};

extern struct user_namespace init_user_ns;
extern struct mutex userns_state_lock;

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns && ns != &init_user_ns)
		refcount_inc(&ns->ns.count);
	return ns;
}
void __put_user_ns(struct user_namespace *ns);
static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && ns != &init_user_ns && refcount_dec_and_test(&ns->ns.count))
		__put_user_ns(ns);
}

// The id one map gives for key (down: a namespace id to the id below; up: the reverse), or
// (u32)-1 when no single extent holds [key, key + count - 1].
[[nodiscard]] u32 id_map_down(const struct id_map *map, u32 key, u32 count);
[[nodiscard]] u32 id_map_up(const struct id_map *map, u32 key, u32 count);

// The caller's user namespace is ns or one of its descendants.
bool current_in_userns(const struct user_namespace *ns);
// ns is ancestor or one of its ancestors (or ancestor itself).
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *ns);

// Creates a child of new_cred's namespace and switches new_cred into it with full capabilities.
[[nodiscard]] int user_ns_create(struct cred *new_cred);
// For unshare: with the new-user-namespace flag (0x10000000), prepared credentials in a new namespace in *out.
[[nodiscard]] int userns_unshare(unsigned long flags, struct cred **out);
// The map files: each map is written once, from text lines "first lower_first count", by a
// writer whose user namespace (the file's opener) is ns or its parent. The result is count or an
// error; the user forms check the offset (0) and size (below 4096, at most 7 for setgroups).
enum id_map_kind { ID_MAP_UID, ID_MAP_GID, ID_MAP_PROJID };
[[nodiscard]] ssize_t userns_map_write_text(struct user_namespace *ns, enum id_map_kind kind,
					    const struct cred *opener, char *text, size_t count);
[[nodiscard]] ssize_t userns_map_write(struct user_namespace *ns, enum id_map_kind kind,
				       const struct cred *opener, user_ptr<const char> buf,
				       size_t count, s64 *ppos);
// The map as its file shows it to the opener: "%10u %10u %10u\n" per extent, the lower ids
// as the opener's namespace (its parent's, for a reader inside ns) sees them.
void userns_map_show(struct seq_file *m, struct user_namespace *ns, enum id_map_kind kind,
		     const struct cred *opener);
void userns_setgroups_show(struct seq_file *m, struct user_namespace *ns);
// "allow" or "deny" (then only white space).
[[nodiscard]] ssize_t userns_setgroups_write_text(struct user_namespace *ns, const char *text,
						  size_t count);
[[nodiscard]] ssize_t userns_setgroups_write(struct user_namespace *ns, user_ptr<const char> buf,
					     size_t count, s64 *ppos);
// Start-up: the initial namespace joins the user tree.
void user_ns_tree_init(void);
// The namespace operations of the kind (the bundles' "user" table).
extern const struct ns_operations userns_operations;
static inline struct user_namespace *to_user_ns(struct ns_header *ns)
{
	return container_of(ns, struct user_namespace, ns);
}

// The gid map is written and setgroups is still allowed.
bool userns_setgroups_allowed(struct user_namespace *ns);
