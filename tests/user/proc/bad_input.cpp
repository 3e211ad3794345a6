// Bad-input rows: each call gets its errno back; the process goes on.
#include "rows.h"

constexpr long INT_MIN_ = -2147483647L - 1;
constexpr long KERNEL_START = (long)0xc0000000;

static int exit_now(void *)
{
	return 0;
}

void rows_bad_input(void)
{
	static unsigned int mask[2], groups[65537];
	static struct k_sigaction act, kill_act;
	static struct k_siginfo info;
	static long ts_bad[2] = { 0, 1000000000 }, ts_zero[2] = { 0, 0 };
	static unsigned long limits[2];
	static struct k_stack small_stack, bad_mode;
	static char stack_mem[4096];
	static unsigned int desc5[4] = { 5, 0, 0xfffff, 0x51 }, desc_code[4] = { ~0u, 0, 0xfffff, 0x55 },
			    desc_16[4] = { ~0u, 0, 0xfffff, 0x50 };
	act.handler = nullptr;
	kill_act.handler = (void *)1;
	info.si_code = 0;
	info.si_signo = SIGUSR1;
	small_stack = { stack_mem, 0, 2047 };
	bad_mode = { stack_mem, 3, sizeof stack_mem };
	limits[0] = 2048;
	limits[1] = 1024;

	long self = syscall(NR_getpid);
	struct bad_row { const char *name; long nr, a, b, c, d; long expect; };
	const bad_row rows[] = {
		{ "wait4 WEXITED", NR_wait4, -1, 0, WEXITED, 0, -E_INVAL },
		{ "wait4 WNOWAIT", NR_wait4, -1, 0, WNOWAIT, 0, -E_INVAL },
		{ "wait4 INT_MIN", NR_wait4, INT_MIN_, 0, 0, 0, -E_SRCH },
		{ "waitid P_PID 0", NR_waitid, P_PID, 0, (long)&info, WEXITED, -E_INVAL },
		{ "waitid no state", NR_waitid, P_ALL, 0, (long)&info, WNOHANG, -E_INVAL },
		{ "kill 65", NR_kill, self, 65, 0, 0, -E_INVAL },
		{ "kill INT_MIN", NR_kill, INT_MIN_, 0, 0, 0, -E_SRCH },
		{ "tkill 0", NR_tkill, 0, SIGUSR1, 0, 0, -E_INVAL },
		{ "tgkill 0", NR_tgkill, 0, 0, SIGUSR1, 0, -E_INVAL },
		{ "rt_sigqueueinfo SI_USER to 1", NR_rt_sigqueueinfo, 1, SIGUSR1, (long)&info, 0, -E_PERM },
		{ "rt_sigaction size 4", NR_rt_sigaction, SIGUSR1, (long)&act, 0, 4, -E_INVAL },
		{ "rt_sigaction SIGKILL", NR_rt_sigaction, SIGKILL, (long)&kill_act, 0, 8, -E_INVAL },
		{ "rt_sigaction SIGSTOP", NR_rt_sigaction, SIGSTOP, (long)&kill_act, 0, 8, -E_INVAL },
		{ "rt_sigaction SIGKILL read", NR_rt_sigaction, SIGKILL, 0, (long)&act, 8, 0 },
		{ "rt_sigprocmask how 3", NR_rt_sigprocmask, 3, (long)mask, 0, 8, -E_INVAL },
		{ "rt_sigpending size 9", NR_rt_sigpending, (long)mask, 9, 0, 0, -E_INVAL },
		{ "sigaltstack 2047", NR_sigaltstack, (long)&small_stack, 0, 0, 0, -E_NOMEM },
		{ "sigaltstack mode 3", NR_sigaltstack, (long)&bad_mode, 0, 0, 0, -E_INVAL },
		{ "rt_sigtimedwait 1e9 ns", NR_rt_sigtimedwait, (long)mask, (long)&info, (long)ts_bad, 8, -E_INVAL },
		{ "rt_sigtimedwait zero", NR_rt_sigtimedwait, (long)mask, (long)&info, (long)ts_zero, 8, -E_AGAIN },
		{ "rt_sigpending kernel address", NR_rt_sigpending, KERNEL_START, 8, 0, 0, -E_FAULT },
		{ "newuname kernel address", NR_newuname, KERNEL_START, 0, 0, 0, -E_FAULT },
		{ "rt_sigaction unmapped", NR_rt_sigaction, SIGUSR1, 0x1000, 0, 8, -E_FAULT },
		{ "setgroups 65537", NR_setgroups, 65537, (long)groups, 0, 0, -E_INVAL },
		{ "setpgid negative", NR_setpgid, 0, -1, 0, 0, -E_INVAL },
		{ "getrlimit 16", NR_getrlimit, 16, (long)limits, 0, 0, -E_INVAL },
		{ "setrlimit soft > hard", NR_setrlimit, 7, (long)limits, 0, 0, -E_INVAL },
		{ "getrusage 2", NR_getrusage, 2, (long)groups, 0, 0, -E_INVAL },
		{ "set_thread_area entry 5", NR_set_thread_area, (long)desc5, 0, 0, 0, -E_INVAL },
		{ "set_thread_area code", NR_set_thread_area, (long)desc_code, 0, 0, 0, -E_INVAL },
		{ "set_thread_area 16-bit", NR_set_thread_area, (long)desc_16, 0, 0, 0, -E_INVAL },
		{ "arch_prctl unknown", NR_arch_prctl, 0x9999, 0, 0, 0, -E_INVAL },
		{ "arch_prctl 0x1012", NR_arch_prctl, 0x1012, 0, 0, 0, -E_NODEV },
	};
	int bad = 0;
	for (const bad_row &row : rows) {
		long r = syscall(row.nr, row.a, row.b, row.c, row.d);
		if (r != row.expect) {
			not_ok("user/bad-input", "%s: %ld, expected %ld", row.name, r, row.expect);
			bad++;
		}
	}
	if (!bad)
		ok("user/bad-input");

	// A status address the kernel cannot write: the child is reaped all the same.
	long pid = child_start(exit_now, nullptr);
	sleep_ms(20);
	long r = syscall(NR_wait4, pid, KERNEL_START, 0, 0);
	long again = wait_child(-1, nullptr, WNOHANG);
	CHECK("user/bad-wait4-status-address", r == -E_FAULT && again == -E_CHILD);
	pid = child_start(exit_now, nullptr);
	sleep_ms(20);
	r = syscall(NR_waitid, P_PID, pid, KERNEL_START - 64, WEXITED, 0);
	long reaped = wait_child(pid, nullptr, WNOHANG);
	CHECK("user/bad-waitid-info-address", r == -E_FAULT && (reaped == -E_CHILD || reaped == pid));

	// set_thread_area(-1) with all three entries in use.
	unsigned int d[3][4];
	for (int i = 0; i < 3; i++) {
		d[i][0] = 6 + i;
		d[i][1] = 0;
		d[i][2] = 0xfffff;
		d[i][3] = 0x51;
		syscall(NR_set_thread_area, (long)d[i]);
	}
	unsigned int any[4] = { ~0u, 0, 0xfffff, 0x51 };
	CHECK("user/bad-set-thread-area-full", syscall(NR_set_thread_area, (long)any) == -E_SRCH);
	for (int i = 0; i < 3; i++) {
		unsigned int empty[4] = { (unsigned int)(6 + i), 0, 0, 0x28 };
		syscall(NR_set_thread_area, (long)empty);
	}
}
