// Panic, the kernel's orderly end after a fatal error, and the steps that bracket every oops
// report (entry and exit, the pause-on-oops gate, the end-of-trace line).
#include <zantor/console.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/moduleparam.h>
#include <zantor/notifier.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/sys_info.h>

int panic_owner_cpu = -1;
bool panic_triggering_all_cpu_backtrace;
static bool panic_this_cpu_backtrace_printed;
static int panic_other_cpus_stopped;

int panic_timeout;
int panic_on_oops;
unsigned long panic_print;
bool panic_console_replay;
bool crash_kexec_post_notifiers;
int pause_on_oops;
int oops_all_cpu_backtrace;
int panic_reboot_mode = -1;

long (*panic_blink)(int state);
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

constexpr size_t PANIC_MSG_BUFSZ = 1024;

static long panic_blink_none(int state)
{
	(void)state;
	return 0;
}

bool panic_try_start(void)
{
	int old = -1;
	int cpu = (int)raw_smp_processor_id();
	return __atomic_compare_exchange_n(&panic_owner_cpu, &old, cpu, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_SEQ_CST);
}

void panic_reset(void)
{
	__atomic_store_n(&panic_owner_cpu, -1, __ATOMIC_SEQ_CST);
}

bool panic_in_progress(void)
{
	return __atomic_load_n(&panic_owner_cpu, __ATOMIC_RELAXED) != -1;
}

bool panic_on_this_cpu(void)
{
	return __atomic_load_n(&panic_owner_cpu, __ATOMIC_RELAXED) == (int)raw_smp_processor_id();
}

bool panic_on_other_cpu(void)
{
	return panic_in_progress() && !panic_on_this_cpu();
}

void panic_self_stop(void)
{
	for (;;)
		__asm__ __volatile__("pause" ::: "memory");
}

void nmi_panic_self_stop_default(struct register_frame *regs)
{
	(void)regs;
	panic_self_stop();
}

// One CPU only: stopping the others and asking them for backtraces have nobody to reach yet.
static void panic_platform_stop_other_cpus(void)
{
}

void panic_stop_other_cpus_once(void)
{
	if (__atomic_exchange_n(&panic_other_cpus_stopped, 1, __ATOMIC_SEQ_CST))
		return;
	panic_platform_stop_other_cpus();
}

void nmi_panic(struct register_frame *regs, const char *msg)
{
	if (panic_try_start())
		panic("%s", msg);
	else if (panic_on_other_cpu())
		nmi_panic_self_stop_default(regs);
}

// The blink schedule of the reboot wait and of the final loop: blink when due, the next blink
// 200 ms later, 100 ms steps. Returns the new elapsed time.
static long panic_blink_step(long elapsed, long *next_blink, int *state)
{
	if (elapsed >= *next_blink) {
		*state ^= 1;
		elapsed += panic_blink(*state);
		*next_blink = elapsed + 200;
	}
	panic_delay_ms(100);
	return elapsed + 100;
}

void vpanic(const char *fmt, va_list args)
{
	static char buf[PANIC_MSG_BUFSZ];

	// A warning further down this path must not start a second panic.
	if (panic_on_warn)
		panic_on_warn = 0;
	local_irq_disable();
	preempt_disable_notrace();

	if (!panic_try_start() && !panic_on_this_cpu())
		panic_self_stop();

	console_verbose();
	oops_progress_update(1);

	size_t len = (size_t)vscnprintf(buf, sizeof(buf), fmt, args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	pr_emerg("Kernel panic - not syncing: %s\n", buf);

	// An oops already printed this stack (taint D), or this is a nested report.
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();
	panic_this_cpu_backtrace_printed = true;

	// No kernel debugger yet. The backtrace request has no other CPU to reach.
	if (panic_print & SYS_INFO_ALL_CPU_BT) {
		panic_triggering_all_cpu_backtrace = true;
		panic_triggering_all_cpu_backtrace = false;
	}

	if (!crash_kexec_post_notifiers)
		panic_platform_stop_other_cpus();
	else
		panic_stop_other_cpus_once();

	console_allow_legacy_panic_print();
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	sys_info_dump(panic_print);
	// No log dumpers are registered yet.

	console_unblank_all();
	debug_locks_off();
	console_panic_flush(0);
	if ((panic_print & PANIC_CONSOLE_REPLAY) || panic_console_replay)
		console_panic_flush(1);

	if (!panic_blink)
		panic_blink = panic_blink_none;

	long elapsed = 0;
	long next_blink = 0;
	int state = 0;
	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		// The time-out is re-read on every pass: a notifier may have changed it.
		while (elapsed < (long)READ_ONCE(panic_timeout) * 1000)
			elapsed = panic_blink_step(elapsed, &next_blink, &state);
	}
	if (panic_timeout != 0)
		emergency_restart();

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	WRITE_ONCE(printk_suppressed, 1);
	console_panic_flush(0);
	local_irq_enable();
	for (;;)
		elapsed = panic_blink_step(elapsed, &next_blink, &state);
}

