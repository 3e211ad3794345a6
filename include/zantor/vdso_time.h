// The user-visible time page: one page of kernel memory, mapped read-only into every process
// by the vDSO, from which user space reads the clocks without a system call. A reader takes
// the record's sequence, retries while it is odd, reads, and retries if it changed.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr unsigned int VDSO_BASES = 12;  // indexed by POSIX clock id
constexpr unsigned int VDSO_CLOCK_RECORDS = 10;
constexpr unsigned int CS_HRES_COARSE = 0;  // record 0: real, monotonic, coarse, boot, TAI
constexpr unsigned int CS_RAW = 1;          // record 1: raw monotonic

struct vdso_timestamp {
	u64 sec;
	u64 nsec;  // << shift_bits for the high-resolution clocks, plain for the coarse ones
};
static_assert(sizeof(struct vdso_timestamp) == 16);

struct vdso_clock {
	u32 sequence;  // odd while the kernel writes
	s32 read_mode;  // 0: user space must use the system call
	u64 last_count;
	u64 max_delta;
	u64 count_mask;
	u32 multiplier;
	u32 shift_bits;
	struct vdso_timestamp base_times[VDSO_BASES];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct vdso_clock) == 232);
static_assert(__builtin_offsetof(struct vdso_clock, last_count) == 8);
static_assert(__builtin_offsetof(struct vdso_clock, multiplier) == 32);
static_assert(__builtin_offsetof(struct vdso_clock, base_times) == 40);

struct vdso_time_page {
	struct vdso_clock clocks[VDSO_CLOCK_RECORDS];
	s32 tz_minuteswest;
	s32 tz_dsttime;
	u32 timer_res_ns;
	u8 reserved[4096 - 2332];
} __attribute__((aligned(4096)));
static_assert(sizeof(struct vdso_time_page) == 4096);
static_assert(__builtin_offsetof(struct vdso_time_page, clocks[1]) == 232);
static_assert(__builtin_offsetof(struct vdso_time_page, tz_minuteswest) == 2320);
static_assert(__builtin_offsetof(struct vdso_time_page, tz_dsttime) == 2324);
static_assert(__builtin_offsetof(struct vdso_time_page, timer_res_ns) == 2328);

struct timekeeper;
struct timespec64;

// The page the vDSO maps.
extern struct vdso_time_page vdso_time_page;

// Rewrites the page from tk; the timekeeping core lock is held.
void vdso_publish_time(const struct timekeeper *tk);
void vdso_publish_zone(void);
unsigned long vdso_write_begin(void);
void vdso_write_end(unsigned long flags);

// Suspend-length histogram: bin 0 under a second, bin i 2^(i-1) .. 2^i - 1 s, bin 31 the rest.
constexpr unsigned int SLEEP_TIME_BINS = 32;
void timekeeping_account_sleep(const struct timespec64 *slept);
u32 timekeeping_sleep_bin(unsigned int bin);
// Counts the times a fine file time advanced the coarse floor, and their sum over all CPUs.
void timekeeping_note_floor_swap(void);
u64 timekeeping_floor_swaps(void);
// Writes the "sleep_time" report into buf (at most size bytes); returns its length.
size_t timekeeping_sleep_report(char *buf, size_t size);
