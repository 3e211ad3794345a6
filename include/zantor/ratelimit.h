// Rate limiting of events and messages: at most burst events per interval ticks, with a count
// of the refused ones reported when a new window starts.
#pragma once

#include <zantor/atomic.h>
#include <zantor/jiffies.h>
#include <zantor/spinlock.h>

constexpr u32 RATELIMIT_REPORT_ON_RELEASE = 0x1;  // the owner reports the count itself
constexpr u32 RATELIMIT_STARTED = 0x2;            // the window has been started

constexpr int DEFAULT_RATELIMIT_INTERVAL = 5 * (int)HZ;
constexpr int DEFAULT_RATELIMIT_BURST = 10;

struct ratelimit_state {
	raw_spinlock_t lock;  // guards the window; only ever tried
	int interval;         // ticks; 0: never limit
	int burst;            // events per window; 0 or less: refuse all (with an interval)
	atomic_t events_left;
	atomic_t suppressed;
	u32 flags;
	unsigned long window_start;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init)                     \
	{ __RAW_SPIN_LOCK_UNLOCKED(name.lock), interval_init, burst_init,       \
	  ATOMIC_INIT(0), ATOMIC_INIT(0), 0, 0 }
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init)                   \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	*rs = (struct ratelimit_state)RATELIMIT_STATE_INIT(*rs, interval, burst);
}

// 1: the event may go ahead; 0: suppressed. func names the caller in the report.
int ___ratelimit(struct ratelimit_state *rs, const char *func);
#define __ratelimit(state) ___ratelimit(state, __func__)
