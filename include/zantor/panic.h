// Stopping the kernel on a fatal error, the brackets around every oops report, the crash-report
// state that consoles and lock debugging read, and the warning report.
#pragma once

#include <stdarg.h>
#include <zantor/compiler.h>
#include <zantor/notifier.h>
#include <zantor/taint.h>
#include <zantor/types.h>

struct register_frame;

// Prints "Kernel panic - not syncing: <message>", then restarts after panic_timeout seconds
// (negative: at once) or, with 0, stays in a final loop. Never returns.
__noreturn __cold __printf(1, 2) void panic(const char *fmt, ...);
__noreturn __cold void vpanic(const char *fmt, va_list args);
// For NMI handlers: returns only on the CPU that already owns the panic.
void nmi_panic(struct register_frame *regs, const char *msg);

// Ownership of the panic: one CPU claims it by compare-and-exchange from -1.
extern int panic_owner_cpu;
[[nodiscard]] bool panic_try_start(void);
void panic_reset(void);
bool panic_in_progress(void);
bool panic_on_this_cpu(void);
bool panic_on_other_cpu(void);
__noreturn void panic_self_stop(void);
__noreturn void nmi_panic_self_stop_default(struct register_frame *regs);
void panic_stop_other_cpus_once(void);
// True only while the panicking CPU asks the others for backtraces (the log lets them print).
extern bool panic_triggering_all_cpu_backtrace;

// Settings (module parameters "panic", "pause_on_oops", "panic_print", "panic_console_replay",
// "crash_kexec_post_notifiers"; boot options "oops=panic", "panic_sys_info=").
extern int panic_timeout;  // seconds
extern int panic_on_oops;
extern unsigned long panic_print;
extern bool panic_console_replay;
extern bool crash_kexec_post_notifiers;
extern int pause_on_oops;  // seconds
extern int oops_all_cpu_backtrace;
extern int panic_reboot_mode;  // -1: not set
constexpr unsigned long PANIC_CONSOLE_REPLAY = 0x20;

// The kernel.* controls of panic and warnings, in their registration order, for the sysctl code
// to register under "kernel" (it owns the row type and the handlers; each row names the
// standard handler its value takes). Every row has mode 0644 and a 4-byte value.
enum panic_sysctl_handler {
	PANIC_SYSCTL_INT,         // signed integer
	PANIC_SYSCTL_INT_MINMAX,  // signed integer within min..max
	PANIC_SYSCTL_UINT,        // unsigned integer
	PANIC_SYSCTL_PANIC_PRINT, // unsigned long; the first write notes the deprecation
	PANIC_SYSCTL_TAINTED,     // taint mask: read as unsigned long, written by taint_mask_write
	PANIC_SYSCTL_SYS_INFO,    // panic_print as a list of report names
};
struct panic_sysctl_row {
	const char *procname;
	void *data;
	u16 mode;
	u8 handler;  // enum panic_sysctl_handler
	s8 min, max;
};
constexpr unsigned int PANIC_SYSCTL_ROWS = 8;
extern const struct panic_sysctl_row panic_sysctl_table[PANIC_SYSCTL_ROWS];
// Printed once per boot by the first panic_print write (parameter or control).
void panic_print_deprecation_note(void);

// Lights an indicator (state 0 or 1); returns the milliseconds it took.
extern long (*panic_blink)(int state);
extern struct atomic_notifier_head panic_notifier_list;

// The brackets of an oops report, and whether this CPU may print its report now.
void oops_common_enter(void);
void oops_common_exit(void);
bool oops_print_allowed(void);

// Non-zero while an oops or panic is being reported: consoles may then break their locks.
extern int oops_in_progress;
// Non-zero raises the counter; zero unblanks the consoles and lowers it.
void oops_progress_update(int flag);
// Lock debugging: on until the first taint or oops turns it off.
extern int debug_locks;
extern int debug_locks_silent;
// 1 when this call turned lock debugging off and reports are not silenced, else 0.
int debug_locks_off(void);

// Warnings: settings, the common report after a warning site fired and the panic checks.
extern int panic_on_warn;
extern unsigned int warn_limit;  // 0: no limit
unsigned int warn_count_get(void);
struct warn_args {
	const char *fmt;
	va_list args;
};
void warn_emit(const char *file, int line, void *caller, unsigned int taint,
	       struct register_frame *regs, struct warn_args *args);
// origin names the reporter ("kernel" for kernel warnings).
void warn_panic_check(const char *origin);
// The clear_warn_once control: >1 re-arms every value minutes (once timers exist), 1 resets now,
// 0 stops; the stored value reads back.
void warn_once_reset_set(u64 value);
u64 warn_once_reset_get(void);

// Stack dumps: the identification banner of every dump, warning and oops (CPU, task, taint,
// build), then the stack itself.
void dump_stack_banner_print(const char *log_lvl);
void regs_banner_print(const char *log_lvl);
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
// The hardware line of the banner ("Hardware name: ..."); none until set.
__printf(1, 2) void dump_stack_set_arch_desc(const char *fmt, ...);

// Interim platform services until the reboot, module and delay code exist.
__noreturn void emergency_restart(void);
void print_loaded_modules(void);
// Busy-waits about ms milliseconds (uncalibrated until the delay loop is).
void panic_delay_ms(unsigned int ms);
// The scheduler's preemption model as the banner shows it.
const char *preempt_model_string(void);
