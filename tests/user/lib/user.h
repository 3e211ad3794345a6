// The small runtime of our i386 test programs: system calls through int 0x80, formatting,
// and the "ok - <case>" / "not ok - <case>: <why>" report lines.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// i386 system-call numbers.
enum {
	NR_exit = 1,
	NR_write = 4,
	NR_reboot = 88,
	NR_exit_group = 252,
};

extern "C" long syscall6(long nr, long a, long b, long c, long d, long e, long f);
static inline long syscall(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
	return syscall6(nr, a, b, c, d, e, f);
}

extern "C" [[noreturn]] void sys_exit(int status);
long sys_write(int fd, const void *buf, size_t len);

// reboot(2) magic numbers and the restart command.
constexpr long REBOOT_MAGIC1 = 0xfee1dead, REBOOT_MAGIC2 = 672274793, REBOOT_CMD_RESTART = 0x01234567;
long sys_reboot_restart(void);

size_t str_len(const char *s);
int vformat(char *buf, size_t size, const char *fmt, va_list args);
int format(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Report lines; not_ok counts the failures of this program.
void ok(const char *name);
void not_ok(const char *name, const char *why, ...) __attribute__((format(printf, 2, 3)));
int failures(void);

#define CHECK(name, cond) ((cond) ? ok(name) : not_ok(name, "%s", #cond))
