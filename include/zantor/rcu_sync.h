// RCU reader/writer switch: a read-mostly lock's readers take a lock-free fast path while the
// switch is idle; a writer flips it and waits one grace period so that every reader that could
// still see "idle" has left; the last writer's exit returns it to idle one grace period later.
#pragma once

#include <zantor/rcupdate.h>
#include <zantor/wait.h>

constexpr int SYNC_IDLE = 0;
constexpr int SYNC_ENTERING = 1;
constexpr int SYNC_PASSED = 2;
constexpr int SYNC_LEAVING = 3;
constexpr int SYNC_REPLAY = 4;

struct rcu_sync_switch {
	int sync_state;                 // gp_wait.lock; readers read it without the lock
	int writers;                    // gp_wait.lock: writers inside
	struct wait_list_head gp_wait;  // writers waiting for SYNC_PASSED
	rcu_callback_head gp_cb;        // the return to idle, after a grace period
};

// An idle switch defined in place (its name is the variable, for the wait queue).
#define __RCU_SYNC_INITIALIZER(name) \
	{ SYNC_IDLE, 0, __WAIT_QUEUE_HEAD_INITIALIZER(name.gp_wait), { nullptr, nullptr } }

void rcu_sync_setup(struct rcu_sync_switch *rsp);
void rcu_sync_writer_enter(struct rcu_sync_switch *rsp);
void rcu_sync_writer_exit(struct rcu_sync_switch *rsp);
void rcu_sync_teardown(struct rcu_sync_switch *rsp);

// Readers call it inside an RCU read section (or with preemption off).
static __always_inline bool rcu_sync_is_idle(const struct rcu_sync_switch *rsp)
{
	return READ_ONCE(rsp->sync_state) == SYNC_IDLE;
}

// The transitions, free of locking so that they can be checked by themselves.
struct rcu_sync_step {
	int state;
	bool queue_cb;   // queue the grace-period step with call_rcu
};

// A writer enters: from idle the writer must wait a grace period itself.
static inline int rcu_sync_enter_state(int state)
{
	return state == SYNC_IDLE ? SYNC_ENTERING : state;
}

// The grace-period step, with the number of writers now inside.
static inline struct rcu_sync_step rcu_sync_gp_state(int state, int writers)
{
	if (writers)
		return { SYNC_PASSED, false };
	if (state == SYNC_REPLAY)
		return { SYNC_LEAVING, true };
	return { SYNC_IDLE, false };
}

// The last writer leaves (writers just became 0).
static inline struct rcu_sync_step rcu_sync_last_exit_state(int state)
{
	if (state == SYNC_PASSED)
		return { SYNC_LEAVING, true };
	if (state == SYNC_LEAVING)
		return { SYNC_REPLAY, false };
	return { state, false };
}
