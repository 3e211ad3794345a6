// Lock-less list removal and reversal (the consumer side; pushes are inline).
#include <zantor/llist.h>

struct ll_node *llist_del_first(struct ll_head *head)
{
	struct ll_node *entry = smp_load_acquire(&head->first);
	do {
		if (!entry)
			return nullptr;
		// Safe only because removers are serialised: nobody frees or re-pushes entry meanwhile.
	} while (!try_cmpxchg(&head->first, &entry, READ_ONCE(entry->next)));
	return entry;
}

bool llist_del_first_this(struct ll_head *head, struct ll_node *node)
{
	struct ll_node *entry = smp_load_acquire(&head->first);
	do {
		if (entry != node)
			return false;
	} while (!try_cmpxchg(&head->first, &entry, READ_ONCE(entry->next)));
	return true;
}

struct ll_node *llist_reverse_order(struct ll_node *head)
{
	struct ll_node *reversed = nullptr;
	while (head) {
		struct ll_node *tmp = head;
		head = head->next;
		tmp->next = reversed;
		reversed = tmp;
	}
	return reversed;
}
