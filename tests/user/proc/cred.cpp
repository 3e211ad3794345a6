// Credential rows, each run in a child so that identity changes end with it: capability
// headers and sets, id calls that change nothing, 16-bit views, and what a non-root user loses.
#include "rows.h"

struct cap_header { unsigned int version; int pid; };
struct cap_data { unsigned int effective, permitted, inheritable; };
constexpr unsigned int CAP_V1 = 0x19980330, CAP_V3 = 0x20080522;

// Each child returns 0, or the number of its first failed step.
static int root_steps(void *)
{
	struct cap_header h = { 0, 0 };
	if (syscall(NR_capget, (long)&h, 0) != 0 || h.version != CAP_V3)
		return 1;
	struct cap_data d[3] = {};
	d[1].effective = 0xa5a5a5a5;
	h = { CAP_V1, 0 };
	if (syscall(NR_capget, (long)&h, (long)d) != 0 || d[0].effective == 0 || d[1].effective != 0xa5a5a5a5)
		return 2;
	h = { CAP_V3, 0 };
	syscall(NR_capget, (long)&h, (long)d);
	d[1].effective = d[1].permitted = d[1].inheritable = 0xffffffff;
	d[1].inheritable = 0;
	d[0].inheritable = 0;
	long r = syscall(NR_capset, (long)&h, (long)d);
	struct cap_data e[2] = {};
	syscall(NR_capget, (long)&h, (long)e);
	if (r != 0 || e[1].effective != 0x1ff)
		return 3;
	h = { CAP_V3, 1 };
	if (syscall(NR_capset, (long)&h, (long)d) != -E_PERM)
		return 4;
	if (syscall(NR_setreuid, -1, -1) != 0 || syscall(NR_setresuid, 0, 0, 0) != 0)
		return 5;
	if (syscall(NR_setfsuid, -1) != 0)
		return 6;
	if (syscall(NR_getgroups, 0, 0) < 0)
		return 7;
	if (syscall(NR_setreuid16, 0xffff, 0xffff) != 0 || syscall(NR_getuid) != 0)
		return 8;
	if (syscall(NR_setresuid, 70000, 70000, 70000) != 0 || syscall(NR_getuid16) != 65534)
		return 9;
	return 0;
}

static int user_steps(void *arg)
{
	long root_pid = (long)arg;
	if (syscall(NR_setresuid, 1000, 1000, 1000) != 0)
		return 1;
	if (syscall(NR_setuid, 0) != -E_PERM)
		return 2;
	struct cap_header h = { CAP_V3, 0 };
	struct cap_data d[2] = { { 1, 1, 1 }, { 1, 1, 1 } };
	if (syscall(NR_capget, (long)&h, (long)d) != 0 || d[0].effective || d[0].permitted || d[1].effective)
		return 3;
	if (syscall(NR_kill, root_pid, 0) != -E_PERM)
		return 4;
	if (syscall(NR_kill, root_pid, SIGCONT) != 0)
		return 5;
	if (syscall(NR_setpriority, 0, 0, -1) != -E_ACCES)
		return 6;
	unsigned long lim[2] = { 1024, 8192 };
	if (syscall(NR_setrlimit, 7, (long)lim) != -E_PERM)
		return 7;
	if (syscall(NR_sethostname, (long)"x", 1) != -E_PERM)
		return 8;
	return 0;
}

void rows_cred(void)
{
	int status = -1;
	long pid = child_start(root_steps, nullptr);
	wait_child(pid, &status);
	if (status == 0)
		ok("user/cred-root");
	else
		not_ok("user/cred-root", "step %d failed (status 0x%x)", status >> 8, status);
	status = -1;
	pid = child_start(user_steps, (void *)syscall(NR_getpid));
	wait_child(pid, &status);
	if (status == 0)
		ok("user/cred-user-1000");
	else
		not_ok("user/cred-user-1000", "step %d failed (status 0x%x)", status >> 8, status);
}
