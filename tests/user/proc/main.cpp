// The process rows as one flat program: started twice by the kernel's user-tier launcher, plain
// and then with a stand-in vDSO page; lines go to the report page.
#include "rows.h"

extern "C" {
volatile long probe_result;
volatile unsigned long resume_esp;
volatile int vfork_child_ran;
}

static void report_append(const char *text, size_t len)
{
	struct flat_report *rep = (struct flat_report *)FLAT_REPORT_BASE;
	unsigned int at = __atomic_fetch_add(&rep->used, (unsigned int)len, __ATOMIC_SEQ_CST);
	if (at + len > FLAT_REPORT_TEXT)
		return;
	char *dst = (char *)(rep + 1) + at;
	for (size_t i = 0; i < len; i++)
		dst[i] = text[i];
}

long sigaction_set(int sig, void *handler, unsigned long flags, unsigned long long mask,
		   bool restorer)
{
	struct k_sigaction act = {};
	act.handler = handler;
	act.flags = flags | (restorer ? SA_RESTORER : 0);
	// SA_SIGINFO handlers get the rt frame, the others the classic one.
	if (restorer)
		act.restorer = (flags & SA_SIGINFO) ? rt_restorer : classic_restorer;
	act.mask[0] = (unsigned int)mask;
	act.mask[1] = (unsigned int)(mask >> 32);
	return syscall(NR_rt_sigaction, sig, (long)&act, 0, 8);
}

long sigmask_set(int how, unsigned long long set, unsigned long long *old)
{
	unsigned long long o = 0;
	long r = syscall(NR_rt_sigprocmask, how, (long)&set, (long)&o, 8);
	if (old)
		*old = o;
	return r;
}

// Child stacks: each child start takes the next one; children of a row end before the row does.
static char child_stacks[8][16384] __attribute__((aligned(16)));
static unsigned int child_stack_next;

long child_start(int (*fn)(void *), void *arg)
{
	char *top = child_stacks[child_stack_next++ % 8] + sizeof child_stacks[0];
	return clone_run(CLONE_VM | SIGCHLD, top, nullptr, nullptr, nullptr, fn, arg);
}

long wait_child(long pid, int *status, int options)
{
	return syscall(NR_wait4, pid, (long)status, options, 0);
}

void sleep_ms(long ms)
{
	long ts[2] = { ms / 1000, (ms % 1000) * 1000000 };
	syscall(NR_nanosleep, (long)ts, 0);
}

int main(int, char **, char **)
{
	const struct flat_report *rep = (const struct flat_report *)FLAT_REPORT_BASE;
	print_sink = report_append;
	if (rep->vdso_base)
		vsyscall_entry = (void *)(rep->vdso_base + FLAT_VDSO_ENTRY);
	if (rep->start == 2) {
		rows_bench(rep);
		return 0;
	}
	rows_entry(rep);
	if (rep->start == 0) {
		rows_info();
		rows_process();
		rows_cred();
		rows_tls();
		rows_bad_input();
	}
	rows_signal(rep);
	print("user: start %u done, %d failures\n", rep->start, failures());
	return failures() ? 1 : 0;
}
