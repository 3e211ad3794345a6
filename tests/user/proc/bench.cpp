// The process benchmarks of the user tier (start 2, `boottest.run=bench-proc`): system calls
// through int $0x80 and SYSENTER, a signal sent to oneself and handled, and a child sharing
// the address space created and reaped; each the best of a few rounds, in TSC cycles and as a
// ratio to an int $0x80 of an unassigned number (the trap baseline).
#include "rows.h"

constexpr unsigned int ROUNDS = 5;
constexpr long NR_UNASSIGNED = 17;

static inline unsigned long long cycles(void)
{
	unsigned int lo, hi;
	__asm__ __volatile__("lfence; rdtsc" : "=a"(lo), "=d"(hi) :: "memory");
	return ((unsigned long long)hi << 32) | lo;
}

// Cycles per call of op over n calls, the best of the rounds.
static unsigned int measure(void (*op)(void), unsigned int n)
{
	unsigned long long best = ~0ull;
	for (unsigned int round = 0; round < ROUNDS; round++) {
		unsigned long long t0 = cycles();
		for (unsigned int i = 0; i < n; i++)
			op();
		unsigned long long spent = cycles() - t0;
		if (spent < best)
			best = spent;
	}
	return (unsigned int)(best / n);
}

static unsigned int baseline;

static void report(const char *name, unsigned int value)
{
	unsigned int ratio = baseline ? (unsigned int)((unsigned long long)value * 1000 / baseline) : 0;
	print("bench: %s %u cycles (%u.%03ux trap)\n", name, value, ratio / 1000, ratio % 1000);
}

static void op_unassigned(void) { (void)syscall(NR_UNASSIGNED); }
static void op_int80(void) { (void)syscall(NR_getppid); }
static void op_sysenter(void) { (void)sysenter(NR_getppid); }

static volatile unsigned int handled;
static void on_usr1(int) { handled = handled + 1; }
static long self_pid;
static void op_signal(void) { (void)syscall(NR_kill, self_pid, SIGUSR1); }

// A child sharing the address space, file-system context and handlers that exits at once,
// reaped by wait4 (a thread's clear-tid join needs futexes, which do not exist yet).
static int child_exit(void *) { return 0; }
static char child_stack[8192] __attribute__((aligned(16)));
static void op_child(void)
{
	int status;
	long pid = clone_run(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | SIGCHLD,
			     child_stack + sizeof child_stack, nullptr, nullptr, nullptr, child_exit,
			     nullptr);
	if (pid > 0)
		(void)wait_child(pid, &status);
}

void rows_bench(const struct flat_report *rep)
{
	baseline = measure(op_unassigned, 2000);
	report("trap", baseline);
	report("syscall_int80", measure(op_int80, 2000));
	if (rep->vdso_base)
		report("syscall_sysenter", measure(op_sysenter, 2000));
	self_pid = syscall(NR_getpid);
	if (sigaction_set(SIGUSR1, (void *)on_usr1, 0) == 0)
		report("signal_roundtrip", measure(op_signal, 500));
	report("thread_create_join", measure(op_child, 50));
}
