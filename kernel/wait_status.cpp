// The argument checks of the wait calls and the decoding of exit statuses into the cause and
// status waitid reports: no task state, so the rows are checked on the host too.
#include <zantor/errno.h>
#include <zantor/kernel.h>
#include <zantor/sched/exit.h>
#include <zantor/signal.h>

void wait_result_from_exit(int exit_status, struct wait_result *res)
{
	if ((exit_status & 0x7f) == 0) {
		res->result_cause = CLD_EXITED;
		res->result_status = exit_status >> 8;
	} else {
		res->result_cause = (exit_status & WAIT_STATUS_CORE) ? CLD_DUMPED : CLD_KILLED;
		res->result_status = exit_status & 0x7f;
	}
}

// wait4 always reports exits and never leaves a zombie in place: WEXITED and WNOWAIT are
// waitid's alone.
int wait4_options_check(unsigned int options)
{
	if (options & ~(WNOHANG | WSTOPPED | WCONTINUED | WAIT_HIGH_OPTIONS))
		return -EINVAL;
	return 0;
}

int wait4_target_parse(int upid, struct wait_target *target)
{
	// Its negation would overflow: no process group has that number.
	if (upid == INT_MIN)
		return -ESRCH;
	if (upid == -1) {
		target->id_type = WAIT_ID_ANY;
		target->nr = 0;
	} else if (upid < 0) {
		target->id_type = WAIT_ID_PGID;
		target->nr = -upid;
	} else if (upid == 0) {
		target->id_type = WAIT_ID_PGID;
		target->nr = 0;
	} else {
		target->id_type = WAIT_ID_PID;
		target->nr = upid;
	}
	return 0;
}

int waitid_options_check(unsigned int options)
{
	if (options & ~(WNOHANG | WSTOPPED | WEXITED | WCONTINUED | WNOWAIT | WAIT_HIGH_OPTIONS))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	return 0;
}

// A PID file descriptor needs the PID files, which do not exist yet: the id type is refused
// after its own check, as an unresolvable descriptor would be.
int waitid_target_parse(int which, int upid, struct wait_target *target)
{
	switch (which) {
	case P_ALL:
		target->id_type = WAIT_ID_ANY;
		target->nr = 0;
		return 0;
	case P_PID:
		if (upid <= 0)
			return -EINVAL;
		target->id_type = WAIT_ID_PID;
		target->nr = upid;
		return 0;
	case P_PGID:
		if (upid < 0)
			return -EINVAL;
		target->id_type = WAIT_ID_PGID;
		target->nr = upid;
		return 0;
	case WAIT_ID_PIDFD:
		if (upid < 0)
			return -EINVAL;
		return -EINVAL;
	default:
		return -EINVAL;
	}
}
