// Signal rows: siginfo contents, blocking and pending sets, RT queueing, handler flags, frames
// and their registers, the trap signals, FPU state across a handler, interrupted and restarted
// calls, stop and continue.
#include "rows.h"

extern "C" {
void probe_ud2(void), probe_ud2_at(void), probe_int3(void), probe_div0(void), probe_null_read(void);
void capture_handler(int);
void sigreturn_across_limit(void);
volatile unsigned long fault_resume;
volatile unsigned long cap_esp, cap_edx, cap_ecx, cap_arg2, cap_arg3;
}

static volatile int got_signo, got_code, got_pid, got_uid, handler_runs, depth, max_depth;
static volatile int rt_values[4], rt_count;
static volatile unsigned long got_addr, got_eip;

static void info_handler(int sig, struct k_siginfo *info, void *)
{
	got_signo = sig;
	got_code = info->si_code;
	got_pid = info->kill.pid;
	got_uid = info->kill.uid;
	handler_runs = handler_runs + 1;
}

static void rt_value_handler(int, struct k_siginfo *info, void *)
{
	if (rt_count < 4)
		rt_values[rt_count] = info->pad[2];
	rt_count = rt_count + 1;
}

static void nodefer_handler(int sig)
{
	depth = depth + 1;
	if (depth > max_depth)
		max_depth = depth;
	if (depth == 1)
		syscall(NR_kill, syscall(NR_getpid), sig);
	depth = depth - 1;
}

static void fault_handler(int sig, struct k_siginfo *info, void *ctx)
{
	struct k_ucontext *uc = (struct k_ucontext *)ctx;
	got_signo = sig;
	got_code = info->si_code;
	got_addr = (unsigned long)info->addr;
	got_eip = uc->mc[MC_EIP];
	uc->mc[MC_EIP] = fault_resume;
}

static void eax_edit_handler(int, struct k_siginfo *, void *ctx)
{
	((struct k_ucontext *)ctx)->mc[MC_EAX] = 0x1234;
}

static void count_handler(int)
{
	handler_runs = handler_runs + 1;
}

static long self_kill(int sig)
{
	return syscall(NR_kill, syscall(NR_getpid), sig);
}

static void row_siginfo(void)
{
	long pid = syscall(NR_getpid);
	sigaction_set(SIGUSR1, (void *)info_handler, SA_SIGINFO);
	got_signo = 0;
	self_kill(SIGUSR1);
	if (got_signo == SIGUSR1 && got_code == 0 && got_pid == pid && got_uid == 0)
		ok("user/sig-kill-siginfo");
	else
		not_ok("user/sig-kill-siginfo", "signal %d code %d pid %d uid %d", got_signo, got_code,
		       got_pid, got_uid);
	got_signo = 0;
	syscall(NR_tgkill, pid, syscall(NR_gettid), SIGUSR1);
	CHECK("user/sig-tgkill", got_signo == SIGUSR1 && got_code == -6);

	// Blocked: pending, then delivered by the unblocking call before it returns.
	handler_runs = 0;
	sigmask_set(SIG_BLOCK, sigbit(SIGUSR1));
	self_kill(SIGUSR1);
	unsigned int pending[2] = {};
	syscall(NR_rt_sigpending, (long)pending, 8);
	int before = handler_runs;
	sigmask_set(SIG_UNBLOCK, sigbit(SIGUSR1));
	int after = handler_runs;
	if ((pending[0] & sigbit(SIGUSR1)) && before == 0 && after == 1)
		ok("user/sig-blocked-pending");
	else
		not_ok("user/sig-blocked-pending", "pending 0x%x, runs %d then %d", pending[0], before, after);
}

