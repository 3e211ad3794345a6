// Signal delivery and job control: the delivery record handed to the architecture's frame code,
// the delivery loop, group stops, the parent's stop and exit notifications, and what happens to
// a task's signals at exit. Lock order as in <zantor/signal.h>: task_tree_lock, then
// sighand_lock.
#pragma once

#include <zantor/signal.h>
#include <zantor/types.h>

struct task_struct;
struct pt_regs;

// What the loop hands the frame code when a user handler must run: a copy of the handler slot
// as it was at dequeue, the signal's record and its number.
struct ksignal {
	struct sigaction_record ka;
	struct siginfo_core info;
	int sig;
};

// The delivery loop of the current task: true when a user handler must be run (ksig filled).
// Fatal signals do not return (except for user workers, which clean up themselves).
bool signal_fetch_for_delivery(struct ksignal *ksig);
// After the frame code: installs the handler's blocked set, or forces SIGSEGV on failure.
void signal_handler_setup_done(bool failed, struct ksignal *ksig, bool stepping);

// Group stops (the current task; sighand_lock held on entry). True when the task stopped, in
// which case the lock has been released.
bool group_stop_enter(int signr);
bool group_stop_participate(struct task_struct *task);
void group_stop_join(struct task_struct *child);
// Job-state requests (sighand_lock held): false when the task is dying.
bool job_state_set_pending(struct task_struct *task, u32 bits);
void job_state_clear_pending(struct task_struct *task, u32 bits);

// Parent notifications. parent_notify_exit runs under task_tree_lock (write) and answers true
// when the child is to be reaped at once.
void parent_notify_stop(struct task_struct *task, bool for_tracer, int why);
bool parent_notify_exit(struct task_struct *task, int sig);
void pidfd_notify_exit(struct task_struct *task);

// Exit.
void signals_exit_prepare(struct task_struct *task);
int group_kill_other_threads(struct task_struct *task);
bool signal_is_unhandled(struct task_struct *task, int sig);

// "<comm>: potentially unexpected fatal signal N." and the code bytes at the user EIP.
void fatal_signal_report(int signr);

// The architecture's half (arch/x86/kernel/signal.cpp), called by the return-to-user work loop.
void arch_do_signal_or_restart(struct pt_regs *regs);
// Start-up: computes and logs the largest signal frame.
void signal_frame_init(void);
unsigned long signal_frame_max_size(void);
// Whether "strict_sas_size=" holds alternate stacks to the largest frame (altstack_size_ok).
bool altstack_size_strict(void);
// The architecture's frame set-up for a dequeued signal: 0 or -EFAULT.
[[nodiscard]] int signal_frame_setup(struct ksignal *ksig, struct pt_regs *regs);

// sigreturn (119) and rt_sigreturn (173): they take the whole register frame, which they reload
// from the handler's frame; the result is the restored EAX (0 after a bad frame, which kills the
// task with SIGSEGV).
long sys_sigreturn(struct pt_regs *regs);
long sys_rt_sigreturn(struct pt_regs *regs);
