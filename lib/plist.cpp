// Priority-sorted lists: insertion by a two-ended search of the priority representatives,
// removal that hands the representative role on, and requeueing behind equals.
#include <zantor/bug.h>
#include <zantor/plist.h>

void plist_node_insert(struct plist_entry *node, struct plist_list_head *head)
{
	struct list_head *node_next = &head->node_link;

	WARN_ON(!plist_node_empty(node));
	WARN_ON(!list_empty(&node->prio_link));

	if (plist_head_empty(head))
		goto ins_node;

	{
		struct plist_entry *first = plist_first(head);
		struct plist_entry *iter = first;
		struct plist_entry *reverse_iter = list_entry(first->prio_link.prev, struct plist_entry, prio_link);

		do {
			if (node->prio < iter->prio) {
				node_next = &iter->node_link;
				break;
			}
			if (node->prio >= reverse_iter->prio) {
				// After reverse_iter's group: before the representative that follows it,
				// or at the end when it is the last.
				struct plist_entry *after =
					list_entry(reverse_iter->prio_link.next, struct plist_entry, prio_link);
				if (after != first)
					node_next = &after->node_link;
				iter = after;
				break;
			}
			iter = list_entry(iter->prio_link.next, struct plist_entry, prio_link);
			reverse_iter = list_entry(reverse_iter->prio_link.prev, struct plist_entry, prio_link);
		} while (iter != first);

		// The node just before the insertion point: a different priority there (or none)
		// makes the new node its priority's representative.
		struct plist_entry *before = node_next->prev == &head->node_link
			? nullptr : list_entry(node_next->prev, struct plist_entry, node_link);
		if (!before || before->prio != node->prio)
			list_add_tail(&node->prio_link, &iter->prio_link);
	}
ins_node:
	list_add_tail(&node->node_link, node_next);
}

void plist_node_remove(struct plist_entry *node, struct plist_list_head *head)
{
	if (!list_empty(&node->prio_link)) {
		if (node->node_link.next != &head->node_link) {
			struct plist_entry *next = list_entry(node->node_link.next, struct plist_entry, node_link);
			// The next node of the same priority takes over the representative role.
			if (list_empty(&next->prio_link))
				list_add(&next->prio_link, &node->prio_link);
		}
		list_del_init(&node->prio_link);
	}
	list_del_init(&node->node_link);
}

void plist_node_requeue(struct plist_entry *node, struct plist_list_head *head)
{
	BUG_ON(plist_head_empty(head));
	BUG_ON(plist_node_empty(node));

	if (node == plist_last(head))
		return;
	struct plist_entry *iter = list_entry(node->node_link.next, struct plist_entry, node_link);
	if (node->prio != iter->prio)
		return;

	plist_node_remove(node, head);

	// Behind the last node of this priority: before the first node of another priority or
	// the head. The node is no representative now (its prio_link stays empty).
	struct list_head *node_next = &head->node_link;
	for (struct list_head *pos = &iter->node_link; pos != &head->node_link; pos = pos->next) {
		if (list_entry(pos, struct plist_entry, node_link)->prio != node->prio) {
			node_next = pos;
			break;
		}
	}
	list_add_tail(&node->node_link, node_next);
}
