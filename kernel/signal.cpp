// Signal queues and the task's signal state: queued entries and their per-user charge, the
// choice and removal of the next signal, flushing, blocked-set changes with the hand-on of
// shared signals, the pending flag, the handler-table lock and the wake-up for a signal.
#include <asm/apic.h>
#include <zantor/bug.h>
#include <zantor/cmdline.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/init.h>
#include <zantor/kmem_cache.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/ratelimit.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/smp.h>
#include <zantor/ucount.h>

#include "../init/start_calls.h"

static kmem_cache *sigqueue_cachep;

int print_fatal_signals;
int exception_trace = 1;

const struct signal_sysctl_row signal_sysctl_table[SIGNAL_SYSCTL_ROWS] = {
	{ "kernel", "print-fatal-signals", &print_fatal_signals, 0644 },
	{ "debug", "exception-trace", &exception_trace, 0644 },
};

// Test hook: the next n entry allocations fail as if the cache were empty.
int sigqueue_alloc_fail_count;

static int print_fatal_signals_setup(char *str)
{
	int value;

	if (get_option(&str, &value))
		print_fatal_signals = value;
	return 1;
}
__setup("print-fatal-signals=", print_fatal_signals_setup);

extern struct task_struct init_task;
extern struct signal_record init_signals;

void signals_init(void)
{
	// The boot task's start-up set-up may have reset its list links, which cut it out of its
	// group's thread list (a walk of that list would then never end): join it again.
	if (list_empty(&init_task.group_link)) {
		INIT_LIST_HEAD(&init_signals.thread_list);
		list_add_tail(&init_task.group_link, &init_signals.thread_list);
	}
	// Not SLAB_ACCOUNT: there are no memory groups to charge yet, and an accounted cache
	// made here disturbed the scheduler's idle and tick start-up cases.
	sigqueue_cachep = kmem_cache_create("sigqueue", sizeof(struct sigqueue_entry),
					    alignof(struct sigqueue_entry), SLAB_PANIC, nullptr);
	if (!sigqueue_cachep)
		panic("signals_init: no sigqueue cache");
}

