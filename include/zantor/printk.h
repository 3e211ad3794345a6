// Kernel log messages: _printk and its level prefixes, the printk entry points and the
// console log levels.
#pragma once

#include <stdarg.h>
#include <zantor/compiler.h>
#include <zantor/console.h>
#include <zantor/types.h>

#define KERN_SOH      "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG    KERN_SOH "0"
#define KERN_ALERT    KERN_SOH "1"
#define KERN_CRIT     KERN_SOH "2"
#define KERN_ERR      KERN_SOH "3"
#define KERN_WARNING  KERN_SOH "4"
#define KERN_NOTICE   KERN_SOH "5"
#define KERN_INFO     KERN_SOH "6"
#define KERN_DEBUG    KERN_SOH "7"
#define KERN_DEFAULT  ""
#define KERN_CONT     KERN_SOH "c"

// Levels as integers: -1 the default message level, -2 scheduler-safe (no console work and no
// wake-up in the caller's context).
constexpr int LOGLEVEL_SCHED = -2;
constexpr int LOGLEVEL_DEFAULT = -1;
constexpr int LOGLEVEL_EMERG = 0;
constexpr int LOGLEVEL_ERR = 3;
constexpr int LOGLEVEL_WARNING = 4;
constexpr int LOGLEVEL_NOTICE = 5;
constexpr int LOGLEVEL_INFO = 6;
constexpr int LOGLEVEL_DEBUG = 7;

extern "C" __printf(1, 2) int _printk(const char *fmt, ...);
extern "C" int vprintk(const char *fmt, va_list args);
int vprintk_default(const char *fmt, va_list args);
// The main entry: facility 0 kernel, 1 user; dev_info null unless from a device.
struct dev_printk_info;
__printf(4, 0) int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info,
				const char *fmt, va_list args);
__printf(1, 2) int printk_deferred_emit(const char *fmt, ...);
int vprintk_deferred_emit(const char *fmt, va_list args);

// Console log level, default message level, minimum and default console log level.
extern int console_printk[4];
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])
constexpr int CONSOLE_LOGLEVEL_MOTORMOUTH = 15;

// While non-zero every message is dropped at entry (set by panic after its last message).
extern int printk_suppressed;
// Milliseconds every message waits before it is stored ("printk_delay": 0 to 10,000).
extern int printk_delay_msec;

// May the caller print now? One limit shared by all callers (suppressed calls are reported
// with func's name when a new interval begins).
int __printk_ratelimit(const char *func);
#define printk_ratelimit() __printk_ratelimit(__func__)
// True (and *caller_jiffies set to now) when the stamp is 0 or interval_msecs have passed.
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);

void console_verbose(void);
// Between the two calls this CPU's console output is deferred to interrupt work.
void printk_defer_section_enter(void);
void printk_defer_section_leave(void);
// Between the two calls every message reaches the consoles, whatever its level.
void printk_force_console_enter(void);
void printk_force_console_exit(void);

// Start-up: the dynamic log ring (the early call, then again once per-CPU data is ready).
void log_buf_setup(void);
void log_buf_setup_percpu(void);
bool printk_percpu_ready(void);
// Push pending records to the consoles (deferred where the caller cannot print).
void log_flush_kick(void);
void log_reader_wake(void);
char *log_text_array_get(void);
u32 log_text_size_get(void);

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define printk(fmt, ...)   _printk(fmt, ##__VA_ARGS__)
#define pr_emerg(fmt, ...) _printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) _printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...)  _printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...)   _printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...)  _printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) _printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...)  _printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_debug(fmt, ...) _printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...)  _printk(KERN_CONT fmt, ##__VA_ARGS__)
