// Host fake of time64_to_tm: the proleptic Gregorian calendar in UTC. Kept apart from the C
// library's time header, whose struct tm has the same name.
#include <zantor/time64.h>

void time64_to_tm(time64_t totalsecs, int offset, struct tm *result)
{
	long long secs = totalsecs + offset;
	long long days = secs / 86400;
	long long rem = secs % 86400;
	if (rem < 0) {
		rem += 86400;
		days--;
	}
	result->tm_hour = static_cast<int>(rem / 3600);
	result->tm_min = static_cast<int>(rem % 3600 / 60);
	result->tm_sec = static_cast<int>(rem % 60);
	result->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);

	// Days since 0000-03-01 in 400-year eras.
	const long long z = days + 719468;
	const long long era = (z >= 0 ? z : z - 146096) / 146097;
	const long long doe = z - era * 146097;
	const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const long long mp = (5 * doy + 2) / 153;
	const long long day = doy - (153 * mp + 2) / 5 + 1;
	const long long month = mp < 10 ? mp + 3 : mp - 9;
	const long long year = yoe + era * 400 + (month <= 2);
	result->tm_mday = static_cast<int>(day);
	result->tm_mon = static_cast<int>(month - 1);
	result->tm_year = static_cast<long>(year - 1900);
	const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
	static const int before_month[12] = { 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };
	result->tm_yday = before_month[month - 1] + static_cast<int>(day) - 1 + (leap && month > 2);
}