const char *arch_mapping_name(void *)
{
	return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Locking and waking.

struct sighand_table *task_sighand_lock(struct task_struct *task, unsigned long *flags)
{
	struct sighand_table *sighand;

	// The table's memory stays a table for a grace period after a free, so taking the lock of
	// one being replaced is safe; the recheck tells whether it is still the task's.
	rcu_read_lock();
	for (;;) {
		sighand = READ_ONCE(task->sighand);
		if (!sighand)
			break;
		spin_lock_irqsave(&sighand->sighand_lock, *flags);
		if (likely(sighand == READ_ONCE(task->sighand)))
			break;
		spin_unlock_irqrestore(&sighand->sighand_lock, *flags);
	}
	rcu_read_unlock();
	return sighand;
}

void task_sighand_unlock(struct sighand_table *sighand, unsigned long flags)
{
	spin_unlock_irqrestore(&sighand->sighand_lock, flags);
}

static void thread_flag_set(struct task_struct *task, unsigned long flag)
{
	__atomic_fetch_or(&task->thread_flags, flag, __ATOMIC_SEQ_CST);
}

static void thread_flag_clear(struct task_struct *task, unsigned long flag)
{
	__atomic_fetch_and(&task->thread_flags, ~flag, __ATOMIC_SEQ_CST);
}

// A task running on another CPU gets an interrupt so that it passes the return-to-user check.
static void signal_kick_task(struct task_struct *task)
{
	preempt_disable();
	unsigned int cpu = READ_ONCE(task->cpu);
	if (cpu != raw_smp_processor_id() && READ_ONCE(task->running_flag))
		native_smp_send_reschedule(cpu);
	preempt_enable();
}

void signal_wake_task(struct task_struct *task, unsigned int extra_state)
{
	thread_flag_set(task, THREAD_SIGNAL_PENDING);
	if (!task_wake_in_state(task, extra_state | STATE_INTERRUPTIBLE))
		signal_kick_task(task);
}

void signal_wake_up(struct task_struct *task, bool fatal)
{
	if (fatal && !(task->job_state & JS_PTRACE_FROZEN)) {
		task->job_state &= ~(JS_STOPPED | JS_TRACED);
		signal_wake_task(task, STATE_WAKEKILL | STATE_TRACED);
		return;
	}
	signal_wake_task(task, 0);
}

// Whether the task has something the way to user mode must look at.
static bool task_signal_needs_attention(const struct task_struct *task)
{
	if (task->job_state & (JS_REQUEST_MASK | JS_TRAP_FREEZE))
		return true;
	if (sigset_any_not_in(&task->private_pending.set, &task->blocked_set))
		return true;
	if (task->signal_rec &&
	    sigset_any_not_in(&task->signal_rec->shared_pending.set, &task->blocked_set))
		return true;
	return false;
}

bool recalc_sigpending_task(struct task_struct *task)
{
	if (!task_signal_needs_attention(task))
		return false;
	thread_flag_set(task, THREAD_SIGNAL_PENDING);
	return true;
}

// The freezer does not exist yet, so no task is ever being frozen: the flag is simply cleared.
void recalc_sigpending(void)
{
	struct task_struct *task = current;

	if (!recalc_sigpending_task(task))
		thread_flag_clear(task, THREAD_SIGNAL_PENDING);
}

void sigpending_recalc_fork(void)
{
	unsigned long flags;
	struct task_struct *task = current;

	thread_flag_set(task, THREAD_SIGNAL_PENDING);
	struct sighand_table *sighand = task_sighand_lock(task, &flags);
	if (!sighand)
		return;
	recalc_sigpending();
	task_sighand_unlock(sighand, flags);
}

// ---------------------------------------------------------------------------------------------
// Queued entries.

static DEFINE_RATELIMIT_STATE(sigpending_drop_ratelimit, 5000, 10);

struct ucount_record *sigqueue_charge_user(struct task_struct *task, int sig, bool override)
{
	struct ucount_record *counts;
	long count;

	rcu_read_lock();
	counts = task->objective_cred ? task->objective_cred->counts : nullptr;
	count = counts ? ucount_rlimit_charge_get(counts, UCOUNT_RLIMIT_SIGPENDING, override) : 0;
	rcu_read_unlock();
	if (!count)
		return nullptr;
	if (!override && task->signal_rec &&
	    (unsigned long)count > task->signal_rec->limits[RLIMIT_SIGPENDING_INDEX].soft) {
		ucount_rlimit_dec_unref(counts, UCOUNT_RLIMIT_SIGPENDING);
		if (print_fatal_signals && __ratelimit(&sigpending_drop_ratelimit))
			pr_info("%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", current->comm,
				current->pid, sig);
		return nullptr;
	}
	return counts;
}

struct sigqueue_entry *sigqueue_alloc(struct task_struct *task, int sig, bool override)
{
	struct ucount_record *counts = sigqueue_charge_user(task, sig, override);
	struct sigqueue_entry *entry;

	if (!counts)
		return nullptr;
	if (sigqueue_alloc_fail_count > 0) {
		sigqueue_alloc_fail_count--;
		entry = nullptr;
	} else {
		entry = (struct sigqueue_entry *)kmem_cache_alloc(sigqueue_cachep, GFP_ATOMIC);
	}
	if (!entry) {
		ucount_rlimit_dec_unref(counts, UCOUNT_RLIMIT_SIGPENDING);
		return nullptr;
	}
	INIT_LIST_HEAD(&entry->link);
	entry->flags = 0;
	entry->charged_counts = counts;
	return entry;
}

// Timer-owned entries belong to POSIX timers, which do not exist yet: none is ever queued, so
// a timer-owned entry reaching here is a kernel bug.
void sigqueue_release(struct sigqueue_entry *entry)
{
	if (WARN_ON_ONCE(entry->flags & QUEUE_TIMER_OWNED))
		return;
	if (entry->charged_counts)
		ucount_rlimit_dec_unref(entry->charged_counts, UCOUNT_RLIMIT_SIGPENDING);
	kmem_cache_free(sigqueue_cachep, entry);
}

// ---------------------------------------------------------------------------------------------
// Taking signals.

int pending_next_signal(const struct pending_signals *pending, const kernel_sigset_t *mask)
{
	return sigset_next_signal(&pending->set, mask);
}

void queue_take_info(int sig, struct pending_signals *pending, struct siginfo_core *info,
		     struct sigqueue_entry **timer_entry)
{
	struct sigqueue_entry *entry, *first = nullptr;
	bool more = false;

	if (timer_entry)
		*timer_entry = nullptr;
	list_for_each_entry(entry, &pending->entries, link) {
		if (entry->info.si_signo != sig)
			continue;
		if (first) {
			more = true;
			break;
		}
		first = entry;
	}
	if (!more)
		sigset_del(&pending->set, sig);
	if (!first) {
		// The entry was never allocated: the signal still arrives, as a user's kill from
		// nobody in particular.
		*info = {};
		info->si_signo = sig;
		info->si_code = 0;
		return;
	}
	list_del_init(&first->link);
	*info = first->info;
	if (timer_entry && (first->flags & QUEUE_TIMER_OWNED) && first->info.si_code == -2) {
		*timer_entry = first;
		return;
	}
	sigqueue_release(first);
}

static int queue_dequeue(struct pending_signals *pending, const kernel_sigset_t *mask,
			 struct siginfo_core *info, struct sigqueue_entry **timer_entry)
{
	int sig = pending_next_signal(pending, mask);

	if (sig)
		queue_take_info(sig, pending, info, timer_entry);
	return sig;
}

int dequeue_signal(const kernel_sigset_t *mask, struct siginfo_core *info, int *type)
{
	struct task_struct *task = current;
	struct sigqueue_entry *timer_entry;
	int sig;

	assert_spin_locked(&task->sighand->sighand_lock);
	*type = DEQUEUE_TYPE_PID;
	sig = queue_dequeue(&task->private_pending, mask, info, &timer_entry);
	if (!sig) {
		*type = DEQUEUE_TYPE_TGID;
		// SIGALRM's interval-timer re-arm joins when the interval timers exist.
		sig = queue_dequeue(&task->signal_rec->shared_pending, mask, info, &timer_entry);
	}
	recalc_sigpending();
	if (!sig)
		return 0;
	if (sig_kernel_stop(sig))
		task->job_state |= JS_STOP_DEQUEUED;
	// A handed-back timer entry needs the POSIX timers' validity check, which arrives with
	// them; until then no timer entry can be queued.
	WARN_ON_ONCE(timer_entry);
	return sig;
}

// ---------------------------------------------------------------------------------------------
// Flushing.

static bool entry_in_mask(const struct sigqueue_entry *entry, const kernel_sigset_t *mask)
{
	return sigset_has(mask, entry->info.si_signo);
}

void queue_flush_mask(struct task_struct *, const kernel_sigset_t *mask,
		      struct pending_signals *pending)
{
	struct sigqueue_entry *entry, *next;
	kernel_sigset_t both;

	sigset_and(&both, &pending->set, mask);
	if (sigset_is_empty(&both))
		return;
	sigset_andnot(&pending->set, &pending->set, mask);
	list_for_each_entry_safe(entry, next, &pending->entries, link) {
		if (!entry_in_mask(entry, mask))
			continue;
		list_del_init(&entry->link);
		sigqueue_release(entry);
	}
}

void queue_flush_all(struct pending_signals *pending)
{
	struct sigqueue_entry *entry, *next;

	sigset_empty(&pending->set);
	list_for_each_entry_safe(entry, next, &pending->entries, link) {
		list_del_init(&entry->link);
		sigqueue_release(entry);
	}
}

void queue_drop_timer_entries(struct pending_signals *pending)
{
	struct sigqueue_entry *entry, *next;
	kernel_sigset_t timer_sigs, other_sigs;

	sigset_empty(&timer_sigs);
	sigset_empty(&other_sigs);
	list_for_each_entry_safe(entry, next, &pending->entries, link) {
		if (entry->info.si_code == -2) {
			sigset_add(&timer_sigs, entry->info.si_signo);
			list_del_init(&entry->link);
			sigqueue_release(entry);
		} else {
			sigset_add(&other_sigs, entry->info.si_signo);
		}
	}
	sigset_andnot(&pending->set, &pending->set, &timer_sigs);
	sigset_or(&pending->set, &pending->set, &other_sigs);
}

void flush_signals(struct task_struct *task)
{
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);

	if (!sighand)
		return;
	thread_flag_clear(task, THREAD_SIGNAL_PENDING);
	queue_flush_all(&task->private_pending);
	queue_flush_all(&task->signal_rec->shared_pending);
	task_sighand_unlock(sighand, flags);
}

