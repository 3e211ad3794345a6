// RCU: read-side sections, callbacks after a grace period, synchronous, polled and expedited
// waits, and publication helpers. Readers may be preempted inside their sections.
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

// The record's name throughout the RCU code.
typedef struct rcu_head rcu_callback_head;

// Same as call_rcu (callbacks are never lazy here).
void call_rcu_now(rcu_head *head, rcu_callback_t func);
// Waits until every callback queued before the call has run.
void rcu_barrier(void);
// Waits for an expedited grace period that started after the call.
void synchronize_rcu_expedited(void);

// Polled grace periods: a cookie that polls true once a full grace period has passed since it
// was taken. Cookie 1 always reads as completed.
unsigned long get_state_synchronize_rcu(void);
unsigned long start_poll_synchronize_rcu(void);
bool poll_state_synchronize_rcu(unsigned long cookie);
void cond_synchronize_rcu(unsigned long cookie);
unsigned long get_completed_synchronize_rcu(void);
unsigned long start_poll_synchronize_rcu_expedited(void);
void cond_synchronize_rcu_expedited(unsigned long cookie);

// A pair cookie that a normal or an expedited grace period satisfies.
struct rcu_gp_cookie_pair {
	unsigned long normal_part;
	unsigned long expedited_part;
};
void get_state_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp);
void start_poll_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp);
bool poll_state_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp);
void cond_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp);
void get_completed_synchronize_rcu_full(struct rcu_gp_cookie_pair *cp);
void start_poll_synchronize_rcu_expedited_full(struct rcu_gp_cookie_pair *cp);
void cond_synchronize_rcu_expedited_full(struct rcu_gp_cookie_pair *cp);

// Update-side services shared by the flavours.
// 0 before the scheduler runs, 1 while RCU initialises, 2 once fully running.
extern int rcu_scheduler_active;
bool rcu_gp_is_normal(void);
bool rcu_gp_is_expedited(void);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
bool rcu_inkernel_boot_has_ended(void);
void rcu_mark_boot_ended(void);
bool rcu_async_should_hurry(void);
void rcu_async_hurry(void);
void rcu_async_relax(void);

struct completion_event;
// A callback head and a completion: wakeme_after_rcu completes it.
struct rcu_gp_waiter;
void wakeme_after_rcu(rcu_head *head);
typedef void (*call_rcu_func_t)(rcu_head *head, rcu_callback_t func);
void __wait_rcu_gp(bool checktiny, unsigned int state, int n, call_rcu_func_t *crcu_array,
		   struct rcu_gp_waiter *rs_array);

// Closes any read section a dying task left open.
void rcu_exit_task_cleanup(void);

// Callback words below 4096 are not functions: they give the offset of the record inside an
// object that is to be freed (kvfree_call_rcu).
constexpr uintptr_t RCU_KVFREE_OFFSET_LIMIT = 4096;
inline bool rcu_is_kvfree_offset(rcu_callback_t func) { return (uintptr_t)func < RCU_KVFREE_OFFSET_LIMIT; }

// Deferred freeing: waits until every pointer queued with kvfree_call_rcu before the call has
// been freed; the cache form also waits for the cache's own deferred frees.
void kvfree_rcu_barrier(void);
struct kmem_cache;
void kvfree_rcu_barrier_on_cache(struct kmem_cache *cache);

#define rcu_dereference(p)       READ_ONCE(p)
#define rcu_dereference_raw(p)   READ_ONCE(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v)   WRITE_ONCE(p, v)
