// Namespace bundles: the shared, counted record of a task's namespaces other than its user
// namespace (in its credentials) and its active PID namespace (its PID record); the part
// embedded in every namespace (kind, counted header, 64-bit id) and the per-kind trees through
// which namespaces are found by id.
// Lock order: a task's task_self_lock, then a kind tree's lock. Bundles are never changed once
// published: a task changes namespaces by switching to a new bundle.
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/rbtree.h>
#include <zantor/rcupdate.h>
#include <zantor/refcount.h>
#include <zantor/seqlock.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

struct task_struct;
struct fs_struct;
struct cred;
struct user_namespace;
struct uts_namespace;
struct ipc_namespace;
struct mnt_namespace;
struct pid_namespace;
struct net;
struct time_namespace;
struct cgroup_namespace;

// Namespace kinds: the bit each kind has among the process-creation flags.
constexpr u32 NS_KIND_TIME = 0x00000080;
constexpr u32 NS_KIND_MOUNT = 0x00020000;
constexpr u32 NS_KIND_CGROUP = 0x02000000;
constexpr u32 NS_KIND_UTS = 0x04000000;
constexpr u32 NS_KIND_IPC = 0x08000000;
constexpr u32 NS_KIND_USER = 0x10000000;
constexpr u32 NS_KIND_PID = 0x20000000;
constexpr u32 NS_KIND_NET = 0x40000000;
constexpr u32 NS_KIND_ALL = 0x7e020080;
// Every kind a bundle holds (all but user).
constexpr u32 NS_KIND_BUNDLE = 0x6e020080;
static_assert((NS_KIND_TIME | NS_KIND_MOUNT | NS_KIND_CGROUP | NS_KIND_UTS | NS_KIND_IPC |
	       NS_KIND_USER | NS_KIND_PID | NS_KIND_NET) == NS_KIND_ALL);
static_assert(NS_KIND_ALL == (NS_KIND_BUNDLE | NS_KIND_USER));

// Fixed inode numbers of the initial namespaces.
constexpr u32 INIT_USER_NS_INUM = 0xeffffffd;
constexpr u32 INIT_UTS_NS_INUM = 0xeffffffe;
constexpr u32 INIT_PID_NS_INUM = 0xeffffffc;

struct ns_header;
struct ns_install_set;

// One constant table per kind.
struct ns_operations {
	const char *name;
	const char *real_name;   // null except for "pid_for_children"
	struct ns_header *(*get)(struct task_struct *task);    // counted, or null
	void (*put)(struct ns_header *ns);
	int (*install)(struct ns_install_set *set, struct ns_header *ns);
	struct user_namespace *(*owner)(struct ns_header *ns);
	struct ns_header *(*get_parent)(struct ns_header *ns);  // null slot: the kind has no parent
};

// Embedded in every namespace record.
struct ns_header {
	u32 kind;                        // one NS_KIND_* bit
	void *stashed_dentry;            // the namespace file system's; null until it exists
	const struct ns_operations *ops;
	u32 inum;
	refcount_t count;                // starts at 1
	// Once the namespace is out of its tree, these become the callback head that frees it.
	union {
		struct {
			u64 ns_id;
			struct rb_tree_node tree_node;   // under the kind tree's lock
			struct list_head list_node;      // the same
		};
		struct rcu_head ns_rcu;
	};
};

// One per kind: the namespaces in id order, as a tree and as a list.
struct ns_kind_tree {
	struct rb_tree_root root;
	struct list_head list;
	seqcount_t seq;            // bumped around every change: lookups retry on a change
	spinlock_t lock;
	u32 kind;
};

struct nsproxy {
	refcount_t count;
	struct uts_namespace *uts_ns;
	struct ipc_namespace *ipc_ns;
	struct mnt_namespace *mnt_ns;
	struct pid_namespace *pid_ns_for_children;
	struct net *net_ns;
	struct time_namespace *time_ns;
	struct time_namespace *time_ns_for_children;
	struct cgroup_namespace *cgroup_ns;
};
static_assert(sizeof(struct nsproxy) == 36);

// The state of one setns call.
struct ns_install_set {
	u32 flags;
	struct nsproxy *nsproxy;
	struct fs_struct *fs;
	const struct cred *cred;
};

extern struct nsproxy init_nsproxy;
extern struct ns_kind_tree uts_ns_tree;
extern struct ns_kind_tree pid_ns_tree;

static inline struct nsproxy *get_nsproxy(struct nsproxy *ns)
{
	refcount_inc(&ns->count);
	return ns;
}
void nsproxy_free(struct nsproxy *ns);
static inline void put_nsproxy(struct nsproxy *ns)
{
	if (refcount_dec_and_test(&ns->count))
		nsproxy_free(ns);
}

// Bundle life. Creation flags are 64-bit; the kind bits lie in the low word.
[[nodiscard]] struct nsproxy *nsproxy_create(u64 flags, struct task_struct *task,
					     struct user_namespace *user_ns, struct fs_struct *new_fs);
// Sets child->nsproxy: the parent's bundle shared, or a new one for namespace flags.
[[nodiscard]] int nsproxy_copy_for_fork(u64 flags, struct task_struct *child);
// *out receives a new bundle for the bundle kinds in flags (untouched without any).
[[nodiscard]] int nsproxy_unshare(u64 flags, struct nsproxy **out, const struct cred *new_cred,
				  struct fs_struct *new_fs);
// Replaces the task's bundle (null at exit) and drops the old one's reference; may sleep.
void task_switch_nsproxy(struct task_struct *task, struct nsproxy *ns);
void task_exit_nsproxy(struct task_struct *task);
[[nodiscard]] int task_exec_nsproxy(void);
void nsset_release(struct ns_install_set *set);

// The common part of every namespace.
[[nodiscard]] int ns_common_setup(struct ns_header *ns, u32 kind, const struct ns_operations *ops,
				  u32 inum);
void ns_common_release_inum(struct ns_header *ns);

// Ids and trees.
u64 ns_id_generate(struct ns_header *ns);
void ns_tree_insert(struct ns_header *ns, struct ns_kind_tree *tree);
void __ns_tree_remove(struct ns_header *ns, struct ns_kind_tree *tree);
// Under RCU; null when nothing of that kind has the id.
struct ns_header *ns_tree_lookup(u64 id, u32 kind);
// The previous or next namespace in the tree's id order, or ERR_PTR(-ENOENT) at either end.
struct ns_header *ns_tree_adjacent(struct ns_header *ns, struct ns_kind_tree *tree, bool previous);
bool ns_may_see_all(void);
// The tree of a kind, or null when the kind is not a single bit with a tree.
struct ns_kind_tree *ns_tree_of_kind(u32 kind);
