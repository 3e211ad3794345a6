// Process exit and waiting for children: the wait options, id types and result causes of the
// user interface, the wait-status encoding, and the exit and wait entry points.
// Lock order: task_tree_lock (writers with interrupts off), a handler table's sighand_lock, a
// signal record's stats_lock.
#pragma once

#include <zantor/compiler.h>
#include <zantor/errno.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>
#include <zantor/wait.h>

struct task_struct;
struct pid;
struct rusage;

// Wait options (the user interface's values; a host test program has the C library's names of
// the same values instead, as for the id types below).
#ifndef ZANTOR_HOST_TEST
constexpr unsigned int WNOHANG = 0x00000001;
constexpr unsigned int WSTOPPED = 0x00000002;   // WUNTRACED for wait4
constexpr unsigned int WUNTRACED = WSTOPPED;
constexpr unsigned int WEXITED = 0x00000004;
constexpr unsigned int WCONTINUED = 0x00000008;
constexpr unsigned int WNOWAIT = 0x01000000;
#endif
constexpr unsigned int WAIT_OWN_THREAD_ONLY = 0x20000000;   // __WNOTHREAD
constexpr unsigned int WAIT_ALL_CHILDREN = 0x40000000;      // __WALL
constexpr unsigned int WAIT_CLONE_CHILDREN = 0x80000000;    // __WCLONE
constexpr unsigned int WAIT_HIGH_OPTIONS = WAIT_OWN_THREAD_ONLY | WAIT_ALL_CHILDREN | WAIT_CLONE_CHILDREN;

// Request id types of the engine, and the ids waitid accepts.
constexpr int WAIT_ID_PID = 0;
constexpr int WAIT_ID_PGID = 2;
constexpr int WAIT_ID_ANY = 4;
constexpr int WAIT_ID_PIDFD = 3;
#ifndef ZANTOR_HOST_TEST
constexpr int P_ALL = 0;
constexpr int P_PID = 1;
constexpr int P_PGID = 2;
#endif
static_assert(WNOHANG == 1 && WSTOPPED == 2 && WEXITED == 4 && WCONTINUED == 8 && WNOWAIT == 0x01000000);
static_assert(P_ALL == 0 && P_PID == 1 && P_PGID == 2);

// Wait statuses as wait4 stores them.
constexpr int WAIT_STATUS_CONTINUED = 0xffff;
constexpr int WAIT_STATUS_CORE = 0x80;

constexpr int wait_status_exited(int code)
{
	return (code & 0xff) << 8;
}

constexpr int wait_status_killed(int sig, bool core)
{
	return (sig & 0x7f) | (core ? WAIT_STATUS_CORE : 0);
}

constexpr int wait_status_stopped(int sig)
{
	return ((sig & 0xff) << 8) | 0x7f;
}

// What a reported state change looks like to waitid.
struct wait_result {
	int result_pid;
	u32 result_uid;
	int result_status;
	int result_cause;
};

// The cause (si_code of <zantor/signal.h>) and status of an exit status: CLD_EXITED with the
// code, else CLD_DUMPED or CLD_KILLED with the signal.
void wait_result_from_exit(int exit_status, struct wait_result *res);

// What a wait call asks for, once its arguments are checked. For WAIT_ID_PID and WAIT_ID_PGID,
// nr is the number in the caller's namespace; 0 with WAIT_ID_PGID is the caller's own group.
struct wait_target {
	int id_type;
	int nr;
};

// Option and id checks of wait4 (0 or -EINVAL / -ESRCH) and waitid (0 or -EINVAL).
[[nodiscard]] int wait4_options_check(unsigned int options);
[[nodiscard]] int wait4_target_parse(int upid, struct wait_target *target);
[[nodiscard]] int waitid_options_check(unsigned int options);
[[nodiscard]] int waitid_target_parse(int which, int upid, struct wait_target *target);

// The bytes of the signal-information record waitid writes, and the whole record it checks.
constexpr size_t WAITID_INFO_BYTES = 24;
constexpr size_t WAITID_INFO_RECORD_BYTES = 128;
constexpr size_t RUSAGE_BYTES = 72;

// One wait call, on the waiter's stack.
struct wait_request {
	int id_type;
	unsigned int options;
	struct pid *id_pid;             // null for any child
	struct wait_result *info;
	int status;
	struct rusage *usage;
	struct wait_list_entry wait_entry;
	int no_task_error;
};

// Exit.
[[noreturn]] void do_exit(long code);
[[noreturn]] void group_exit(int code);
[[noreturn]] void oops_task_end(int signr);
// Oopses after which the kernel panics (0: no limit); the "oops_limit" setting.
extern int oops_limit;
void task_release(struct task_struct *p);
// Synchronous wake of the parent's group waiters, keyed by the child.
void parent_wait_wake(struct task_struct *child, struct task_struct *parent);
bool current_pgrp_orphaned(void);

// Wait.
[[nodiscard]] long wait_run(struct wait_request *req);
bool wait_request_child_matches(const struct wait_request *req, struct task_struct *p);
// wait4 and waitid without the user copies: the child's number (status or result filled),
// 0 (WNOHANG, nothing ready) or -errno.
[[nodiscard]] long wait4_core(int upid, unsigned int options, int *status, struct rusage *ru);
[[nodiscard]] long waitid_core(int which, int upid, unsigned int options, struct wait_result *res,
			       struct rusage *ru);
// Waits for the exit of child nr (WEXITED only); stores the status only when nonzero.
[[nodiscard]] long task_wait_pid(int nr, int *status);