static void row_rt_twice(void)
{
	int sig = SIGRTMIN + 1;
	sigaction_set(sig, (void *)rt_value_handler, SA_SIGINFO);
	sigmask_set(SIG_BLOCK, sigbit(sig));
	long pid = syscall(NR_getpid);
	for (int v = 1; v <= 2; v++) {
		struct k_siginfo info = {};
		info.si_signo = sig;
		info.si_code = -1;      // SI_QUEUE
		info.pad[0] = (int)pid;
		info.pad[2] = v;
		syscall(NR_rt_sigqueueinfo, pid, sig, (long)&info);
	}
	rt_count = 0;
	sigmask_set(SIG_UNBLOCK, sigbit(sig));
	if (rt_count == 2 && rt_values[0] == 1 && rt_values[1] == 2)
		ok("user/sig-rt-twice");
	else
		not_ok("user/sig-rt-twice", "%d runs, values %d %d", rt_count, rt_values[0], rt_values[1]);
}

static int resethand_child(void *)
{
	sigaction_set(SIGUSR2, (void *)count_handler, SA_RESETHAND);
	self_kill(SIGUSR2);
	self_kill(SIGUSR2);
	return 100;
}

static void row_handler_flags(void)
{
	int status = -1;
	long pid = child_start(resethand_child, nullptr);
	wait_child(pid, &status);
	CHECK("user/sig-resethand", status == SIGUSR2);

	sigaction_set(SIGUSR1, (void *)nodefer_handler, SA_NODEFER);
	max_depth = 0;
	self_kill(SIGUSR1);
	CHECK("user/sig-nodefer", max_depth == 2);

	sigaction_set(SIGUSR1, (void *)eax_edit_handler, SA_SIGINFO);
	long r = self_kill(SIGUSR1);
	CHECK("user/sig-eax-edit", r == 0x1234);

	// The flag the kernel does not support reads back cleared.
	sigaction_set(SIGUSR1, (void *)count_handler, SA_UNSUPPORTED);
	struct k_sigaction old = {};
	syscall(NR_rt_sigaction, SIGUSR1, 0, (long)&old, 8);
	CHECK("user/sig-flag-0x400", !(old.flags & SA_UNSUPPORTED) && old.handler == (void *)count_handler);
}

static void row_frames(void)
{
	// The classic frame returns through its own code: no restorer.
	sigaction_set(SIGUSR1, (void *)capture_handler, 0, 0, false);
	cap_esp = 0;
	cap_edx = 0x5a5a5a5a;
	cap_ecx = 0x5a5a5a5a;
	self_kill(SIGUSR1);
	if (cap_esp % 16 == 12 && cap_edx == 0 && cap_ecx == 0)
		ok("user/sig-frame-classic");
	else
		not_ok("user/sig-frame-classic", "ESP 0x%lx, EDX 0x%lx, ECX 0x%lx", cap_esp, cap_edx, cap_ecx);

	sigaction_set(SIGUSR1, (void *)capture_handler, SA_SIGINFO);
	cap_esp = 0;
	self_kill(SIGUSR1);
	if (cap_esp % 16 == 12 && cap_edx == cap_arg2 && cap_ecx == cap_arg3 && cap_edx && cap_ecx)
		ok("user/sig-frame-rt");
	else
		not_ok("user/sig-frame-rt", "ESP 0x%lx, EDX 0x%lx (info 0x%lx), ECX 0x%lx (context 0x%lx)",
		       cap_esp, cap_edx, cap_arg2, cap_ecx, cap_arg3);

	// Without SA_RESTORER and without a vDSO the rt frame returns through its own code.
	sigaction_set(SIGUSR1, (void *)count_handler, SA_SIGINFO, 0, false);
	handler_runs = 0;
	long r = self_kill(SIGUSR1);
	CHECK("user/sig-rt-no-restorer", r == 0 && handler_runs == 1);
}

static char sig_alt_stack[8192] __attribute__((aligned(16)));
static volatile unsigned long onstack_local;
static volatile long onstack_change;

static void onstack_handler(int)
{
	int local;
	onstack_local = (unsigned long)&local;
	struct k_stack ss = { sig_alt_stack, 0, sizeof sig_alt_stack };
	onstack_change = syscall(NR_sigaltstack, (long)&ss, 0);
}

