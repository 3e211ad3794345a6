// Completions: a counted "done" signal on a simple wait queue. complete() lets one waiter
// through (the count saturates at COMPLETION_DONE_ALL), complete_all() every past and future
// waiter until the completion is initialised again. All state is under the head's lock, so
// both may be called from interrupt handlers.
#pragma once

#include <zantor/compiler.h>
#include <zantor/swait.h>
#include <zantor/types.h>

// done stays at this value for ever once complete_all() set it.
constexpr unsigned int COMPLETION_DONE_ALL = 0xFFFFFFFF;

struct completion_event {
	unsigned int done;   // under waiters.lock
	struct simple_wait_head waiters;
};
static_assert(sizeof(struct completion_event) == 16);

#define COMPLETION_INITIALIZER(name) { 0, __SWAIT_QUEUE_HEAD_INITIALIZER(name.waiters) }
#define DECLARE_COMPLETION(name) struct completion_event name = COMPLETION_INITIALIZER(name)

static inline void init_completion(struct completion_event *x)
{
	x->done = 0;
	__init_swait_queue_head(&x->waiters);
}

// Makes a used completion wait again (no waiter may be queued).
static inline void reinit_completion(struct completion_event *x)
{
	x->done = 0;
}

void complete(struct completion_event *x);
void complete_local_cpu(struct completion_event *x);
void complete_all(struct completion_event *x);

// Time-outs are in jiffies. Timed forms: 0 when the time ran out, -ERESTARTSYS for a signal the
// state admits, otherwise the jiffies left but at least 1. Untimed forms: 0 or -ERESTARTSYS.
void wait_for_completion(struct completion_event *x);
void wait_for_completion_io(struct completion_event *x);
[[nodiscard]] long wait_for_completion_timeout(struct completion_event *x, unsigned long timeout);
[[nodiscard]] long wait_for_completion_io_timeout(struct completion_event *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_interruptible(struct completion_event *x);
[[nodiscard]] long wait_for_completion_interruptible_timeout(struct completion_event *x,
							     unsigned long timeout);
[[nodiscard]] int wait_for_completion_killable(struct completion_event *x);
[[nodiscard]] long wait_for_completion_killable_timeout(struct completion_event *x,
							unsigned long timeout);
[[nodiscard]] int wait_for_completion_state(struct completion_event *x, unsigned int state);

// Never sleep: take one count if there is one / tell whether the completion is done.
[[nodiscard]] bool try_wait_for_completion(struct completion_event *x);
[[nodiscard]] bool completion_done(struct completion_event *x);
