// The boot task's signal record and handler table: static, so that every task created from it
// finds records to copy or share. Limits start at the values of the first task; the process and
// pending-signal limits are set at start-up from the thread ceiling.
#include <zantor/pid.h>
#include <zantor/sched.h>
#include <zantor/signal.h>

extern struct task_struct init_task;

struct signal_record init_signals = {
	.record_refs = { { 1 } },
	.thread_count = 1,
	.live_threads = 1,
	.quick_thread_count = 1,
	.thread_list = { &init_task.group_link, &init_task.group_link },
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.next_target = &init_task,
	.shared_pending = { LIST_HEAD_INIT(init_signals.shared_pending.entries), { { 0, 0 } } },
	.forks_in_progress = LIST_HEAD_INIT(init_signals.forks_in_progress),
	.ignored_timers = LIST_HEAD_INIT(init_signals.ignored_timers),
	.group_pids = { nullptr, nullptr, &init_struct_pid, &init_struct_pid },
	.limits = {
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // cpu time
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // file size
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // data
		{ 8388608, LIMIT_UNLIMITED },           // stack
		{ 0, LIMIT_UNLIMITED },                 // core
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // resident set
		{ 0, 0 },                               // processes: set at start-up
		{ 1024, 4096 },                         // open files
		{ 8388608, 8388608 },                   // locked memory
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // address space
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // file locks
		{ 0, 0 },                               // pending signals: set at start-up
		{ 819200, 819200 },                     // message queues
		{ 0, 0 },                               // nice
		{ 0, 0 },                               // real-time priority
		{ LIMIT_UNLIMITED, LIMIT_UNLIMITED },   // real-time timeout
	},
	.stats_lock = __SPIN_LOCK_UNLOCKED(init_signals.stats_lock),
	.cred_guard_mutex = __MUTEX_INITIALIZER(init_signals.cred_guard_mutex),
	.exec_update_lock = __RWSEM_INITIALIZER(init_signals.exec_update_lock),
};

struct sighand_table init_sighand = {
	.sighand_lock = __SPIN_LOCK_UNLOCKED(init_sighand.sighand_lock),
	.refs = { { 1 } },
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
	.action = {},
};
