// The one-waiter slot: a task publishes itself, sleeps until its condition holds, and whoever
// changes the condition wakes the task found in the slot. The slot is read under RCU, so the
// waker may look at a task that is about to leave.
#pragma once

#include <zantor/compiler.h>

struct task_struct;

struct rcuwait {
	struct task_struct *task;  // RCU-protected; the waiter itself sets and clears it
};

#define __RCUWAIT_INITIALIZER(name) { nullptr }

static inline void rcuwait_init(struct rcuwait *w)
{
	w->task = nullptr;
}

static inline bool rcuwait_active(const struct rcuwait *w)
{
	return READ_ONCE(w->task) != nullptr;
}

// Publishes the current task in the slot (release order).
void prepare_to_rcuwait(struct rcuwait *w);
// Ends the wait: the slot cleared, the task running.
void finish_rcuwait(struct rcuwait *w);
// Wakes the task in the slot, if any; true when that woke it. Orders the caller's earlier
// stores (the condition) before the read of the slot.
bool rcuwait_wake_up(struct rcuwait *w);

// Sleeps in state until cond holds (cond is tested after the state is set).
#define rcuwait_wait_event(w, cond, state)         \
	do {                                       \
		prepare_to_rcuwait(w);             \
		for (;;) {                         \
			set_current_state(state);  \
			if (cond)                  \
				break;             \
			schedule();                \
		}                                  \
		finish_rcuwait(w);                 \
	} while (0)
