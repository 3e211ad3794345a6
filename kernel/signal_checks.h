// Argument rules of the signal calls that need no task: set sizes, forged codes, the legacy
// mask word, the timed wait's time-out, and the alternate-stack decisions.
#pragma once

#include <zantor/ktime.h>
#include <zantor/signal.h>
#include <zantor/types.h>

// A wait without a time limit.
constexpr ktime_t SIGTIMEDWAIT_NO_LIMIT = 0x7fffffffffffffffLL;

// The rt_ calls take the kernel set size, 8.
static inline bool sigsetsize_ok(size_t size)
{
	return size == sizeof(kernel_sigset_t);
}

// Codes a process may use only towards itself: the kernel's (>= 0) and tkill's.
static inline bool sigqueue_code_forged(int code)
{
	return code >= 0 || code == SI_FROM_TKILL;
}

// The legacy sigprocmask on word 0 (SIGKILL and SIGSTOP are removed by the caller's install);
// false for an unknown how, leaving the word unchanged.
[[nodiscard]] bool sigprocmask_word_apply(int how, unsigned long *word, unsigned long set);

// Seconds >= 0 and nanoseconds below one second, else -EINVAL; from 9223372036 seconds on the
// wait is for ever (SIGTIMEDWAIT_NO_LIMIT).
[[nodiscard]] int sigtimedwait_timeout_ns(s64 sec, long nsec, ktime_t *out);

// A task's alternate stack as the calls see it.
struct altstack_state {
	unsigned long sp;
	unsigned long size;
	unsigned int flags;
};

// In use: not disarmed on use, and sp inside (base, base + size].
bool altstack_state_in_use(const struct altstack_state *cur, unsigned long sp);
// What sigaltstack reports for the current stack.
void altstack_report(const struct altstack_state *cur, unsigned long sp, struct kernel_stack_t *oss);
// The stack a request installs: -EPERM while the current one is in use, -EINVAL for a bad
// mode, -ENOMEM below min_size (a disable ignores the size).
[[nodiscard]] int altstack_change(const struct altstack_state *cur, const struct kernel_stack_t *ss,
				  unsigned long sp, size_t min_size, struct altstack_state *next);
static inline bool altstack_same(const struct altstack_state *a, const struct altstack_state *b)
{
	return a->sp == b->sp && a->size == b->size && a->flags == b->flags;
}
