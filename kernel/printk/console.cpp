// The console registry and the console lock: default and preferred enabling, boot console
// hand-over, printing records to legacy consoles one at a time under the lock, and the
// spinning hand-over of the lock between two printing contexts.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/spinlock.h>
#include <zantor/start.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include <zantor/srcu.h>

#include "console_cmdline.h"
#include "internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "printk: " fmt

struct console_driver *console_list;
struct console_driver *early_console;
bool have_legacy_console;
bool have_nbcon_console;
bool have_boot_console;
bool printk_kthreads_running;
bool printk_offload_blocked;
bool legacy_allow_panic_sync;
bool console_msg_format_syslog;
u64 syslog_seq;
bool console_suspend_enabled = true;

bool keep_bootcon;

namespace {

// The console semaphore (count 1) and what its holder may do. Until the scheduler exists the
// lock is single-context: console_lock finding it taken is a kernel bug.
int console_sem = 1;
int console_locked;        // console_sem
bool console_may_schedule;  // console_sem

// The list mutex: single-context as well.
int console_list_locked;

// Hand-over: the printing owner and a spinning waiter (console_owner_lock). Tasks do not
// exist yet, so an owner is named by its CPU number + 1 (0: none).
DEFINE_RAW_SPINLOCK(console_owner_lock);
unsigned int console_owner;  // console_owner_lock
bool console_waiter;         // console_owner_lock; cleared by the owner to hand over

// Shared by all legacy consoles, under the console lock.
struct log_print_buffers console_pbufs;

bool down_trylock_console(void)
{
	int one = 1;
	return __atomic_compare_exchange_n(&console_sem, &one, 0, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

void up_console(void)
{
	__atomic_store_n(&console_sem, 1, __ATOMIC_RELEASE);
}

void __console_unlock(void)
{
	console_locked = 0;
	up_console();
}

unsigned int this_owner(void)
{
	return raw_smp_processor_id() + 1;
}

void console_lock_spinning_enable(void)
{
	if (panic_in_progress())
		return;
	raw_spin_lock(&console_owner_lock);
	console_owner = this_owner();
	raw_spin_unlock(&console_owner_lock);
}

// Clears the owner; true when a waiter took the console lock over (this context must not
// release it then, and its SRCU section has ended).
bool console_lock_spinning_disable_and_check(int cookie)
{
	if (panic_in_progress())
		return false;
	raw_spin_lock(&console_owner_lock);
	bool waiter = READ_ONCE(console_waiter);
	console_owner = 0;
	raw_spin_unlock(&console_owner_lock);
	if (!waiter)
		return false;
	// The waiter spins on this store and owns the semaphore from here on.
	WRITE_ONCE(console_waiter, false);
	console_srcu_read_unlock(cookie);
	return true;
}

bool console_is_usable(const struct console_driver *con, u16 flags)
{
	if (!(flags & CON_ENABLED) || (flags & CON_SUSPENDED))
		return false;
	if (flags & CON_NBCON)
		return false;  // the non-blocking write routines come later
	if (!con->write)
		return false;
	return cpu_online(raw_smp_processor_id()) || (flags & CON_ANYTIME);
}

// Prints the next record for con; false when there was none.
bool console_emit_next_record(struct console_driver *con, bool *handover, int cookie)
{
	struct log_formatted_message pmsg = {};
	unsigned long flags;

	pmsg.pbufs = &console_pbufs;
	*handover = false;
	if (!log_format_next_record(&pmsg, con->seq, con->flags & CON_EXTENDED, true))
		return false;
	con->dropped += pmsg.dropped;
	if (pmsg.outbuf_len == 0) {
		con->seq = pmsg.seq + 1;  // suppressed by level
		return true;
	}
	if (con->dropped && !(con->flags & CON_EXTENDED)) {
		console_prepend_dropped(&pmsg, con->dropped);
		con->dropped = 0;
	}
	// Interrupts off for one record: a hand-over cannot be interrupted halfway.
	printk_defer_section_enter();
	local_irq_save(flags);
	console_lock_spinning_enable();
	con->write(con, console_pbufs.outbuf, pmsg.outbuf_len);
	con->seq = pmsg.seq + 1;
	*handover = console_lock_spinning_disable_and_check(cookie);
	local_irq_restore(flags);
	printk_defer_section_leave();
	return true;
}

// One pass over the consoles until none progresses. Returns whether any console was usable;
// *next_seq is the highest position reached.
bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	bool any_usable = false;
	bool any_progress;

	(void)do_cond_resched;  // nothing to reschedule to yet
	*next_seq = 0;
	*handover = false;
	do {
		struct console_flush_type ft;

		any_progress = false;
		printk_get_console_flush_type(&ft);
		int cookie = console_srcu_read_lock();
		for (struct console_driver *con = console_list; con; con = con->next) {
			u16 flags = READ_ONCE(con->flags);

			if ((flags & CON_NBCON) && (ft.nbcon_atomic || ft.nbcon_offload))
				continue;
			if (!console_is_usable(con, flags))
				continue;
			any_usable = true;
			bool progress = console_emit_next_record(con, handover, cookie);
			if (*handover)
				return false;
			if (con->seq > *next_seq)
				*next_seq = con->seq;
			if (!progress)
				continue;
			any_progress = true;
			if (other_cpu_in_panic()) {
				console_srcu_read_unlock(cookie);
				return false;
			}
		}
		console_srcu_read_unlock(cookie);
	} while (any_progress);
	return any_usable;
}

void __console_flush_and_unlock(void)
{
	bool handover;
	u64 next_seq;

	console_may_schedule = false;
	do {
		bool flushed = console_flush_all(false, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		if (!flushed)
			break;
		// Records that came after the flush but before the release.
	} while (prb_read_record(prb, next_seq, nullptr) && console_trylock());
}

int console_call_setup(struct console_driver *con, char *options)
{
	if (!con->setup)
		return 0;
	console_lock();
	int err = con->setup(con, options);
	console_unlock();
	return err;
}

void try_enable_default_console(struct console_driver *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (console_call_setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CON_ENABLED;
	if (newcon->device)
		newcon->flags |= CON_CONSDEV;
}

int try_enable_preferred_console(struct console_driver *newcon, bool user_specified)
{
	bool last_mark = false;
	int i;

	for (i = 0; i < MAX_CMDLINECONSOLES; i++) {
		struct console_cmdline *c = &console_cmdline[i];

		if (!c->name[0] && !c->devname[0])
			break;
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0) {
				if (newcon->index != c->index)
					continue;
			} else {
				newcon->index = c->index;
			}
			int err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}
	// The loop stopped at an empty entry (whose mark is "not user specified") or at the end.
	if (i < MAX_CMDLINECONSOLES)
		last_mark = console_cmdline[i].user_specified;
	if ((newcon->flags & CON_ENABLED) && last_mark == user_specified)
		return 0;
	return -ENOENT;
}

bool console_is_registered_locked(const struct console_driver *con)
{
	for (struct console_driver *c = console_list; c; c = c->next)
		if (c == con)
			return true;
	return false;
}

const char *console_kind_legacy(const struct console_driver *con)
{
	return (con->flags & CON_NBCON) ? "" : "legacy ";
}

const char *console_kind_boot(const struct console_driver *con)
{
	return (con->flags & CON_BOOT) ? "boot" : "";
}

// Where a new console starts printing.
u64 get_init_console_seq(struct console_driver *newcon, bool bootcon_registered)
{
	if (newcon->flags & (CON_PRINTBUFFER | CON_BOOT))
		return READ_ONCE(syslog_seq);  // the syslog reader's position

	u64 init_seq = prb_end_seq(prb);
	if (bootcon_registered && !keep_bootcon) {
		// Nothing between the boot console and this one may be lost: flush up to the end
		// first; whatever a boot console could not print is printed again here.
		bool handover;
		u64 next_seq;

		console_lock();
		console_flush_all(false, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		for (struct console_driver *con = console_list; con; con = con->next) {
			if ((con->flags & CON_BOOT) && (con->flags & CON_ENABLED) && con->seq < init_seq)
				init_seq = con->seq;
		}
	}
	return init_seq;
}

void console_kinds_recompute(void)
{
	bool legacy = false, nbcon = false, boot = false;

	for (struct console_driver *con = console_list; con; con = con->next) {
		if (con->flags & CON_NBCON)
			nbcon = true;
		else
			legacy = true;
		if (con->flags & CON_BOOT)
			boot = true;
	}
	// A kind only ever goes from present to absent here.
	if (!legacy)
		WRITE_ONCE(have_legacy_console, false);
	if (!nbcon)
		WRITE_ONCE(have_nbcon_console, false);
	if (!boot)
		WRITE_ONCE(have_boot_console, false);
}

void console_list_assert_held(void)
{
	WARN_ON_ONCE(!READ_ONCE(console_list_locked));
}

int unregister_console_locked(struct console_driver *con)
{
	console_list_assert_held();
	pr_info("%s%sconsole [%s%d] disabled\n", console_kind_legacy(con), console_kind_boot(con),
		con->name, con->index);

	int res = console_is_registered_locked(con) ? 0 : -ENODEV;
	if (res == 0 && console_is_usable(con, con->flags)) {
		if (console_trylock())
			console_unlock();
	}
	WRITE_ONCE(con->flags, con->flags & ~CON_ENABLED);
	if (res)
		return res;

	struct console_driver **link = &console_list;
	while (*link != con)
		link = &(*link)->next;
	*link = con->next;
	con->next = nullptr;
	if ((con->flags & CON_CONSDEV) && console_list)
		console_list->flags |= CON_CONSDEV;
	// Nothing walks the list concurrently without the console SRCU, whose grace period is
	// immediate while one CPU runs.
	console_kinds_recompute();
	if (con->exit)
		res = con->exit(con);
	return res;
}

int keep_bootcon_setup(char *)
{
	keep_bootcon = true;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}

int console_msg_format_setup(char *str)
{
	if (str && !strcmp(str, "syslog"))
		console_msg_format_syslog = true;
	if (str && !strcmp(str, "default"))
		console_msg_format_syslog = false;
	return 1;
}

int console_suspend_disable(char *)
{
	console_suspend_enabled = false;
	return 1;
}

} // namespace

bool console_sleep_allowed(void)
{
	return READ_ONCE(console_may_schedule);
}

early_param("keep_bootcon", keep_bootcon_setup);
__setup("console_msg_format=", console_msg_format_setup);
__setup("no_console_suspend", console_suspend_disable);

void console_lock(void)
{
	if (!down_trylock_console())
		BUG();  // single-context lock: contention is impossible without a scheduler
	console_locked = 1;
	console_may_schedule = true;
}

int console_trylock(void)
{
	unsigned long flags;

	if (other_cpu_in_panic())
		return 0;
	printk_defer_section_enter();
	local_irq_save(flags);
	bool ok = down_trylock_console();
	local_irq_restore(flags);
	printk_defer_section_leave();
	if (!ok)
		return 0;
	console_locked = 1;
	console_may_schedule = false;
	return 1;
}

int is_console_locked(void)
{
	return READ_ONCE(console_locked);
}

void console_unlock(void)
{
	struct console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct)
		__console_flush_and_unlock();
	else
		__console_unlock();
}

bool console_trylock_spinning(void)
{
	unsigned long flags;
	bool spin = false;

	if (console_trylock())
		return true;
	if (panic_in_progress())
		return false;
	printk_defer_section_enter();
	local_irq_save(flags);
	raw_spin_lock(&console_owner_lock);
	unsigned int owner = READ_ONCE(console_owner);
	if (!READ_ONCE(console_waiter) && owner && owner != this_owner()) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);
	if (spin) {
		// Bounded by the printing of one record on the owner's CPU.
		while (READ_ONCE(console_waiter))
			cpu_relax();
	}
	local_irq_restore(flags);
	printk_defer_section_leave();
	// Handed over: this context owns the console lock and may not sleep while printing.
	return spin;
}

void console_list_lock(void)
{
	if (__atomic_exchange_n(&console_list_locked, 1, __ATOMIC_ACQUIRE))
		BUG();  // single-context lock until the scheduler exists
}

void console_list_unlock(void)
{
	__atomic_store_n(&console_list_locked, 0, __ATOMIC_RELEASE);
}

// Walkers of the console list; the printing path may run in any context, so no reader-kind
// check (its warning would print).
DEFINE_STATIC_SRCU(console_srcu);

int console_srcu_read_lock(void)
{
	return __srcu_read_lock(&console_srcu);
}

void console_srcu_read_unlock(int cookie)
{
	__srcu_read_unlock(&console_srcu, cookie);
}

void register_console(struct console_driver *newcon)
{
	bool bootcon_registered = false, realcon_registered = false;
	int err;

	console_list_lock();
	if (console_is_registered_locked(newcon)) {
		WARN(true, "console '%s%d' already registered\n", newcon->name, newcon->index);
		goto unlock;
	}
	for (struct console_driver *con = console_list; con; con = con->next) {
		if (con->flags & CON_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}
	if ((newcon->flags & CON_BOOT) && realcon_registered) {
		pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		goto unlock;
	}

	if (preferred_console < 0 &&
	    (!console_list || !console_list->device || (console_list->flags & CON_BOOT)))
		try_enable_default_console(newcon);
	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);
	if (err || (newcon->flags & CON_BRL))
		goto unlock;

	// The boot console printed the old records already.
	if (bootcon_registered && (newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV)
		newcon->flags &= ~CON_PRINTBUFFER;
	newcon->dropped = 0;
	newcon->seq = get_init_console_seq(newcon, bootcon_registered);
	if (newcon->flags & CON_NBCON)
		WRITE_ONCE(have_nbcon_console, true);
	else
		WRITE_ONCE(have_legacy_console, true);
	if (newcon->flags & CON_BOOT)
		WRITE_ONCE(have_boot_console, true);

	if (!console_list || (newcon->flags & CON_CONSDEV)) {
		if (console_list)
			console_list->flags &= ~CON_CONSDEV;
		newcon->flags |= CON_CONSDEV;
		newcon->next = console_list;
		WRITE_ONCE(console_list, newcon);
	} else {
		newcon->next = console_list->next;
		WRITE_ONCE(console_list->next, newcon);
	}

	pr_info("%s%sconsole [%s%d] enabled\n", console_kind_legacy(newcon), console_kind_boot(newcon),
		newcon->name, newcon->index);

	if (bootcon_registered && (newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV &&
	    !keep_bootcon) {
		struct console_driver *con = console_list;
		while (con) {
			struct console_driver *next = con->next;
			if (con->flags & CON_BOOT)
				(void)unregister_console_locked(con);
			con = next;
		}
	}
unlock:
	console_list_unlock();
}

int unregister_console(struct console_driver *con)
{
	console_list_lock();
	int res = unregister_console_locked(con);
	console_list_unlock();
	return res;
}

void console_force_preferred_locked(struct console_driver *con)
{
	console_list_assert_held();
	if (!console_is_registered_locked(con) || console_list == con)
		return;
	struct console_driver **link = &console_list;
	while (*link != con)
		link = &(*link)->next;
	*link = con->next;
	console_list->flags &= ~CON_CONSDEV;
	con->flags |= CON_CONSDEV;
	con->next = console_list;
	WRITE_ONCE(console_list, con);
}

bool console_wait_flushed(unsigned int timeout_ms, bool reset_on_progress)
{
	struct console_flush_type ft;
	u64 behind = 0;

	// Nobody waits this early in start-up.
	if (system_state == SYSTEM_BOOTING)
		return false;
	// Without timers or sleeping, one flush attempt is all the wait there is.
	(void)timeout_ms;
	(void)reset_on_progress;
	u64 target = prb_upcoming_seq(prb);
	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct && console_trylock())
		console_unlock();
	if (!console_trylock())
		return false;
	for (struct console_driver *con = console_list; con; con = con->next) {
		if (console_is_usable(con, con->flags) && con->seq < target)
			behind += target - con->seq;
	}
	__console_unlock();
	return behind == 0;
}

void console_suspend(struct console_driver *con)
{
	console_wait_flushed(1000, true);
	console_list_lock();
	WRITE_ONCE(con->flags, con->flags & ~CON_ENABLED);
	console_list_unlock();
}

void console_resume(struct console_driver *con)
{
	console_list_lock();
	WRITE_ONCE(con->flags, con->flags | CON_ENABLED);
	console_list_unlock();
	log_flush_kick();
}

void console_suspend_all(void)
{
	if (console_suspend_enabled)
		pr_info("Suspending console(s) (use no_console_suspend to debug)\n");
	console_wait_flushed(1000, true);
	WRITE_ONCE(printk_offload_blocked, true);
	if (!console_suspend_enabled)
		return;
	console_list_lock();
	for (struct console_driver *con = console_list; con; con = con->next)
		WRITE_ONCE(con->flags, con->flags | CON_SUSPENDED);
	console_list_unlock();
}

void console_resume_all(void)
{
	WRITE_ONCE(printk_offload_blocked, false);
	if (console_suspend_enabled) {
		console_list_lock();
		for (struct console_driver *con = console_list; con; con = con->next)
			WRITE_ONCE(con->flags, con->flags & ~CON_SUSPENDED);
		console_list_unlock();
	}
	log_flush_kick();
	console_wait_flushed(1000, true);
}

void console_unblank_all(void)
{
	bool found = false;

	for (struct console_driver *con = console_list; con; con = con->next) {
		u16 flags = READ_ONCE(con->flags);
		if ((flags & CON_ENABLED) && !(flags & CON_SUSPENDED) && con->unblank)
			found = true;
	}
	if (!found || !console_trylock())
		return;
	for (struct console_driver *con = console_list; con; con = con->next) {
		u16 flags = READ_ONCE(con->flags);
		if ((flags & CON_ENABLED) && !(flags & CON_SUSPENDED) && con->unblank)
			con->unblank();
	}
	console_unlock();
}

void console_panic_flush(int mode)
{
	bool handover;
	u64 next_seq;

	console_may_schedule = false;
	if (mode == 1) {
		u64 oldest = prb_oldest_seq(prb);
		for (struct console_driver *con = console_list; con; con = con->next)
			con->seq = oldest;
	}
	// Without the console lock: only once legacy consoles may print in panic.
	if (legacy_allow_panic_sync)
		console_flush_all(false, &next_seq, &handover);
}

void console_allow_legacy_panic_print(void)
{
	struct console_flush_type ft;

	legacy_allow_panic_sync = true;
	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct && console_trylock())
		console_unlock();
}

void console_replay_log(void)
{
	if (!console_trylock())
		return;
	u64 oldest = prb_oldest_seq(prb);
	for (struct console_driver *con = console_list; con; con = con->next)
		con->seq = oldest;
	console_unlock();
}

void console_kick_flush(void)
{
	log_flush_kick();
}

struct tty_driver *console_terminal_driver(int *index)
{
	struct tty_driver *driver = nullptr;

