// Stack dumps: the identification banner that opens every dump, warning and oops report (CPU,
// task, taint state, exact build), and the dump itself.
#include <asm/stacktrace.h>
#include <generated/version.h>
#include <zantor/cred.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

static char dump_stack_arch_desc_str[128];

void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_banner_print(const char *log_lvl)
{
	static const char build_version[] = ZANTOR_BUILD_VERSION;
	struct task_struct *task = current;
	const struct cred *cred = current_cred();
	unsigned int uid = cred ? cred->euid : 0;
	// The build number with its '#': the version text up to its first blank.
	int version_len = (int)strcspn(build_version, " ");

	// The empty text after the command name stands where a loaded crash kernel would be named.
	_printk("%sCPU: %d UID: %u PID: %d Comm: %.20s %s%s %s %.*s %s %s\n", log_lvl,
		raw_smp_processor_id(), uid, task_pid_nr(task), task->comm, "",
		taint_summary_string(), ZANTOR_RELEASE, version_len, build_version,
		preempt_model_string(), "");
	if (taint_mask_get())
		_printk("%s%s\n", log_lvl, taint_summary_string_verbose());
	if (dump_stack_arch_desc_str[0])
		_printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

void regs_banner_print(const char *log_lvl)
{
	dump_stack_banner_print(log_lvl);
}

// The call trace follows the banner once the unwinder exists.
void dump_stack_lvl(const char *log_lvl)
{
	dump_stack_banner_print(log_lvl);
	task_stack_print(nullptr, nullptr, log_lvl);
}

void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}
