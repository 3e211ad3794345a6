// RCU for host tests: read sections only count their nesting; callbacks wait in a queue until
// the test ends the grace period (or code under test waits for one with synchronize_rcu).
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <vector>

#include <zantor/kmem_cache.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/slab.h>
#include <zantor/smp.h>

#include "containers_shim.h"

static std::mutex rcu_mutex;
static std::vector<rcu_head *> rcu_queue;
static thread_local int rcu_nesting;

void __rcu_read_lock(void)
{
	rcu_nesting++;
}

void __rcu_read_unlock(void)
{
	rcu_nesting--;
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	std::lock_guard<std::mutex> g(rcu_mutex);
	// Queuing a record twice would free its object twice.
	for (rcu_head *h : rcu_queue) {
		if (h == head) {
			fprintf(stderr, "call_rcu: %p queued twice\n", (void *)head);
			abort();
		}
	}
	head->func = func;
	rcu_queue.push_back(head);
}

void kvfree_call_rcu(rcu_head *head, void *ptr)
{
	call_rcu(head, (rcu_callback_t)((uintptr_t)head - (uintptr_t)ptr));
}

size_t shim_rcu_pending()
{
	std::lock_guard<std::mutex> g(rcu_mutex);
	return rcu_queue.size();
}

void shim_rcu_end_grace_period()
{
	std::vector<rcu_head *> list;
	{
		std::lock_guard<std::mutex> g(rcu_mutex);
		list.swap(rcu_queue);
	}
	for (rcu_head *head : list) {
		rcu_callback_t func = head->func;
		if (rcu_is_kvfree_offset(func)) {
			void *obj = (char *)head - (uintptr_t)func;
			if (!kmem_cache_free_owned(obj))
				kvfree(obj);
		} else {
			func(head);
		}
	}
}

void synchronize_rcu(void)
{
	shim_rcu_end_grace_period();
}

// The scheduler's and the tick's hooks: host tests have no grace periods to drive. Weak, so
// that a test may bring its own.
__attribute__((weak)) void rcu_note_context_switch(bool)
{
}

__attribute__((weak)) void rcu_tick(bool)
{
}

__attribute__((weak)) void rcu_task_init(struct task_struct *)
{
}

// Context tracking's side of RCU: the per-CPU tracking words (every CPU starts watched) and the
// hook run before a CPU stops being watched. Weak, so that a test may keep its own.
__attribute__((weak)) unsigned long ct_state_word[NR_CPUS] = { 4, 4, 4, 4, 4, 4, 4, 4 };

__attribute__((weak)) void rcu_report_deferred_qs(void)
{
}