static void row_altstack(void)
{
	struct k_stack ss = { sig_alt_stack, 0, sizeof sig_alt_stack }, off = { nullptr, 2, 0 };
	syscall(NR_sigaltstack, (long)&ss, 0);
	sigaction_set(SIGUSR1, (void *)onstack_handler, SA_ONSTACK);
	self_kill(SIGUSR1);
	syscall(NR_sigaltstack, (long)&off, 0);
	unsigned long base = (unsigned long)sig_alt_stack;
	CHECK("user/sig-onstack", onstack_local >= base && onstack_local < base + sizeof sig_alt_stack);
	CHECK("user/bad-sigaltstack-change-on-it", onstack_change == -E_PERM);
}

static const int trap_signals[] = { SIGILL, SIGTRAP, SIGFPE, SIGSEGV };

static void row_traps(void)
{
	for (int sig : trap_signals)
		sigaction_set(sig, (void *)fault_handler, SA_SIGINFO);
	struct trap_row { const char *name; void (*probe)(void); int sig, code; bool check_addr;
			  unsigned long addr; };
	const trap_row rows[] = {
		{ "user/sig-ud2", probe_ud2, SIGILL, 2, true, (unsigned long)probe_ud2_at },
		{ "user/sig-int3", probe_int3, SIGTRAP, 0x80, false, 0 },
		{ "user/sig-div0", probe_div0, SIGFPE, 1, false, 0 },
		{ "user/sig-null-read", probe_null_read, SIGSEGV, 1, true, 0 },
	};
	for (const trap_row &row : rows) {
		got_signo = 0;
		got_code = -1;
		row.probe();
		if (got_signo == row.sig && got_code == row.code && (!row.check_addr || got_addr == row.addr))
			ok(row.name);
		else
			not_ok(row.name, "signal %d code %d address 0x%lx EIP 0x%lx", got_signo, got_code,
			       got_addr, got_eip);
	}
	for (int sig : trap_signals)
		sigaction_set(sig, nullptr, 0);
}

static int null_read_child(void *)
{
	probe_null_read();
	return 100;
}

static void row_fatal_segv(void)
{
	int status = -1;
	long pid = child_start(null_read_child, nullptr);
	wait_child(pid, &status);
	CHECK("user/sig-segv-unhandled", status == SIGSEGV);
}

static void fpu_clobber_handler(int)
{
	double z = 0.0;
	__asm__ __volatile__("fldl %0\n\tfldl %0\n\tpxor %%xmm0, %%xmm0" : : "m"(z));
}

static void row_fpu(void)
{
	double x = 1.5, seen = 0;
	unsigned int pattern[4] = { 0x01234567, 0x89abcdef, 0xdeadbeef, 0x0badf00d }, back[4] = {};
	sigaction_set(SIGUSR1, (void *)fpu_clobber_handler, 0);
	long pid = syscall(NR_getpid);
	__asm__ __volatile__("fninit\n\t"
			     "fldl %2\n\t"
			     "movdqu %3, %%xmm0\n\t"
			     "movl $37, %%eax\n\t"
			     "int $0x80\n\t"
			     "fstpl %0\n\t"
			     "movdqu %%xmm0, %1"
			     : "=m"(seen), "=m"(back)
			     : "m"(x), "m"(pattern), "b"(pid), "c"(SIGUSR1)
			     : "eax", "memory");
	bool same = back[0] == pattern[0] && back[1] == pattern[1] && back[2] == pattern[2] &&
		    back[3] == pattern[3];
	CHECK("user/sig-fpu-survives", seen == 1.5 && same);
}

// Signals the parent, then stays a while: a child that ended at once could be reaped by the
// interrupted wait before the signal is seen.
// x87 and XMM values held across sleeps while another process holds its own.
static int fpu_hold(void *arg)
{
	unsigned int seed = (unsigned int)(unsigned long)arg;
	unsigned int pattern[4] = { seed, seed + 1, seed + 2, seed + 3 }, back[4] = {};
	double x = (double)seed, seen = 0;
	__asm__ __volatile__("fninit\n\tfldl %0\n\tmovdqu %1, %%xmm1" : : "m"(x), "m"(pattern));
	for (int i = 0; i < 5; i++)
		sleep_ms(10);
	__asm__ __volatile__("fstpl %0\n\tmovdqu %%xmm1, %1" : "=m"(seen), "=m"(back) : : "memory");
	for (int i = 0; i < 4; i++)
		if (back[i] != pattern[i])
			return 1;
	return seen == x ? 0 : 2;
}

