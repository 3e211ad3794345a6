// The broken-down time record that clock drivers and the formatter's %ptR exchange.
#pragma once

// Each field a 32-bit int, in this order.
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;   // 0 to 11
	int tm_year;  // years since 1900
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};
static_assert(sizeof(struct rtc_time) == 36);
static_assert(__builtin_offsetof(struct rtc_time, tm_year) == 20);
