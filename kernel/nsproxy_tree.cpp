// The part every namespace embeds: set-up with an inode number, 64-bit ids from one sequence
// shared by all kinds, and the per-kind trees (and id-ordered lists) that find a namespace by
// id without a lock.
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/idr.h>
#include <zantor/kernel.h>
#include <zantor/nsproxy.h>
#include <zantor/percpu.h>
#include <zantor/pid.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>

#include "nsinfo_links.h"

// Inode numbers of namespaces other than the initial ones: 0xf0000000 upwards, returned at
// release. (The proc inode allocator takes this over when the proc file system exists.)
constexpr u32 NS_INUM_BASE = 0xf0000000;
static DEFINE_IDA(ns_inum_ida);

int ns_common_setup(struct ns_header *ns, u32 kind, const struct ns_operations *ops, u32 inum)
{
	if (!inum) {
		int id = ida_alloc_max(&ns_inum_ida, (int)(0xffffffffu - NS_INUM_BASE), GFP_KERNEL);

		if (id < 0)
			return id;
		inum = NS_INUM_BASE + (u32)id;
	}
	ns->kind = kind;
	ns->stashed_dentry = nullptr;
	ns->ops = ops;
	ns->inum = inum;
	refcount_set(&ns->count, 1);
	ns->ns_id = 0;
	RB_CLEAR_NODE(&ns->tree_node);
	INIT_LIST_HEAD(&ns->list_node);
	return 0;
}

void ns_common_release_inum(struct ns_header *ns)
{
	// The fixed numbers of the initial namespaces lie just below the allocated range.
	if (ns->inum >= NS_INUM_BASE)
		ida_free(&ns_inum_ida, (int)(ns->inum - NS_INUM_BASE));
}

// Ids: each CPU hands out a batch of 4096 from the forward counter; a generation interrupted by
// another on the same CPU takes its id from the reverse counter, counting down from the top.
struct ns_id_batch {
	unsigned int nesting;
	u64 last;
};
static DEFINE_PER_CPU(struct ns_id_batch, ns_id_batches);
constexpr u64 NS_ID_BATCH = 4096;
// 64-bit atomics are library calls on this CPU: the two counters share a lock instead.
static DEFINE_RAW_SPINLOCK(ns_id_lock);
static u64 ns_id_forward;
static u64 ns_id_reverse;

u64 ns_id_generate(struct ns_header *ns)
{
	struct ns_id_batch *batch;
	unsigned long flags;
	u64 id;

	preempt_disable();
	batch = per_cpu_ptr(&ns_id_batches, smp_processor_id());
	if (batch->nesting++ == 0) {
		if ((batch->last & (NS_ID_BATCH - 1)) == 0) {
			raw_spin_lock_irqsave(&ns_id_lock, flags);
			ns_id_forward += NS_ID_BATCH;
			batch->last = ns_id_forward - NS_ID_BATCH;
			raw_spin_unlock_irqrestore(&ns_id_lock, flags);
		}
		id = ++batch->last;
	} else {
		raw_spin_lock_irqsave(&ns_id_lock, flags);
		id = --ns_id_reverse;
		raw_spin_unlock_irqrestore(&ns_id_lock, flags);
	}
	batch->nesting--;
	preempt_enable();
	ns->ns_id = id;
	return id;
}

#define NS_KIND_TREE_INIT(name, kind_flag)                                                 \
	{ .root = { nullptr }, .list = LIST_HEAD_INIT(name.list), .seq = SEQCNT_ZERO(name.seq), \
	  .lock = __SPIN_LOCK_UNLOCKED(name.lock), .kind = (kind_flag) }

static struct ns_kind_tree time_ns_tree = NS_KIND_TREE_INIT(time_ns_tree, NS_KIND_TIME);
static struct ns_kind_tree mount_ns_tree = NS_KIND_TREE_INIT(mount_ns_tree, NS_KIND_MOUNT);
static struct ns_kind_tree cgroup_ns_tree = NS_KIND_TREE_INIT(cgroup_ns_tree, NS_KIND_CGROUP);
struct ns_kind_tree uts_ns_tree = NS_KIND_TREE_INIT(uts_ns_tree, NS_KIND_UTS);
static struct ns_kind_tree ipc_ns_tree = NS_KIND_TREE_INIT(ipc_ns_tree, NS_KIND_IPC);
static struct ns_kind_tree user_ns_tree = NS_KIND_TREE_INIT(user_ns_tree, NS_KIND_USER);
struct ns_kind_tree pid_ns_tree = NS_KIND_TREE_INIT(pid_ns_tree, NS_KIND_PID);
static struct ns_kind_tree net_ns_tree = NS_KIND_TREE_INIT(net_ns_tree, NS_KIND_NET);

