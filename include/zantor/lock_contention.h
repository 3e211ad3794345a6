// Lock contention events: every spinning and sleeping lock reports the start and the end of a
// contended acquisition. The call sites are in place; they cost nothing until tracing attaches
// probes to them.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Flags of contention_begin: what kind of lock, and which side of it, waits.
constexpr u32 CONTENTION_SPIN = 1;
constexpr u32 CONTENTION_READ = 2;
constexpr u32 CONTENTION_WRITE = 4;
constexpr u32 CONTENTION_RT = 8;
constexpr u32 CONTENTION_PERCPU = 16;
constexpr u32 CONTENTION_MUTEX = 32;

static __always_inline void contention_begin(const void *lock_addr, u32 flags)
{
	(void)lock_addr;
	(void)flags;
}

// ret: 0 when the lock was acquired, else the error the waiter returns.
static __always_inline void contention_end(const void *lock_addr, int ret)
{
	(void)lock_addr;
	(void)ret;
}