void panic(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vpanic(fmt, args);
}

// Pause gate: the first oopsing CPU prints at once; the next one counts pause_on_oops seconds
// for everybody, then frees the print slot.
static DEFINE_RAW_SPINLOCK(pause_on_oops_lock);
static int pause_on_oops_flag;  // print slot taken
static int spin_counter;

static void oops_pause_gate(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		spin_counter = pause_on_oops;
		do {
			raw_spin_unlock(&pause_on_oops_lock);
			panic_delay_ms(1000);
			raw_spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter) {
			raw_spin_unlock(&pause_on_oops_lock);
			panic_delay_ms(1);
			raw_spin_lock(&pause_on_oops_lock);
		}
	}
	raw_spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

bool oops_print_allowed(void)
{
	return READ_ONCE(pause_on_oops_flag) == 0;
}

void oops_common_enter(void)
{
	console_emergency_section_enter();
	// No tracing core yet to turn off.
	debug_locks_off();
	if (READ_ONCE(pause_on_oops))
		oops_pause_gate();
	// A backtrace request of every online CPU reaches nobody else while one CPU runs.
}

void oops_common_exit(void)
{
	if (READ_ONCE(pause_on_oops))
		oops_pause_gate();
	pr_warn("---[ end trace %016llx ]---\n", 0ull);
	console_emergency_section_exit();
	// No log dumpers are registered yet.
}

void panic_print_deprecation_note(void)
{
	static bool noted;

	if (noted)
		return;
	noted = true;
	pr_info("Kernel: The 'panic_print' parameter is now deprecated. Please use "
		"'panic_sys_info' and 'panic_console_replay' instead.\n");
}

static int panic_print_set(const char *val, const struct param_entry *kp)
{
	panic_print_deprecation_note();
	return param_set_ulong(val, kp);
}

static int panic_print_get(char *buffer, const struct param_entry *kp)
{
	return param_get_ulong(buffer, kp);
}

static const struct param_type_ops panic_print_ops = {
	.flags = 0,
	.set = panic_print_set,
	.get = panic_print_get,
	.free = nullptr,
};

core_param(panic, panic_timeout, int, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_console_replay, panic_console_replay, bool, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);
__param_record(panic_print, "panic_print", &panic_print_ops, &panic_print, 0644, -1, 0);

const struct panic_sysctl_row panic_sysctl_table[PANIC_SYSCTL_ROWS] = {
	{ "oops_all_cpu_backtrace", &oops_all_cpu_backtrace, 0644, PANIC_SYSCTL_INT_MINMAX, 0, 1 },
	{ "tainted", nullptr, 0644, PANIC_SYSCTL_TAINTED, 0, 0 },
	{ "panic", &panic_timeout, 0644, PANIC_SYSCTL_INT, 0, 0 },
	{ "panic_on_oops", &panic_on_oops, 0644, PANIC_SYSCTL_INT, 0, 0 },
	{ "panic_print", &panic_print, 0644, PANIC_SYSCTL_PANIC_PRINT, 0, 0 },
	{ "panic_on_warn", &panic_on_warn, 0644, PANIC_SYSCTL_INT_MINMAX, 0, 1 },
	{ "warn_limit", &warn_limit, 0644, PANIC_SYSCTL_UINT, 0, 0 },
	{ "panic_sys_info", &panic_print, 0644, PANIC_SYSCTL_SYS_INFO, 0, 0 },
};

// "oops=panic": panic on every oops. Other values are accepted and change nothing.
static int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

static int __init panic_sys_info_setup(char *s)
{
	panic_print = sys_info_parse_names(s);
	return 1;
}
__setup("panic_sys_info=", panic_sys_info_setup);
