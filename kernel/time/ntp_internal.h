// The NTP clock model's state, shared by the tick-length half and the clock adjustment.
// Changed only under the timekeeping core lock.
#pragma once

#include <zantor/types.h>

constexpr s32 TIME_OK = 0, TIME_INS = 1, TIME_DEL = 2, TIME_OOP = 3, TIME_WAIT = 4;
constexpr s32 STA_PLL = 0x0001, STA_FLL = 0x0008, STA_INS = 0x0010, STA_DEL = 0x0020,
	      STA_UNSYNC_BIT = 0x0040, STA_NANO_BIT = 0x2000;
constexpr s32 NTP_PHASE_LIMIT_US = 16000000;
constexpr s32 NTP_MAXERROR_STEP_US = 500;  // per second
constexpr s32 NTP_MAX_SLEW_US = 500;       // per second
constexpr u32 NTP_SCALE_SHIFT = 32;
constexpr u32 NTP_INTERVAL_FREQ = 1000;    // ticks per second
constexpr s64 NTP_LEAP_NONE = 0x7FFFFFFFFFFFFFFFLL;

struct ntp_state {
	u32 user_tick_us;    // one 100 Hz user tick; a second lasts user_tick_us * 100 us
	u64 tick_length;     // this second's tick, scaled ns, corrections included
	u64 tick_length_base;
	s32 time_state;
	s32 time_status;
	s64 time_offset;     // phase still to slew, scaled ns per tick
	s32 time_constant;
	s32 time_maxerror;   // us
	s32 time_esterror;   // us
	s64 time_freq;       // scaled ns per second
	s64 time_reftime;
	s32 slew_remaining_us;
	s64 ntp_tick_adj;    // scaled ns per second
	s64 leap_at_sec;
};

// The system timekeeper's state (identifier 0, the only one).
struct ntp_state *ntp_state_of(unsigned int id);
void ntp_update_frequency(struct ntp_state *ntp);
// The boot option "ntp_tick_adj=": 1, or the parse error with the adjustment left alone.
int ntp_tick_adj_setup(char *str);
