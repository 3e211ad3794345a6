// The common warning report that runs after a warning site fired or a warning message was
// printed, the panic-on-warn and warning-limit checks, and the reset of once-only warnings.
#include <zantor/bug.h>
#include <zantor/bug_table.h>
#include <zantor/console.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kstrtox.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/string.h>

int panic_on_warn;
unsigned int warn_limit;
static int warn_count;  // atomic
static u64 clear_warn_once;

core_param(panic_on_warn, panic_on_warn, int, 0644);

unsigned int warn_count_get(void)
{
	return (unsigned int)__atomic_load_n(&warn_count, __ATOMIC_RELAXED);
}

void warn_panic_check(const char *origin)
{
	if (READ_ONCE(panic_on_warn))
		panic("%s: panic_on_warn set ...\n", origin);

	unsigned int count = (unsigned int)__atomic_add_fetch(&warn_count, 1, __ATOMIC_SEQ_CST);
	unsigned int limit = READ_ONCE(warn_limit);
	if (limit && count >= limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, (int)limit);
}

void __warn_printk(const char *fmt, ...)
{
	va_list args;

	// No context tracking yet: RCU watches every CPU that runs kernel code.
	preempt_disable();
	_printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
	preempt_enable();
}

void warn_emit(const char *file, int line, void *caller, unsigned int taint,
	       struct register_frame *regs, struct warn_args *args)
{
	console_emergency_section_enter();

	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(),
			task_pid_nr(current), file, line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(),
			task_pid_nr(current), caller);

	if (args)
		vprintk(args->fmt, args->args);

	print_loaded_modules();

	// Without a register frame (the interim call entry) the banner comes from dump_stack.
	if (regs) {
		regs_banner_print(KERN_DEFAULT);
		warn_panic_check("kernel");
	} else {
		warn_panic_check("kernel");
		dump_stack();
	}

	pr_warn("---[ end trace %016llx ]---\n", 0ull);
	add_taint(taint, LOCKDEP_STILL_OK);
	console_emergency_section_exit();
}

// The flag bytes of WARN_ONCE sites; weak because a host test binary may hold none.
extern "C" __weak bool __start_warn_once[];
extern "C" __weak bool __stop_warn_once[];

static void warn_once_reset(void)
{
	bug_clear_once();
	if (__start_warn_once && __stop_warn_once)
		memset(__start_warn_once, 0, (size_t)(__stop_warn_once - __start_warn_once));
}

void warn_once_reset_set(u64 value)
{
	// The periodic re-arm needs timers: until they exist only the immediate reset acts, and a
	// period is stored so that it reads back.
	if (value > 1) {
		WRITE_ONCE(clear_warn_once, value);
		return;
	}
	WRITE_ONCE(clear_warn_once, 0ull);
	if (value == 1)
		warn_once_reset();
}

u64 warn_once_reset_get(void)
{
	return READ_ONCE(clear_warn_once);
}

// "clear_warn_once=<n>": stored now, applied at late start-up.
static int __init clear_warn_once_setup(char *s)
{
	unsigned long long value;

	if (!s)
		return -EINVAL;
	int err = kstrtoull(s, 0, &value);
	if (err)
		return err;
	clear_warn_once = value;
	return 1;
}
__setup("clear_warn_once=", clear_warn_once_setup);

static int __init clear_warn_once_init(void)
{
	if (clear_warn_once)
		warn_once_reset_set(clear_warn_once);
	return 0;
}
late_initcall(clear_warn_once_init);
