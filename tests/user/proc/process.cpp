// Process rows: clone and vfork children, a thread with TLS and tid words, exit_group from a
// thread, the wait calls, and process groups and sessions.
#include "rows.h"

extern "C" long vfork_exit(int code);
extern "C" volatile int vfork_child_ran;

struct user_desc {
	unsigned int entry_number, base_addr, limit, flags;
};
// seg_32bit, limit_in_pages, useable
constexpr unsigned int DESC_DATA_FLAGS = 0x51;
constexpr int THREAD_TLS_ENTRY = 7;

static int exit_with_arg(void *arg)
{
	return (int)(long)arg;
}

static int pause_forever(void *)
{
	for (;;)
		syscall(NR_pause);
}

static void row_clone_exit(void)
{
	long rusage[18];
	long pid = child_start(exit_with_arg, (void *)7);
	int status = -1;
	long r = syscall(NR_wait4, pid, (long)&status, 0, (long)rusage);
	if (pid > 0 && r == pid && status == 0x700)
		ok("user/proc-clone-exit");
	else
		not_ok("user/proc-clone-exit", "clone %ld, wait4 %ld, status 0x%x", pid, r, status);
}

static void row_vfork(void)
{
	vfork_child_ran = 0;
	long pid = vfork_exit(5);
	int ran = vfork_child_ran;
	int status = -1;
	long r = wait_child(pid, &status);
	if (pid > 0 && ran == 1 && r == pid && status == 0x500)
		ok("user/proc-vfork");
	else
		not_ok("user/proc-vfork", "vfork %ld, child ran first %d, wait4 %ld, status 0x%x", pid,
		       ran, r, status);
}

static volatile unsigned int thread_tls_seen;
static volatile long thread_getpid;
static unsigned int thread_tls_block[4] = { 0x7151c0de };
static char thread_stack[16384] __attribute__((aligned(16)));

static int thread_body(void *)
{
	unsigned int v;
	unsigned short sel = THREAD_TLS_ENTRY * 8 + 3;
	__asm__ __volatile__("movw %1, %%gs\n\tmovl %%gs:0, %0" : "=r"(v) : "r"(sel));
	thread_tls_seen = v;
	thread_getpid = syscall(NR_getpid);
	return 0;
}

static void row_thread(void)
{
	struct user_desc desc = { THREAD_TLS_ENTRY, (unsigned int)thread_tls_block, 0xfffff,
				  DESC_DATA_FLAGS };
	volatile int parent_tid = 0, child_tid = 0x7777;
	unsigned long flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
			      CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
	long tid = clone_run(flags, thread_stack + sizeof thread_stack, (int *)&parent_tid, &desc,
			     (int *)&child_tid, thread_body, nullptr);
	for (int i = 0; i < 200 && child_tid != 0; i++)
		sleep_ms(10);
	if (tid > 0 && parent_tid == tid && child_tid == 0 && thread_tls_seen == 0x7151c0de &&
	    thread_getpid == syscall(NR_getpid))
		ok("user/proc-thread");
	else
		not_ok("user/proc-thread", "clone %ld, parent tid %d, child tid word %d, TLS 0x%x, getpid %ld",
		       tid, parent_tid, child_tid, thread_tls_seen, (long)thread_getpid);
}

static char group_thread_stack[16384] __attribute__((aligned(16)));

static int exit_group_nine(void *)
{
	syscall(NR_exit_group, 9);
	return 1;
}

// The group's first thread waits for the group exit; 99 if it never comes, 100 + errno when
// the thread could not be made.
static int start_group_exit_thread(void *)
{
	unsigned long flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD;
	long r = clone_run(flags, group_thread_stack + sizeof group_thread_stack, nullptr, nullptr,
			   nullptr, exit_group_nine, nullptr);
	if (r < 0)
		return 100 - (int)r;
	for (int i = 0; i < 500; i++)
		sleep_ms(10);
	return 99;
}

static void row_exit_group(void)
{
	long pid = child_start(start_group_exit_thread, nullptr);
	int status = -1;
	long r = wait_child(pid, &status);
	if (r == pid && status == 0x900)
		ok("user/proc-exit-group-thread");
	else
		not_ok("user/proc-exit-group-thread", "child %ld, wait4 %ld, status 0x%x", pid, r, status);
}

