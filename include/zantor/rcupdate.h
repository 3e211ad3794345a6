// RCU: read-side sections, callbacks after a grace period and publication helpers.
//
// Interim form (until the real grace-period machinery): a read section disables preemption, and
// queued callbacks run when the preemption count returns to 0 outside interrupt context, never
// inside the caller of call_rcu. With one CPU and readers that are never preempted, no reader
// can still be inside an object whose callback runs.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Two-word callback record embedded in an object.
struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};
static_assert(sizeof(rcu_head) == 8, "rcu_head is two words");

typedef void (*rcu_callback_t)(rcu_head *head);

void __rcu_read_lock(void);
void __rcu_read_unlock(void);
static __always_inline void rcu_read_lock(void) { __rcu_read_lock(); }
static __always_inline void rcu_read_unlock(void) { __rcu_read_unlock(); }

// Runs func(head) once every read section that began before the call has ended.
void call_rcu(rcu_head *head, rcu_callback_t func);
// Waits until every read section that began before the call has ended.
void synchronize_rcu(void);

// Callback words below 4096 are not functions: they give the offset of the record inside an
// object that is to be freed (kvfree_call_rcu).
constexpr uintptr_t RCU_KVFREE_OFFSET_LIMIT = 4096;
inline bool rcu_is_kvfree_offset(rcu_callback_t func) { return (uintptr_t)func < RCU_KVFREE_OFFSET_LIMIT; }

#define rcu_dereference(p)       READ_ONCE(p)
#define rcu_dereference_raw(p)   READ_ONCE(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v)   WRITE_ONCE(p, v)