static void row_fpu_two_processes(void)
{
	long pid = child_start(fpu_hold, (void *)0x1000);
	int mine = fpu_hold((void *)0x7000);
	int status = -1;
	wait_child(pid, &status);
	if (mine == 0 && status == 0)
		ok("user/sig-fpu-two-processes");
	else
		not_ok("user/sig-fpu-two-processes", "parent %d, child status 0x%x", mine, status);
}

// A forked child starts from its parent's FPU registers: an x87 control word and an XMM value
// set just before the clone are there in the child.
static const unsigned int fpu_inherit_pattern[4] = { 0x600dcafe, 0x13572468, 0xfeedface, 0x2468ace0 };

static int fpu_inherit_child(void *)
{
	unsigned short cw = 0;
	unsigned int back[4] = {};
	__asm__ __volatile__("fnstcw %0\n\tmovdqu %%xmm2, %1" : "=m"(cw), "=m"(back) : : "memory");
	for (int i = 0; i < 4; i++)
		if (back[i] != fpu_inherit_pattern[i])
			return 1;
	return cw == 0x027f ? 0 : 2;
}

static void row_fpu_inherit(void)
{
	unsigned short cw = 0x027f, init_cw = 0x037f;
	__asm__ __volatile__("fldcw %0\n\tmovdqu %1, %%xmm2" : : "m"(cw), "m"(fpu_inherit_pattern));
	long pid = child_start(fpu_inherit_child, nullptr);
	__asm__ __volatile__("fldcw %0" : : "m"(init_cw));
	int status = -1;
	wait_child(pid, &status);
	if (pid > 0 && status == 0)
		ok("user/sig-fpu-fork-inherits");
	else
		not_ok("user/sig-fpu-fork-inherits", "child %ld, status 0x%x", pid, status);
}

static int kill_parent_later(void *arg)
{
	sleep_ms(50);
	syscall(NR_kill, (long)arg, SIGUSR1);
	sleep_ms(100);
	return 0;
}

static void row_suspend_pause(void)
{
	sigaction_set(SIGUSR1, (void *)count_handler, 0);
	unsigned long long old;
	sigmask_set(SIG_BLOCK, sigbit(SIGUSR1), &old);
	handler_runs = 0;
	self_kill(SIGUSR1);
	unsigned int during[2] = { 0, 0 };
	long r = syscall(NR_rt_sigsuspend, (long)during, 8);
	unsigned long long now;
	sigmask_set(SIG_BLOCK, 0, &now);
	CHECK("user/sig-sigsuspend", r == -E_INTR && handler_runs == 1 && (now & sigbit(SIGUSR1)));
	sigmask_set(SIG_SETMASK, old);

	handler_runs = 0;
	long pid = child_start(kill_parent_later, (void *)syscall(NR_getpid));
	r = syscall(NR_pause);
	int status;
	wait_child(pid, &status);
	CHECK("user/sig-pause", r == -E_INTR && handler_runs == 1);
}

static void row_restarts(void)
{
	for (int restart = 0; restart < 2; restart++) {
		sigaction_set(SIGUSR1, (void *)count_handler, restart ? SA_RESTART : 0);
		handler_runs = 0;
		long sender = child_start(kill_parent_later, (void *)syscall(NR_getpid));
		int status = -1;
		long r = wait_child(sender, &status);
		const char *name = restart ? "user/sig-wait4-restart" : "user/sig-wait4-eintr";
		if (restart ? (r == sender && status == 0 && handler_runs == 1)
			    : (r == -E_INTR && handler_runs == 1))
			ok(name);
		else
			not_ok(name, "wait4 %ld, status 0x%x, handler runs %d", r, status, handler_runs);
		if (r != sender)
			wait_child(sender, &status);
	}

	sigaction_set(SIGUSR1, (void *)count_handler, 0);
	long sender = child_start(kill_parent_later, (void *)syscall(NR_getpid));
	long req[2] = { 2, 0 }, rem[2] = { -1, -1 };
	long r = syscall(NR_nanosleep, (long)req, (long)rem);
	int status;
	wait_child(sender, &status);
	if (r == -E_INTR && rem[0] >= 0 && rem[0] <= 2 && (rem[0] < 2 || rem[1] == 0) && (rem[0] || rem[1]))
		ok("user/sig-nanosleep-eintr");
	else
		not_ok("user/sig-nanosleep-eintr", "nanosleep %ld, rest %ld s %ld ns", r, rem[0], rem[1]);
}

