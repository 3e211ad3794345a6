// Seconds since 1970 turned into a broken-down calendar time.
#pragma once

#include <zantor/types.h>

typedef s64 time64_t;

struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;   // 0 to 11
	long tm_year; // years since 1900
	int tm_wday;
	int tm_yday;
};

// Fills result with the calendar time of totalsecs + offset seconds after 1970-01-01 00:00 UTC.
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);
