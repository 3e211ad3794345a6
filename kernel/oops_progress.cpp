// Crash-report state that other code reads: the count of reports in progress (consoles break
// their locks while it is non-zero) and the lock-debugging switch.
#include <zantor/console.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

int oops_in_progress;  // changed only on crash paths
int debug_locks = 1;
int debug_locks_silent;

void oops_progress_update(int flag)
{
	if (flag) {
		++oops_in_progress;
		return;
	}
	console_unblank_all();
	if (--oops_in_progress == 0)
		log_reader_wake();
}

int debug_locks_off(void)
{
	// The exchange makes exactly one caller the one that turned it off.
	if (READ_ONCE(debug_locks) && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!READ_ONCE(debug_locks_silent)) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}
