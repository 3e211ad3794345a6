// Lock-free tests of a waiter's link shared by the wait queues and the simple wait queues: the
// waker detaches the entry as its last step under the lock, the sleeper tests it without the
// lock and takes the lock only when the entry is still queued.
#pragma once

#include <zantor/list.h>

// The store of next, which wait_link_detached() reads first, comes last.
static inline void wait_link_detach(struct list_head *link)
{
	__list_del_entry(link);
	link->prev = link;
	__atomic_store_n(&link->next, link, __ATOMIC_RELEASE);
}

static inline bool wait_link_detached(const struct list_head *link)
{
	struct list_head *next = __atomic_load_n(&link->next, __ATOMIC_ACQUIRE);

	return next == link && next == link->prev;
}
