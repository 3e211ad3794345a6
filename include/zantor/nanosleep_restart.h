// The nanosleep part of a task's restart record: where an interrupted sleep copies the time
// left, and the clock and hard expiry a restart sleeps on. Each task carries one.
#pragma once

#include <zantor/ktime.h>
#include <zantor/types.h>

constexpr int NANOSLEEP_COPY_NONE = 0;
constexpr int NANOSLEEP_COPY_64 = 1;
constexpr int NANOSLEEP_COPY_32 = 2;

struct nanosleep_restart {
	long (*fn)(struct nanosleep_restart *restart);
	int clockid;
	int type;
	uintptr_t rmtp;  // user address of the remainder, in the form type names
	ktime_t expires;
};