void signals_ignore_all(struct task_struct *task)
{
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);

	if (!sighand)
		return;
	for (int sig = 1; sig <= SIGNAL_MAX; sig++)
		sighand_slot(sighand, sig)->handler = HANDLER_IGNORE;
	task_sighand_unlock(sighand, flags);
	flush_signals(task);
}

void handlers_reset_for_exec(struct task_struct *task, bool force)
{
	struct sighand_table *sighand = task->sighand;

	for (int sig = 1; sig <= SIGNAL_MAX; sig++) {
		struct sigaction_record *slot = sighand_slot(sighand, sig);

		if (force || slot->handler != HANDLER_IGNORE)
			slot->handler = HANDLER_DEFAULT;
		slot->flags = 0;
		slot->restorer = 0;
		sigset_empty(&slot->mask);
	}
}

void kernel_sigaction(int sig, unsigned long handler)
{
	struct task_struct *task = current;
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);

	if (!sighand)
		return;
	sighand_slot(sighand, sig)->handler = handler;
	if (handler == HANDLER_IGNORE) {
		kernel_sigset_t mask;

		sigset_empty(&mask);
		sigset_add(&mask, sig);
		queue_flush_mask(task, &mask, &task->signal_rec->shared_pending);
		queue_flush_mask(task, &mask, &task->private_pending);
		recalc_sigpending();
	}
	task_sighand_unlock(sighand, flags);
}