	console_lock();
	for (struct console_driver *con = console_list; con && !driver; con = con->next) {
		if (con->device)
			driver = con->device(con, index);
	}
	console_unlock();
	return driver;
}

void early_console_printf(const char *fmt, ...)
{
	char buf[512];
	va_list args;

	if (!early_console)
		return;
	va_start(args, fmt);
	int len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	early_console->write(early_console, buf, len);
}

// The printk CPU lock: owner -1 when free, else a CPU number; re-entry from the owning CPU
// nests. Callers keep interrupts off around it.
namespace {
atomic_t printk_cpu_sync_owner = ATOMIC_INIT(-1);
int printk_cpu_sync_nested;  // printk_cpu_sync_owner
} // namespace

int __printk_cpu_sync_try_get(void)
{
	int cpu = (int)raw_smp_processor_id();
	int old = -1;

	if (atomic_try_cmpxchg(&printk_cpu_sync_owner, &old, cpu))
		return 1;
	if (old == cpu) {
		printk_cpu_sync_nested++;
		return 1;
	}
	return 0;
}

void __printk_cpu_sync_wait(void)
{
	while (atomic_read(&printk_cpu_sync_owner) != -1)
		cpu_relax();
}

void __printk_cpu_sync_put(void)
{
	if (printk_cpu_sync_nested) {
		printk_cpu_sync_nested--;
		return;
	}
	atomic_set_release(&printk_cpu_sync_owner, -1);
}

bool printk_cpu_sync_owned(void)
{
	return atomic_read(&printk_cpu_sync_owner) == (int)raw_smp_processor_id();
}
