// Compiler attributes and small helpers used everywhere.
#pragma once

#define __section(s)      __attribute__((section(s)))
#define __used            __attribute__((used))
#define __aligned(n)      __attribute__((aligned(n)))
#define __packed          __attribute__((packed))
#define __noreturn        __attribute__((noreturn))
#undef __always_inline   // the C library of host tests has its own
#define __always_inline   inline __attribute__((always_inline))
#define __noinline        __attribute__((noinline))
#define __weak            __attribute__((weak))
#define __cold            __attribute__((cold))
#define __printf(a, b)    __attribute__((format(printf, a, b)))
// Functions called with every argument on the stack (assembly callers, outside libraries).
#define __stackcall       __attribute__((regparm(0)))

#define likely(x)         __builtin_expect(!!(x), 1)
#define unlikely(x)       __builtin_expect(!!(x), 0)

#define ARRAY_SIZE(a)     (sizeof(a) / sizeof((a)[0]))

#define barrier()         __asm__ __volatile__("" ::: "memory")

#define READ_ONCE(x)      (*(const volatile __typeof__(x) *)&(x))
#define WRITE_ONCE(x, v)  (*(volatile __typeof__(x) *)&(x) = (v))
