// Policies, the priority scale and the class a priority belongs to, the fair weights per nice
// level, bandwidth ratios and the preemption-model names.
#pragma once

#include <zantor/types.h>

// Policy numbers the core tests. They are the user-visible ones, so a host test program may
// already have them as the C library's macros, with the same values.
constexpr int SCHED_NORMAL = 0;
#ifndef SCHED_FIFO
constexpr int SCHED_FIFO = 1;
constexpr int SCHED_RR = 2;
#endif
#ifndef SCHED_IDLE
constexpr int SCHED_IDLE = 5;
#endif
#ifndef SCHED_DEADLINE
constexpr int SCHED_DEADLINE = 6;
#endif

// Below 0 deadline, 0-99 real-time (lower is more urgent), 100-139 fair (120 + nice).
constexpr int MAX_RT_PRIO = 100;
constexpr int NICE_WIDTH = 40;
constexpr int MAX_PRIO = MAX_RT_PRIO + NICE_WIDTH;  // an empty priority-list node
constexpr int DEFAULT_PRIO = MAX_RT_PRIO + NICE_WIDTH / 2;

// Classes in their order of urgency, which is also the order of their tables in memory.
enum sched_class_index {
	SCHED_CLASS_STOP = 0,
	SCHED_CLASS_DEADLINE = 1,
	SCHED_CLASS_RT = 2,
	SCHED_CLASS_FAIR = 3,
	SCHED_CLASS_IDLE = 4,
};
constexpr unsigned int SCHED_CLASS_COUNT = 5;

// The class of a priority: below 0 deadline, below 100 real-time, else fair.
enum sched_class_index class_for_prio(int policy, int prio);

// Fair weights by nice level: row 0 is nice -20, row 20 nice 0 (1024), row 39 nice 19; the
// inverse row is 2^32 / weight as stored. The idle policy gets its own pair.
constexpr u32 NICE_0_WEIGHT = 1024;
constexpr u32 WEIGHT_IDLEPRIO = 3;
constexpr u32 WMULT_IDLEPRIO = 1431655765;
extern const u32 nice_weight_table[NICE_WIDTH];
extern const u32 nice_inverse_table[NICE_WIDTH];

struct nice_weight {
	u32 weight;
	u32 inverse;
};
// The pair for a policy and a nice_prio (100-139); out-of-range priorities are clamped.
struct nice_weight nice_weight_lookup(int policy, int nice_prio);

// Bandwidths have 20 fraction bits: 1 << 20 is one whole CPU. An all-ones runtime means
// unlimited.
constexpr unsigned int BW_SHIFT = 20;
constexpr u64 BW_UNIT = 1ULL << BW_SHIFT;
constexpr u64 RUNTIME_INF = ~0ULL;
u64 bandwidth_ratio(u64 period, u64 runtime);

// Preemption models: the number is the index of the name.
constexpr int PREEMPT_MODEL_NONE = 0;
constexpr int PREEMPT_MODEL_VOLUNTARY = 1;
constexpr int PREEMPT_MODEL_FULL = 2;
constexpr int PREEMPT_MODEL_LAZY = 3;
extern const char *const preempt_model_names[4];
// A model number, or -EINVAL for anything but the exact names.
[[nodiscard]] int preempt_model_parse(const char *text);
