// Priority-sorted lists: nodes in ascending priority (smaller first, equal ones in insertion
// order), with a second ring holding one representative per distinct priority so that an
// insertion costs the number of distinct priorities, not of nodes.
#pragma once

#include <zantor/list.h>

struct plist_entry {
	int prio;
	struct list_head prio_link;  // in the ring of representatives, or empty
	struct list_head node_link;  // in the node list
};

struct plist_list_head {
	struct list_head node_link;
};

#define PLIST_HEAD_INIT(head) { LIST_HEAD_INIT((head).node_link) }
#define PLIST_HEAD(head)      struct plist_list_head head = PLIST_HEAD_INIT(head)
#define PLIST_NODE_INIT(node, p) { (p), LIST_HEAD_INIT((node).prio_link), LIST_HEAD_INIT((node).node_link) }

static inline void plist_head_init(struct plist_list_head *head) { INIT_LIST_HEAD(&head->node_link); }
static inline void plist_node_init(struct plist_entry *node, int prio)
{
	node->prio = prio;
	INIT_LIST_HEAD(&node->prio_link);
	INIT_LIST_HEAD(&node->node_link);
}

void plist_node_insert(struct plist_entry *node, struct plist_list_head *head);
void plist_node_remove(struct plist_entry *node, struct plist_list_head *head);
// Moves node behind the other nodes of its priority.
void plist_node_requeue(struct plist_entry *node, struct plist_list_head *head);

static inline bool plist_head_empty(const struct plist_list_head *head) { return list_empty(&head->node_link); }
static inline bool plist_node_empty(const struct plist_entry *node) { return list_empty(&node->node_link); }
static inline struct plist_entry *plist_first(const struct plist_list_head *head)
{
	return list_entry(head->node_link.next, struct plist_entry, node_link);
}
static inline struct plist_entry *plist_last(const struct plist_list_head *head)
{
	return list_entry(head->node_link.prev, struct plist_entry, node_link);
}
#define plist_for_each(pos, head) list_for_each_entry(pos, &(head)->node_link, node_link)
#define plist_for_each_safe(pos, n, head) list_for_each_entry_safe(pos, n, &(head)->node_link, node_link)
#define plist_for_each_entry(pos, head, m) list_for_each_entry(pos, &(head)->node_link, m.node_link)
