// The wheel's internals, shared by the wheel and its tests: geometry, the per-CPU wheel record
// and the bucket arithmetic.
#pragma once

#include <zantor/list.h>
#include <zantor/spinlock.h>
#include <zantor/timer.h>

constexpr unsigned int WHEEL_CLK_SHIFT = 3;
constexpr unsigned int WHEEL_CLK_DIV = 1u << WHEEL_CLK_SHIFT;
constexpr unsigned int WHEEL_LEVEL_SIZE = 64;
constexpr unsigned int WHEEL_DEPTH = 9;
constexpr unsigned int WHEEL_BUCKETS = WHEEL_LEVEL_SIZE * WHEEL_DEPTH;
constexpr u32 WHEEL_CUTOFF = 0x3F000000;
constexpr u32 WHEEL_MAX_DELAY = 0x3E000000;
constexpr u32 TIMER_NEXT_MAX_DELTA = 0x3FFFFFFF;
static_assert(WHEEL_BUCKETS == 576);
// The cutoff is the start of a level past the last, the largest delay one level-8 bucket less.
static_assert(WHEEL_CUTOFF == 63u << (WHEEL_CLK_SHIFT * (WHEEL_DEPTH - 1)));
static_assert(WHEEL_MAX_DELAY == WHEEL_CUTOFF - (1u << (WHEEL_CLK_SHIFT * (WHEEL_DEPTH - 1))));

enum timer_base_kind {
	TIMER_BASE_LOCAL = 0,
	TIMER_BASE_GLOBAL = 1,
	TIMER_BASE_DEFERRABLE = 2,
	NR_TIMER_BASES = 3,
};

struct timer_wheel_base {
	raw_spinlock_t lock;
	struct timer_entry *running_timer;  // callback in flight, read by the synchronous deleters
	unsigned long clk;                  // may lag jiffies while idle; one ahead during expiry
	unsigned long next_expiry;
	unsigned int cpu;
	bool expiry_stale;  // a removal emptied a bucket: recompute next_expiry before use
	bool is_idle;
	bool has_pending;
	unsigned long pending_bits[WHEEL_BUCKETS / (8 * sizeof(unsigned long))];
	struct hlist_head buckets[WHEEL_BUCKETS];
} __aligned(64);

// The bucket of expires against the wheel clock clk; *bucket_expiry is when it runs.
unsigned int wheel_bucket_index(unsigned long expires, unsigned long clk,
				unsigned long *bucket_expiry);
void wheel_recalc_next_expiry(struct timer_wheel_base *base);
struct timer_wheel_base *timer_wheel_of(unsigned int cpu, enum timer_base_kind kind);