static int setsid_then_pause(void *)
{
	syscall(NR_setsid);
	for (;;)
		syscall(NR_pause);
}

static void row_stop_continue(void)
{
	long pid = child_start(setsid_then_pause, nullptr);
	sleep_ms(20);
	int status = -1, cont = -1, tstp = -1;
	syscall(NR_kill, pid, SIGTSTP);
	sleep_ms(20);
	long r0 = wait_child(pid, &tstp, WUNTRACED | WNOHANG);
	syscall(NR_kill, pid, SIGSTOP);
	long r1 = wait_child(pid, &status, WUNTRACED);
	syscall(NR_kill, pid, SIGCONT);
	long r2 = wait_child(pid, &cont, WCONTINUED);
	syscall(NR_kill, pid, SIGKILL);
	int end;
	wait_child(pid, &end);
	if (r1 == pid && status == 0x137f && r2 == pid && cont == 0xffff)
		ok("user/sig-stop-continue");
	else
		not_ok("user/sig-stop-continue", "stop: %ld 0x%x, continue: %ld 0x%x", r1, status, r2, cont);
	CHECK("user/sig-tstp-orphaned-discarded", r0 == 0);
}

static void row_ssetmask(void)
{
	sigmask_set(SIG_BLOCK, sigbit(SIGRTMIN + 1));
	syscall(NR_ssetmask, 0);
	unsigned int now[2] = { 1, 1 };
	unsigned int none[2] = { 0, 0 };
	syscall(NR_rt_sigprocmask, SIG_BLOCK, (long)none, (long)now, 8);
	CHECK("user/sig-ssetmask", now[0] == 0 && now[1] == 0);
}

// A stopped and continued nanosleep goes on through restart_syscall and sleeps the whole time.
static long long now_us(void)
{
	long tv[2] = {};
	syscall(NR_gettimeofday, (long)tv, 0);
	return (long long)tv[0] * 1000000 + tv[1];
}

static int sleep_300ms(void *)
{
	long long before = now_us();
	long req[2] = { 0, 300000000 };
	long r = syscall(NR_nanosleep, (long)req, 0);
	long long slept = now_us() - before;
	if (r != 0)
		return 1;
	return slept >= 300000 ? 0 : 10 + (int)(slept / 10000);
}

static char stop_thread_stacks[2][8192] __attribute__((aligned(16)));

static int sleep_long(void *)
{
	for (int i = 0; i < 300; i++)
		sleep_ms(10);
	return 0;
}

// Two more threads in the group; the first sleeps too.
static int three_threads(void *)
{
	unsigned long flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
	for (auto &stack : stop_thread_stacks)
		clone_run(flags, stack + sizeof stack, nullptr, nullptr, nullptr, sleep_long, nullptr);
	return sleep_long(nullptr);
}

// wait4 with WNOHANG every 10 ms for up to ms: a state change that never comes is reported
// by the row instead of hanging the program.
static long wait_child_within(long pid, int *status, int options, int ms)
{
	for (int waited = 0;; waited += 10) {
		long r = wait_child(pid, status, options | WNOHANG);
		if (r != 0 || waited >= ms)
			return r;
		sleep_ms(10);
	}
}