// Indexed by the kind's bit number minus 7 (time is bit 7, network bit 30).
static struct ns_kind_tree *const ns_trees_by_bit[24] = {
	&time_ns_tree, nullptr, nullptr, nullptr, nullptr, nullptr,        // bits 7-12
	nullptr, nullptr, nullptr, nullptr, &mount_ns_tree, nullptr,       // bits 13-18
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,              // bits 19-24
	&cgroup_ns_tree, &uts_ns_tree, &ipc_ns_tree, &user_ns_tree,        // bits 25-28
	&pid_ns_tree, &net_ns_tree,                                        // bits 29-30
};

struct ns_kind_tree *ns_tree_of_kind(u32 kind)
{
	unsigned int bit;

	if (kind == 0 || (kind & (kind - 1)))
		return nullptr;
	bit = (unsigned int)__builtin_ctz(kind);
	if (bit < 7 || bit - 7 >= ARRAY_SIZE(ns_trees_by_bit))
		return nullptr;
	return ns_trees_by_bit[bit - 7];
}

// List changes that RCU readers walking forward may race with: the entry is complete before
// the store that publishes it, and a removed entry keeps its forward link.
static void list_add_published(struct list_head *entry, struct list_head *after)
{
	struct list_head *next = after->next;

	entry->next = next;
	entry->prev = after;
	__atomic_store_n(&after->next, entry, __ATOMIC_RELEASE);
	next->prev = entry;
}

static void list_del_published(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
}

static struct ns_header *node_to_ns(struct rb_tree_node *node)
{
	return container_of(node, struct ns_header, tree_node);
}

void ns_tree_insert(struct ns_header *ns, struct ns_kind_tree *tree)
{
	struct rb_tree_node **link = &tree->root.rb_node;
	struct rb_tree_node *parent = nullptr;
	struct rb_tree_node *prev;

	spin_lock(&tree->lock);
	write_seqcount_begin(&tree->seq);
	while (*link) {
		struct ns_header *at = node_to_ns(*link);

		parent = *link;
		if (ns->ns_id < at->ns_id) {
			link = &parent->left;
		} else if (ns->ns_id > at->ns_id) {
			link = &parent->right;
		} else {
			// The same id is the same namespace: already in.
			goto out;
		}
	}
	rb_link_node_rcu(&ns->tree_node, parent, link);
	rb_insert_color(&ns->tree_node, &tree->root);
	prev = rb_prev(&ns->tree_node);
	if (prev)
		list_add_published(&ns->list_node, &node_to_ns(prev)->list_node);
	else
		list_add_published(&ns->list_node, &tree->list);
out:
	write_seqcount_end(&tree->seq);
	spin_unlock(&tree->lock);
}

void __ns_tree_remove(struct ns_header *ns, struct ns_kind_tree *tree)
{
	spin_lock(&tree->lock);
	write_seqcount_begin(&tree->seq);
	if (!RB_EMPTY_NODE(&ns->tree_node)) {
		rb_erase(&ns->tree_node, &tree->root);
		RB_CLEAR_NODE(&ns->tree_node);
		list_del_published(&ns->list_node);
	}
	write_seqcount_end(&tree->seq);
	spin_unlock(&tree->lock);
}

static struct ns_header *ns_tree_search(struct ns_kind_tree *tree, u64 id)
{
	struct rb_tree_node *node = rcu_dereference(tree->root.rb_node);

	while (node) {
		struct ns_header *ns = node_to_ns(node);

		if (id < ns->ns_id)
			node = rcu_dereference(node->left);
		else if (id > ns->ns_id)
			node = rcu_dereference(node->right);
		else
			return ns;
	}
	return nullptr;
}

struct ns_header *ns_tree_lookup(u64 id, u32 kind)
{
	struct ns_kind_tree *tree = ns_tree_of_kind(kind);
	struct ns_header *ns;
	unsigned int seq;

	if (!tree)
		return nullptr;
	do {
		seq = read_seqcount_begin(&tree->seq);
		ns = ns_tree_search(tree, id);
		if (ns)
			return ns;
	} while (read_seqcount_retry(&tree->seq, seq));
	return nullptr;
}

struct ns_header *ns_tree_adjacent(struct ns_header *ns, struct ns_kind_tree *tree, bool previous)
{
	struct list_head *next = previous ? READ_ONCE(ns->list_node.prev) : READ_ONCE(ns->list_node.next);

	if (next == &tree->list)
		return (struct ns_header *)ERR_PTR(-ENOENT);
	return container_of(next, struct ns_header, list_node);
}

bool ns_may_see_all(void)
{
	return task_active_pid_ns(current) == &init_pid_ns &&
	       has_capability_noaudit(current, CAP_SYS_ADMIN);
}