static void row_waits(void)
{
	int status;
	long r = wait_child(-1, &status, WNOHANG);
	CHECK("user/proc-wait4-echild", r == -E_CHILD);

	long pid = child_start(exit_with_arg, (void *)3);
	struct k_siginfo info = {};
	long w = syscall(NR_waitid, P_PID, pid, (long)&info, WEXITED | WNOWAIT, 0);
	status = -1;
	long r2 = wait_child(-1, &status);
	if (w == 0 && info.si_signo == SIGCHLD && info.kill.pid == pid && r2 == pid && status == 0x300)
		ok("user/proc-waitid-wnowait");
	else
		not_ok("user/proc-waitid-wnowait", "waitid %ld (signal %d, pid %d), wait4 %ld status 0x%x of %ld",
		       w, info.si_signo, info.kill.pid, r2, status, pid);

	pid = child_start(pause_forever, nullptr);
	for (unsigned int i = 0; i < sizeof info / 4; i++)
		((int *)&info)[i] = 0x55555555;
	w = syscall(NR_waitid, P_ALL, 0, (long)&info, WEXITED | WNOHANG, 0);
	bool cleared = info.si_signo == 0 && info.kill.pid == 0;
	syscall(NR_kill, pid, SIGKILL);
	status = -1;
	r2 = wait_child(pid, &status);
	if (w == 0 && cleared && r2 == pid && status == SIGKILL)
		ok("user/proc-waitid-wnohang");
	else
		not_ok("user/proc-waitid-wnohang", "waitid %ld (signal %d, pid %d), killed child's status 0x%x",
		       w, info.si_signo, info.kill.pid, status);

	int word;
	long t = syscall(NR_set_tid_address, (long)&word);
	CHECK("user/proc-set-tid-address", t == syscall(NR_gettid));
}

// Children report the first failed step as their exit code.
static int pgrp_steps(void *arg)
{
	long parent_pgid = (long)arg, pid = syscall(NR_getpid);
	if (syscall(NR_getpgid, 0) != parent_pgid)
		return 1;
	if (syscall(NR_setpgid, 0, 0) != 0 || syscall(NR_getpgid, 0) != pid)
		return 2;
	if (syscall(NR_setsid) != -E_PERM)
		return 3;
	return 0;
}

static int session_steps(void *)
{
	long pid = syscall(NR_getpid);
	if (syscall(NR_setsid) != pid || syscall(NR_getsid, 0) != pid || syscall(NR_getpgid, 0) != pid)
		return 1;
	if (syscall(NR_setpgid, 0, 0) != -E_PERM)
		return 2;
	if (syscall(NR_setpgid, 0, -1) != -E_INVAL)
		return 3;
	return 0;
}

static void row_groups(void)
{
	// Started by PID 1, the program is in the boot task's group and session 0.
	long pgid = syscall(NR_getpgid, 0), sid = syscall(NR_getsid, 0);
	int status = -1, status2 = -1;
	long pid = child_start(pgrp_steps, (void *)pgid);
	wait_child(pid, &status);
	pid = child_start(session_steps, nullptr);
	wait_child(pid, &status2);
	if (pgid == 0 && sid == 0 && status == 0 && status2 == 0)
		ok("user/proc-pgrp-session");
	else
		not_ok("user/proc-pgrp-session", "getpgid %ld, getsid %ld, group steps: status 0x%x, session steps: status 0x%x",
		       pgid, sid, status, status2);
}

// A child-TID address the kernel cannot write is ignored: the child runs and ends as usual.
static void row_bad_child_tid(void)
{
	static char stack[8192] __attribute__((aligned(16)));
	constexpr unsigned long CLONE_CHILD_SETTID = 0x01000000;
	long pid = clone_run(CLONE_VM | SIGCHLD | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID,
			     stack + sizeof stack, nullptr, nullptr, (int *)0xbffffffc, exit_with_arg,
			     (void *)6);
	int status = -1;
	long r = wait_child(pid, &status);
	if (pid > 0 && r == pid && status == 0x600)
		ok("user/bad-child-tid-address");
	else
		not_ok("user/bad-child-tid-address", "clone %ld, wait4 %ld, status 0x%x", pid, r, status);
}

void rows_process(void)
{
	row_bad_child_tid();
	row_clone_exit();
	row_vfork();
	row_thread();
	row_exit_group();
	row_waits();
	row_groups();
}