static void row_stop_restart(void)
{
	long pid = child_start(sleep_300ms, nullptr);
	sleep_ms(50);
	int stopped = -1, end = -1;
	syscall(NR_kill, pid, SIGSTOP);
	long r1 = wait_child(pid, &stopped, WUNTRACED);
	syscall(NR_kill, pid, SIGCONT);
	long r2 = wait_child(pid, &end);
	if (r1 == pid && stopped == 0x137f && r2 == pid && end == 0)
		ok("user/sig-nanosleep-stop-restart");
	else
		not_ok("user/sig-nanosleep-stop-restart", "stop %ld 0x%x, end %ld 0x%x", r1, stopped, r2, end);

	pid = child_start(three_threads, nullptr);
	sleep_ms(50);
	int st = -1, ct = -1, more = -1;
	syscall(NR_kill, pid, SIGSTOP);
	long s1 = wait_child_within(pid, &st, WUNTRACED, 2000);
	long s2 = wait_child(pid, &more, WUNTRACED | WNOHANG);
	syscall(NR_kill, pid, SIGCONT);
	long c1 = wait_child_within(pid, &ct, WCONTINUED, 2000);
	long c2 = wait_child(pid, &more, WCONTINUED | WNOHANG);
	syscall(NR_kill, pid, SIGKILL);
	wait_child(pid, &end);
	if (s1 == pid && st == 0x137f && s2 == 0 && c1 == pid && ct == 0xffff && c2 == 0)
		ok("user/sig-three-threads-stop-once");
	else
		not_ok("user/sig-three-threads-stop-once", "stop %ld 0x%x then %ld, continue %ld 0x%x then %ld",
		       s1, st, s2, c1, ct, c2);
}

static void forge_kernel_cs(int, struct k_siginfo *, void *ctx)
{
	struct k_ucontext *uc = (struct k_ucontext *)ctx;
	uc->mc[MC_CS] = 0x60;
	uc->mc[MC_SS] = 0x68;
}

static int forged_context_child(void *)
{
	sigaction_set(SIGUSR1, (void *)forge_kernel_cs, SA_SIGINFO);
	self_kill(SIGUSR1);
	return 100;
}

static int sigreturn_limit_child(void *)
{
	sigreturn_across_limit();
	return 100;
}

static void row_bad_sigreturn(void)
{
	int across = -1, forged = -1;
	long pid = child_start(sigreturn_limit_child, nullptr);
	wait_child(pid, &across);
	pid = child_start(forged_context_child, nullptr);
	wait_child(pid, &forged);
	CHECK("user/bad-sigreturn-across-limit", across == SIGSEGV);
	// The selectors come back with privilege 3: the kernel's code selector then cannot be
	// loaded, and the failed return to user mode ends the task (the iret exception, SIGILL).
	if (forged == SIGILL)
		ok("user/bad-sigreturn-kernel-selectors");
	else
		not_ok("user/bad-sigreturn-kernel-selectors", "status 0x%x", forged);
}

// Through the vDSO's SYSENTER entry: a wait interrupted by an SA_RESTART handler restarts
// 2 bytes back, at the vDSO's int $0x80.
static void row_sysenter_restart(void)
{
	sigaction_set(SIGUSR1, (void *)count_handler, SA_RESTART);
	handler_runs = 0;
	long sender = child_start(kill_parent_later, (void *)syscall(NR_getpid));
	int status = -1;
	long r = sysenter(NR_wait4, sender, (long)&status, 0, 0);
	if (r == sender && status == 0 && handler_runs == 1)
		ok("user/entry-sysenter-restart");
	else
		not_ok("user/entry-sysenter-restart", "wait4 %ld, status 0x%x, handler runs %d", r, status,
		       handler_runs);
	if (r != sender)
		wait_child(sender, &status);
	sigaction_set(SIGUSR1, nullptr, 0);
}

void rows_signal(const struct flat_report *rep)
{
	if (rep->start != 0) {
		row_sysenter_restart();
		return;
	}
	row_siginfo();
	row_rt_twice();
	row_handler_flags();
	row_frames();
	row_altstack();
	row_traps();
	row_fatal_segv();
	row_fpu();
	row_fpu_two_processes();
	row_fpu_inherit();
	row_suspend_pause();
	row_restarts();
	row_stop_continue();
	row_ssetmask();
	row_stop_restart();
	row_bad_sigreturn();
	sigaction_set(SIGUSR1, nullptr, 0);
}
