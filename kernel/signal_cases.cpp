// Start-up cases of signal generation and queues (test image, "proc/signal-...", run in PID 1):
// a legacy signal coalesces with its first record, real-time signals queue in order, a lost
// entry arrives as an anonymous kill, the pending-signal limit refuses queued records but not
// kill, the global init drops SIGKILL and SIGSTOP even when forced, and SIGCONT and the stop
// signals flush each other. Each case restores PID 1's blocked set and queues.
#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/signal.h>

#include "boottest/boottest.h"

extern int sigqueue_alloc_fail_count;

namespace {

struct saved_signal_state {
	kernel_sigset_t blocked;
	u32 group_flags;
	struct resource_limit sigpending;
};

void signal_state_save(struct saved_signal_state *s)
{
	s->blocked = current->blocked_set;
	s->group_flags = current->signal_rec->group_flags;
	s->sigpending = current->signal_rec->limits[RLIMIT_SIGPENDING_INDEX];
}

// Drops whatever the case left queued on the current task, then restores what it changed.
void signal_state_restore(const struct saved_signal_state *s, const kernel_sigset_t *left)
{
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(current, &flags);

	queue_flush_mask(current, left, &current->private_pending);
	current->signal_rec->group_flags = s->group_flags;
	current->signal_rec->limits[RLIMIT_SIGPENDING_INDEX] = s->sigpending;
	task_blocked_set_locked(current, &s->blocked);
	task_sighand_unlock(sighand, flags);
}

template <size_t N>
void block_signals(const int (&sigs)[N])
{
	kernel_sigset_t set = current->blocked_set;

	for (int sig : sigs)
		sigset_add(&set, sig);
	signal_set_blocked_mask(&set);
}

template <size_t N>
kernel_sigset_t set_of(const int (&sigs)[N])
{
	kernel_sigset_t set;

	sigset_empty(&set);
	for (int sig : sigs)
		sigset_add(&set, sig);
	return set;
}

int private_entries(int sig)
{
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(current, &flags);
	struct sigqueue_entry *entry;
	int n = 0;

	list_for_each_entry(entry, &current->private_pending.entries, link)
		n += entry->info.si_signo == sig;
	task_sighand_unlock(sighand, flags);
	return n;
}

bool private_has(int sig)
{
	return sigset_has(&current->private_pending.set, sig);
}

// Takes sig from the current task's queues: its number, or 0.
int take_signal(int sig, struct siginfo_core *info)
{
	kernel_sigset_t mask = set_of({ sig });
	unsigned long flags;
	int type;

	sigset_not(&mask, &mask);
	struct sighand_table *sighand = task_sighand_lock(current, &flags);
	int got = dequeue_signal(&mask, info, &type);
	task_sighand_unlock(sighand, flags);
	return got;
}

int send_record(int sig, int code, int pid)
{
	struct siginfo_core info = {};

	info.si_signo = sig;
	info.si_code = code;
	info.kill.pid = pid;
	return send_sig_info(sig, &info, current);
}

constexpr int SIGNAL_RT_A = 33;
constexpr int SIGNAL_RT_B = 34;

const char *case_legacy_once()
{
	struct siginfo_core info;

	block_signals({ SIGUSR1 });
	if (send_record(SIGUSR1, SI_QUEUE, 111) || send_record(SIGUSR1, SI_QUEUE, 222))
		return "send failed";
	if (!private_has(SIGUSR1) || private_entries(SIGUSR1) != 1)
		return "not pending exactly once";
	if (take_signal(SIGUSR1, &info) != SIGUSR1 || info.kill.pid != 111)
		return "the first record was not kept";
	if (take_signal(SIGUSR1, &info) || private_has(SIGUSR1))
		return "still pending after one take";
	return nullptr;
}

const char *case_rt_queued()
{
	struct siginfo_core info;

	block_signals({ SIGNAL_RT_A });
	if (send_record(SIGNAL_RT_A, SI_QUEUE, 1) || send_record(SIGNAL_RT_A, SI_QUEUE, 2))
		return "send failed";
	if (private_entries(SIGNAL_RT_A) != 2)
		return "not queued twice";
	if (take_signal(SIGNAL_RT_A, &info) != SIGNAL_RT_A || info.kill.pid != 1)
		return "first take is not the first send";
	if (!private_has(SIGNAL_RT_A))
		return "bit cleared while an entry is left";
	if (take_signal(SIGNAL_RT_A, &info) != SIGNAL_RT_A || info.kill.pid != 2)
		return "second take is not the second send";
	if (private_has(SIGNAL_RT_A))
		return "bit left after the last entry";
	return nullptr;
}

const char *case_alloc_failure()
{
	struct siginfo_core info;

	block_signals({ SIGUSR2, SIGNAL_RT_A });
	sigqueue_alloc_fail_count = 1;
	int ret = send_record(SIGUSR2, SI_QUEUE, 444);
	sigqueue_alloc_fail_count = 0;
	if (ret)
		return "a legacy signal without an entry was refused";
	if (!private_has(SIGUSR2) || private_entries(SIGUSR2))
		return "not pending without an entry";
	if (take_signal(SIGUSR2, &info) != SIGUSR2 || info.si_code != 0 || info.kill.pid != 0 ||
	    info.kill.uid != 0)
		return "the record is not SI_USER from pid 0, uid 0";
	// A queued real-time record that cannot be kept is refused instead.
	sigqueue_alloc_fail_count = 1;
	ret = send_record(SIGNAL_RT_A, SI_QUEUE, 444);
	sigqueue_alloc_fail_count = 0;
	if (ret != -EAGAIN || private_has(SIGNAL_RT_A))
		return "a real-time record without an entry was not refused";
	return nullptr;
}

const char *case_rlimit_sigpending()
{
	struct siginfo_core info;

	block_signals({ SIGNAL_RT_B });
	current->signal_rec->limits[RLIMIT_SIGPENDING_INDEX].soft = 0;
	if (send_record(SIGNAL_RT_B, SI_QUEUE, 5) != -EAGAIN)
		return "SI_QUEUE at the limit was not refused";
	if (private_has(SIGNAL_RT_B))
		return "the refused signal is pending";
	if (send_record(SIGNAL_RT_B, SI_USER, 5))
		return "kill's SI_USER at the limit was refused";
	if (!private_has(SIGNAL_RT_B) || private_entries(SIGNAL_RT_B))
		return "kill's signal is not pending without a record";
	if (take_signal(SIGNAL_RT_B, &info) != SIGNAL_RT_B || info.kill.pid != 0)
		return "kill's signal did not arrive as an anonymous one";
	return nullptr;
}

const char *case_init_drops_kill_stop()
{
	struct siginfo_core info = {};

	if (current->tgid != 1)
		return "not run in PID 1";
	const int kernel_only[] = { SIGKILL, SIGSTOP };

	for (int sig : kernel_only) {
		info.si_signo = sig;
		info.si_code = SI_FROM_KERNEL;
		(void)signal_force_on_task(&info, current, FORCE_DEFAULT);
		(void)send_sig_info(sig, SIGINFO_KERNEL, current);
		(void)signal_deliver_to_task(sig, SIGINFO_KERNEL, current, SIGTYPE_GROUP);
		if (private_has(sig) || sigset_has(&current->signal_rec->shared_pending.set, sig))
			return sig == SIGKILL ? "SIGKILL was admitted" : "SIGSTOP was admitted";
	}
	return nullptr;
}

const char *case_sigcont_flushes_stops()
{
	block_signals({ SIGTSTP, SIGTTIN, SIGCONT });
	if (send_sig_info(SIGTSTP, SIGINFO_KERNEL, current) ||
	    send_sig_info(SIGTTIN, SIGINFO_KERNEL, current))
		return "stop signals not sent";
	if (!private_has(SIGTSTP) || !private_has(SIGTTIN))
		return "stop signals not pending";
	if (send_sig_info(SIGCONT, SIGINFO_KERNEL, current))
		return "SIGCONT not sent";
	if (private_has(SIGTSTP) || private_has(SIGTTIN) || private_entries(SIGTSTP))
		return "SIGCONT left a stop signal pending";
	if (!private_has(SIGCONT))
		return "SIGCONT not pending";
	if (send_sig_info(SIGTSTP, SIGINFO_KERNEL, current))
		return "SIGTSTP not sent";
	if (private_has(SIGCONT) || private_entries(SIGCONT))
		return "a stop signal left SIGCONT pending";
	if (!private_has(SIGTSTP))
		return "SIGTSTP not pending";
	return nullptr;
}

void signal_case_run(const char *name, const char *(*fn)())
{
	struct saved_signal_state saved;

	if (!current->sighand || !current->signal_rec) {
		boottest_fail(name, "the running task has no signal records");
		return;
	}
	signal_state_save(&saved);
	const char *wrong = fn();
	const kernel_sigset_t left = set_of({ SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGCONT, SIGKILL,
					      SIGSTOP, SIGNAL_RT_A, SIGNAL_RT_B });
	signal_state_restore(&saved, &left);
	if (wrong)
		boottest_fail(name, "%s", wrong);
	else
		boottest_pass(name);
}

template <const char *(*FN)()>
void signal_case(const char *name)
{
	signal_case_run(name, FN);
}

} // namespace

BOOTTEST_CASE(signal_legacy_once, "proc/signal-legacy-once", signal_case<case_legacy_once>, BOOTTEST_GROUP);
BOOTTEST_CASE(signal_rt_queued, "proc/signal-rt-queued", signal_case<case_rt_queued>, BOOTTEST_GROUP);
BOOTTEST_CASE(signal_alloc_failure, "proc/signal-alloc-failure", signal_case<case_alloc_failure>, BOOTTEST_GROUP);
BOOTTEST_CASE(signal_rlimit_sigpending, "proc/signal-rlimit-sigpending",
	      signal_case<case_rlimit_sigpending>, BOOTTEST_GROUP);
BOOTTEST_CASE(signal_init_drops, "proc/signal-init-drops-kill-stop",
	      signal_case<case_init_drops_kill_stop>, BOOTTEST_GROUP);
BOOTTEST_CASE(signal_sigcont_flushes, "proc/signal-sigcont-flushes-stops",
	      signal_case<case_sigcont_flushes_stops>, BOOTTEST_GROUP);
