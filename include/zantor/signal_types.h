// Signal sets and pending queues: the parts of the signal state that sleeping primitives read
// (a task's pending flags and the SIGKILL bit of its private queue), and the helpers that
// decide whether a sleep must end for a signal.
#pragma once

#include <zantor/list.h>
#include <zantor/types.h>

constexpr int SIGSET_BITS = 64;
constexpr int SIGSET_WORD_BITS = 32;
constexpr int SIGSET_WORDS = SIGSET_BITS / SIGSET_WORD_BITS;

// 64 bits as two 32-bit words: bit n-1 is signal n, word 0 holds signals 1-32.
struct kernel_sigset {
	unsigned long sig[SIGSET_WORDS];
};
static_assert(sizeof(struct kernel_sigset) == 8);

// A host test program shares its namespace with the C library, which owns the name sigset_t
// there; structures therefore name the type kernel_sigset_t, which is sigset_t in the kernel.
typedef struct kernel_sigset kernel_sigset_t;
#ifndef ZANTOR_HOST_TEST
typedef struct kernel_sigset sigset_t;
#endif
typedef unsigned long old_sigset_t;

// The legacy signals' i386 numbers, fixed by the user interface (a host test program has the
// C library's macros of the same values instead).
#ifndef SIGKILL
constexpr int SIGHUP = 1, SIGINT = 2, SIGQUIT = 3, SIGILL = 4, SIGTRAP = 5, SIGABRT = 6;
constexpr int SIGBUS = 7, SIGFPE = 8, SIGKILL = 9, SIGUSR1 = 10, SIGSEGV = 11, SIGUSR2 = 12;
constexpr int SIGPIPE = 13, SIGALRM = 14, SIGTERM = 15, SIGSTKFLT = 16, SIGCHLD = 17;
constexpr int SIGCONT = 18, SIGSTOP = 19, SIGTSTP = 20, SIGTTIN = 21, SIGTTOU = 22, SIGURG = 23;
constexpr int SIGXCPU = 24, SIGXFSZ = 25, SIGVTALRM = 26, SIGPROF = 27, SIGWINCH = 28;
constexpr int SIGPOLL = 29, SIGPWR = 30, SIGSYS = 31, SIGRTMIN = 32;
#endif
static_assert(SIGKILL == 9 && SIGSTOP == 19 && SIGUSR1 == 10 && SIGSYS == 31);

// One pending queue: queued entries in arrival order, and the set of signals pending on it. A
// set bit may have no entry; a signal with entries always has its bit set.
struct pending_signals {
	struct list_head entries;
	kernel_sigset_t set;
};
static_assert(sizeof(struct pending_signals) == 16);

static inline bool sigset_has(const kernel_sigset_t *set, int sig)
{
	unsigned int n = (unsigned int)sig - 1;

	return (set->sig[n / SIGSET_WORD_BITS] >> (n % SIGSET_WORD_BITS)) & 1;
}

static inline void sigset_add(kernel_sigset_t *set, int sig)
{
	unsigned int n = (unsigned int)sig - 1;

	set->sig[n / SIGSET_WORD_BITS] |= 1UL << (n % SIGSET_WORD_BITS);
}

static inline void sigset_del(kernel_sigset_t *set, int sig)
{
	unsigned int n = (unsigned int)sig - 1;

	set->sig[n / SIGSET_WORD_BITS] &= ~(1UL << (n % SIGSET_WORD_BITS));
}

static inline void sigset_empty(kernel_sigset_t *set)
{
	set->sig[0] = 0;
	set->sig[1] = 0;
}

static inline void pending_signals_init(struct pending_signals *pending)
{
	INIT_LIST_HEAD(&pending->entries);
	sigset_empty(&pending->set);
}
