// The small runtime of our i386 test programs: system calls through int 0x80 and SYSENTER,
// formatting, and the "ok - <case>" / "not ok - <case>: <why>" report lines.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// i386 system-call numbers.
enum {
	NR_restart_syscall = 0,
	NR_exit = 1,
	NR_fork = 2,
	NR_write = 4,
	NR_waitpid = 7,
	NR_time = 13,
	NR_getpid = 20,
	NR_setuid16 = 23,
	NR_getuid16 = 24,
	NR_pause = 29,
	NR_kill = 37,
	NR_times = 43,
	NR_setpgid = 57,
	NR_umask = 60,
	NR_getppid = 64,
	NR_getpgrp = 65,
	NR_setsid = 66,
	NR_sgetmask = 68,
	NR_ssetmask = 69,
	NR_setreuid16 = 70,
	NR_sigsuspend = 72,
	NR_sethostname = 74,
	NR_setrlimit = 75,
	NR_old_getrlimit = 76,
	NR_getrusage = 77,
	NR_gettimeofday = 78,
	NR_reboot = 88,
	NR_getpriority = 96,
	NR_setpriority = 97,
	NR_wait4 = 114,
	NR_sysinfo = 116,
	NR_sigreturn = 119,
	NR_clone = 120,
	NR_newuname = 122,
	NR_getpgid = 132,
	NR_getsid = 147,
	NR_nanosleep = 162,
	NR_rt_sigreturn = 173,
	NR_rt_sigaction = 174,
	NR_rt_sigprocmask = 175,
	NR_rt_sigpending = 176,
	NR_rt_sigtimedwait = 177,
	NR_rt_sigqueueinfo = 178,
	NR_rt_sigsuspend = 179,
	NR_capget = 184,
	NR_capset = 185,
	NR_sigaltstack = 186,
	NR_vfork = 190,
	NR_getrlimit = 191,
	NR_getuid = 199,
	NR_getgid = 200,
	NR_geteuid = 201,
	NR_getegid = 202,
	NR_setreuid = 203,
	NR_getgroups = 205,
	NR_setgroups = 206,
	NR_setresuid = 208,
	NR_getresuid = 209,
	NR_setuid = 213,
	NR_setfsuid = 215,
	NR_gettid = 224,
	NR_tkill = 238,
	NR_set_thread_area = 243,
	NR_get_thread_area = 244,
	NR_exit_group = 252,
	NR_set_tid_address = 258,
	NR_tgkill = 270,
	NR_waitid = 284,
	NR_unshare = 310,
	NR_getcpu = 318,
	NR_prlimit64 = 340,
	NR_arch_prctl = 384,
	NR_clone3 = 435,
};

// Through int $0x80.
extern "C" long syscall6(long nr, long a, long b, long c, long d, long e, long f);
static inline long syscall(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
	return syscall6(nr, a, b, c, d, e, f);
}
// Through SYSENTER: the vDSO's entry (pushes ECX, EDX, EBP; EBP := ESP; sysenter), set by the
// program from what its loader reports.
extern "C" void *vsyscall_entry;
extern "C" long sysenter6(long nr, long a, long b, long c, long d, long e, long f);
static inline long sysenter(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
	return sysenter6(nr, a, b, c, d, e, f);
}

extern "C" [[noreturn]] void sys_exit(int status);
long sys_write(int fd, const void *buf, size_t len);

// reboot(2) magic numbers and the restart command.
constexpr long REBOOT_MAGIC1 = 0xfee1dead, REBOOT_MAGIC2 = 672274793, REBOOT_CMD_RESTART = 0x01234567;
long sys_reboot_restart(void);

size_t str_len(const char *s);
int vformat(char *buf, size_t size, const char *fmt, va_list args);
int format(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// print writes to fd 1, or hands the text to print_sink when one is set.
extern void (*print_sink)(const char *text, size_t len);
int print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Report lines; not_ok counts the failures of this program.
void ok(const char *name);
void not_ok(const char *name, const char *why, ...) __attribute__((format(printf, 2, 3)));
int failures(void);

#define CHECK(name, cond) ((cond) ? ok(name) : not_ok(name, "%s", #cond))
