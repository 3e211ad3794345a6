// Taint flags: a set of bits, only ever set, recording events that make later reports less
// trustworthy. Every warning and oops header shows them as a string of letters.
#pragma once

#include <zantor/types.h>

struct seq_buf;

constexpr unsigned int TAINT_PROPRIETARY_MODULE = 0;
constexpr unsigned int TAINT_FORCED_MODULE = 1;
constexpr unsigned int TAINT_CPU_OUT_OF_SPEC = 2;
constexpr unsigned int TAINT_FORCED_RMMOD = 3;
constexpr unsigned int TAINT_MACHINE_CHECK = 4;
constexpr unsigned int TAINT_BAD_PAGE = 5;
constexpr unsigned int TAINT_USER = 6;   // 'U': a dangerous setting was made
constexpr unsigned int TAINT_DIE = 7;    // 'D': the kernel died
constexpr unsigned int TAINT_OVERRIDDEN_ACPI_TABLE = 8;
constexpr unsigned int TAINT_WARN = 9;   // 'W': a warning was reported
constexpr unsigned int TAINT_CRAP = 10;
constexpr unsigned int TAINT_FIRMWARE_WORKAROUND = 11;
constexpr unsigned int TAINT_OOT_MODULE = 12;
constexpr unsigned int TAINT_UNSIGNED_MODULE = 13;
constexpr unsigned int TAINT_SOFTLOCKUP = 14;
constexpr unsigned int TAINT_LIVEPATCH = 15;
constexpr unsigned int TAINT_AUX = 16;
constexpr unsigned int TAINT_RANDSTRUCT = 17;
constexpr unsigned int TAINT_TEST = 18;
constexpr unsigned int TAINT_FWCTL = 19;
constexpr unsigned int TAINT_FLAGS_COUNT = 20;
constexpr unsigned long TAINT_FLAGS_MAX = (1ul << TAINT_FLAGS_COUNT) - 1;

// Whether lock debugging stays trustworthy after the taint.
constexpr int LOCKDEP_STILL_OK = 0;
constexpr int LOCKDEP_NOW_UNRELIABLE = 1;

struct taint_flag_entry {
	char c_true;   // letter shown when set
	char c_false;  // letter shown when clear
	bool module;   // also recorded per loaded module
	const char *desc;
};
extern const struct taint_flag_entry taint_flags[TAINT_FLAGS_COUNT];

// flag: bit number 0..19. Panics when the flag is in the panic-on-taint mask.
void add_taint(unsigned int flag, int lockdep_ok);
bool test_taint(unsigned int flag);
unsigned long taint_mask_get(void);
static inline unsigned long get_taint(void) { return taint_mask_get(); }

// "Not tainted", or "Tainted: " and the 20 letters (verbose: "[W]=WARN, ..." of the set flags).
void taint_string_write(struct seq_buf *s, bool verbose);
// Both return the one shared 160-byte buffer: each call overwrites the previous result.
const char *taint_summary_string(void);
const char *taint_summary_string_verbose(void);

// Any flag of this mask panics the kernel as soon as it is set; cleared once, before that panic.
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;

// A write of the kernel.tainted control: needs CAP_SYS_ADMIN; sets bits 0..19 of value, never
// clears one. 0 or a negative errno.
[[nodiscard]] int taint_mask_write(unsigned long value, bool capable_sys_admin);

// The early option "panic_on_taint=<hex mask>[,nousertaint]": 0 or -EINVAL.
[[nodiscard]] int panic_on_taint_setup(char *s);
