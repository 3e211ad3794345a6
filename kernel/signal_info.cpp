// The signal information record: which union layout a (signal, code) pair uses, and the copies
// of a record to and from user memory.
#include <zantor/errno.h>
#include <zantor/signal.h>
#include <zantor/string.h>
#include <zantor/uaccess.h>

namespace {

// Highest signal-specific code of the signals that have their own codes, with the layout of
// codes 1..limit (exceptions in siginfo_layout_of).
struct code_limit {
	int sig;
	int limit;
	enum siginfo_layout layout;
};

constexpr struct code_limit code_limits[] = {
	{ 4, 11, LAYOUT_FAULT },   // SIGILL
	{ 5, 6, LAYOUT_FAULT },    // SIGTRAP
	{ 7, 5, LAYOUT_FAULT },    // SIGBUS
	{ 8, 15, LAYOUT_FAULT },   // SIGFPE
	{ 11, 10, LAYOUT_FAULT },  // SIGSEGV
	{ 17, 6, LAYOUT_CHLD },    // SIGCHLD
	{ 29, 6, LAYOUT_POLL },    // SIGPOLL
	{ 31, 2, LAYOUT_SYS },     // SIGSYS
};

// Codes 1..6 of a signal without codes of its own read as poll codes.
constexpr int GENERIC_CODE_LIMIT = 6;

const struct code_limit *code_limit_of(int sig)
{
	for (const struct code_limit &row : code_limits)
		if (row.sig == sig)
			return &row;
	return nullptr;
}

}  // namespace

enum siginfo_layout siginfo_layout_of(int sig, int code)
{
	if (code > 0 && code < SI_FROM_KERNEL) {
		const struct code_limit *row = code_limit_of(sig);

		if (row && code <= row->limit) {
			if (sig == 5 && code == 6)
				return LAYOUT_FAULT_PERF;
			if (sig == 7 && (code == 4 || code == 5))
				return LAYOUT_FAULT_MCEERR;
			if (sig == 11 && code == 3)
				return LAYOUT_FAULT_BNDERR;
			if (sig == 11 && code == 4)
				return LAYOUT_FAULT_PKUERR;
			return row->layout;
		}
		return code <= GENERIC_CODE_LIMIT ? LAYOUT_POLL : LAYOUT_KILL;
	}
	if (code == -2)  // SI_TIMER
		return LAYOUT_TIMER;
	if (code == SI_FROM_SIGIO)
		return LAYOUT_POLL;
	if (code < 0)
		return LAYOUT_RT;
	return LAYOUT_KILL;
}

bool siginfo_layout_known(int sig, int code)
{
	if (code == SI_FROM_KERNEL)
		return true;
	if (code > 0 && code < SI_FROM_KERNEL) {
		const struct code_limit *row = code_limit_of(sig);

		return code <= (row ? row->limit : GENERIC_CODE_LIMIT);
	}
	if (code <= 0)
		return code >= SI_FROM_DETHREAD || code == SI_FROM_ASYNCNL;
	return false;
}

int siginfo_to_user(user_ptr<struct kernel_siginfo> to, const struct siginfo_core *info)
{
	struct kernel_siginfo full = {};

	full.core = *info;
	if (copy_to_user(to, &full, sizeof(full)))
		return -EFAULT;
	return 0;
}

// A record whose pair has no known layout may still be accepted when it carries nothing beyond
// the first 32 bytes: user space that sends a code we cannot interpret gets -E2BIG only when it
// tried to pass more than we would forward.
static int siginfo_tail_check(const struct siginfo_core *info,
			      user_ptr<const struct kernel_siginfo> from)
{
	u8 tail[SIGINFO_SIZE - SIGINFO_CORE_SIZE];

	if (siginfo_layout_known(info->si_signo, info->si_code))
		return 0;
	if (copy_from_user(tail, from.byte_offset(SIGINFO_CORE_SIZE), sizeof(tail)))
		return -EFAULT;
	for (u8 byte : tail)
		if (byte)
			return -E2BIG;
	return 0;
}

int siginfo_from_user_as(struct siginfo_core *info, user_ptr<const struct kernel_siginfo> from,
			 int sig)
{
	if (copy_from_user(info, from, SIGINFO_CORE_SIZE))
		return -EFAULT;
	info->si_signo = sig;
	return siginfo_tail_check(info, from);
}

int siginfo_from_user(struct siginfo_core *info, user_ptr<const struct kernel_siginfo> from)
{
	if (copy_from_user(info, from, SIGINFO_CORE_SIZE))
		return -EFAULT;
	return siginfo_tail_check(info, from);
}