void timer_signals_flush(void)
{
	struct task_struct *task = current;
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);

	if (!sighand)
		return;
	queue_drop_timer_entries(&task->private_pending);
	queue_drop_timer_entries(&task->signal_rec->shared_pending);
	task_sighand_unlock(sighand, flags);
}

// ---------------------------------------------------------------------------------------------
// Blocked sets.

static bool task_is_exiting(const struct task_struct *task)
{
	return task->task_flags & TF_EXITING;
}

static bool task_has_other_threads(const struct task_struct *task)
{
	const struct signal_record *sig = task->signal_rec;

	return sig && sig->thread_list.next != sig->thread_list.prev;
}

void shared_pending_retarget(struct task_struct *task, const kernel_sigset_t *which)
{
	struct signal_record *sigrec = task->signal_rec;
	kernel_sigset_t retarget;
	struct task_struct *t;

	sigset_and(&retarget, &sigrec->shared_pending.set, which);
	if (sigset_is_empty(&retarget))
		return;
	list_for_each_entry(t, &sigrec->thread_list, group_link) {
		if (t == task || task_is_exiting(t))
			continue;
		if (!sigset_any_not_in(&retarget, &t->blocked_set))
			continue;
		// t does not block these: they are its to take.
		sigset_and(&retarget, &retarget, &t->blocked_set);
		if (!(READ_ONCE(t->thread_flags) & THREAD_SIGNAL_PENDING))
			signal_wake_up(t, false);
		if (sigset_is_empty(&retarget))
			break;
	}
}

void task_blocked_set_locked(struct task_struct *task, const kernel_sigset_t *newset)
{
	if ((READ_ONCE(task->thread_flags) & THREAD_SIGNAL_PENDING) && task_has_other_threads(task)) {
		kernel_sigset_t newly_blocked;

		sigset_andnot(&newly_blocked, newset, &task->blocked_set);
		shared_pending_retarget(task, &newly_blocked);
	}
	task->blocked_set = *newset;
	if (task == current)
		recalc_sigpending();
	else if (!recalc_sigpending_task(task))
		thread_flag_clear(task, THREAD_SIGNAL_PENDING);
}

void signal_set_blocked_mask(const kernel_sigset_t *newset)
{
	struct task_struct *task = current;
	unsigned long flags;

	if (sigset_equal(&task->blocked_set, newset))
		return;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);
	if (!sighand) {
		task->blocked_set = *newset;
		return;
	}
	task_blocked_set_locked(task, newset);
	task_sighand_unlock(sighand, flags);
}

void signal_set_blocked(const kernel_sigset_t *set)
{
	kernel_sigset_t newset = *set;

	sigset_del_mask(&newset, SIGMASK_KERNEL_ONLY);
	signal_set_blocked_mask(&newset);
}

int sigprocmask(int how, const kernel_sigset_t *set, kernel_sigset_t *oldset)
{
	struct task_struct *task = current;
	kernel_sigset_t newset;

	if (oldset)
		*oldset = task->blocked_set;
	switch (how) {
	case SIG_BLOCK_HOW:
		sigset_or(&newset, &task->blocked_set, set);
		break;
	case SIG_UNBLOCK_HOW:
		sigset_andnot(&newset, &task->blocked_set, set);
		break;
	case SIG_SETMASK_HOW:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	signal_set_blocked_mask(&newset);
	return 0;
}

void signal_pending_visible(kernel_sigset_t *set)
{
	struct task_struct *task = current;
	unsigned long flags;
	struct sighand_table *sighand = task_sighand_lock(task, &flags);

	sigset_empty(set);
	if (sighand) {
		sigset_or(set, &task->private_pending.set, &task->signal_rec->shared_pending.set);
		task_sighand_unlock(sighand, flags);
	}
	sigset_and(set, set, &task->blocked_set);
}
