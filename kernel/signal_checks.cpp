// Argument rules of the signal calls that need no task (see signal_checks.h).
#include <zantor/errno.h>

#include "signal_checks.h"

bool sigprocmask_word_apply(int how, unsigned long *word, unsigned long set)
{
	switch (how) {
	case SIG_BLOCK_HOW:
		*word |= set;
		return true;
	case SIG_UNBLOCK_HOW:
		*word &= ~set;
		return true;
	case SIG_SETMASK_HOW:
		*word = set;
		return true;
	default:
		return false;
	}
}

constexpr s64 SIGTIMEDWAIT_FOREVER_SEC = 9223372036LL;

int sigtimedwait_timeout_ns(s64 sec, long nsec, ktime_t *out)
{
	if (sec < 0 || nsec < 0 || nsec >= 1000000000L)
		return -EINVAL;
	if (sec >= SIGTIMEDWAIT_FOREVER_SEC)
		*out = SIGTIMEDWAIT_NO_LIMIT;
	else
		*out = sec * 1000000000LL + nsec;
	return 0;
}

bool altstack_state_in_use(const struct altstack_state *cur, unsigned long sp)
{
	if (cur->flags & SS_DISARM_ON_USE)
		return false;
	return sp > cur->sp && sp - cur->sp <= cur->size;
}

void altstack_report(const struct altstack_state *cur, unsigned long sp, struct kernel_stack_t *oss)
{
	unsigned int flags;

	oss->ss_sp = cur->sp;
	oss->ss_size = cur->size;
	if (!cur->size)
		flags = SS_DISABLE_FLAG;
	else if (altstack_state_in_use(cur, sp))
		flags = SS_ONSTACK_FLAG;
	else
		flags = 0;
	oss->ss_flags = (int)(flags | (cur->flags & SS_DISARM_ON_USE));
}

int altstack_change(const struct altstack_state *cur, const struct kernel_stack_t *ss,
		    unsigned long sp, size_t min_size, struct altstack_state *next)
{
	unsigned int flags = (unsigned int)ss->ss_flags;
	unsigned int mode = flags & ~SS_DISARM_ON_USE;

	if (altstack_state_in_use(cur, sp))
		return -EPERM;
	if (mode != 0 && mode != SS_ONSTACK_FLAG && mode != SS_DISABLE_FLAG)
		return -EINVAL;
	*next = { ss->ss_sp, ss->ss_size, flags };
	if (altstack_same(cur, next))
		return 0;
	if (mode == SS_DISABLE_FLAG) {
		next->sp = 0;
		next->size = 0;
	} else if (ss->ss_size < min_size) {
		return -ENOMEM;
	}
	return 0;
}
