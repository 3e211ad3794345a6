// Initcalls: the early table and the eight level tables of place-relative entries, the wrapper
// that runs one initcall and repairs what it left behind, the black list, the debug probes, and
// the first kernel thread that runs them.
#include <asm/reboot.h>
#include <zantor/bootmem.h>
#include <zantor/completion.h>
#include <zantor/bug.h>
#include <zantor/div64.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/list.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/selftest.h>
#include <zantor/sprintf.h>
#include <zantor/start.h>
#include <zantor/string.h>

#include "init_args.h"
#include "initcalls.h"
#include "start_calls.h"

extern "C" initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[],
	__initcall2_start[], __initcall3_start[], __initcall4_start[], __initcall5_start[],
	__initcall6_start[], __initcall7_start[], __initcall_end[];

// Level n runs from entry n up to entry n + 1.
static initcall_entry_t *const initcall_levels[] __initconst = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start,
	__initcall4_start, __initcall5_start, __initcall6_start, __initcall7_start,
	__initcall_end,
};

static const char *const initcall_level_names[] __initconst = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};
static_assert(ARRAY_SIZE(initcall_levels) == ARRAY_SIZE(initcall_level_names) + 1);

static bool initcall_debug;
core_param(initcall_debug, initcall_debug, bool, 0644);

static initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return (initcall_t)((uintptr_t)entry + (uintptr_t)*entry);
}

// The black list: names from "initcall_blacklist=", never emptied.
struct blacklist_entry {
	struct list_head next;
	char *buf;
};
static LIST_HEAD(blacklisted_initcalls);

static int __init initcall_blacklist(char *str)
{
	char *str_entry;

	do {
		str_entry = strsep(&str, ",");
		if (!str_entry)
			break;
		pr_debug("blacklisting initcall %s\n", str_entry);
		struct blacklist_entry *entry = (struct blacklist_entry *)bootmem_alloc_or_panic(
			sizeof(*entry), 64, "initcall_blacklist");
		size_t len = strlen(str_entry) + 1;
		entry->buf = (char *)bootmem_alloc_or_panic(len, 64, "initcall_blacklist");
		memcpy(entry->buf, str_entry, len);
		list_add(&entry->next, &blacklisted_initcalls);
	} while (str);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

static bool initcall_blacklisted(initcall_t fn)
{
	char fn_name[650];
	struct blacklist_entry *entry;

	if (list_empty(&blacklisted_initcalls))
		return false;
	snprintf(fn_name, sizeof(fn_name), "%ps", (void *)fn);
	char *blank = strchr(fn_name, ' ');
	if (blank)
		*blank = '\0';
	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (strcmp(fn_name, entry->buf) == 0) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

// Three probe slots stand in for the initcall trace events until tracing exists.
static void (*initcall_start_probe)(initcall_t fn);
static void (*initcall_finish_probe)(initcall_t fn, int ret);
static void (*initcall_level_probe)(const char *level);
static s64 initcall_start_time;

static void trace_initcall_start_probe(initcall_t fn)
{
	pr_debug("calling  %pS @ %i\n", (void *)fn, task_pid_nr(current));
	initcall_start_time = ktime_get();
}

static void trace_initcall_finish_probe(initcall_t fn, int ret)
{
	s64 duration = ktime_get() - initcall_start_time;
	pr_debug("initcall %pS returned %d after %lld usecs\n", (void *)fn, ret,
		 (long long)div_s64(duration, 1000));
}

static void trace_initcall_level_probe(const char *level)
{
	pr_debug("entering initcall level: %s\n", level);
}

void initcall_debug_enable(void)
{
	initcall_start_probe = trace_initcall_start_probe;
	initcall_finish_probe = trace_initcall_finish_probe;
	initcall_level_probe = trace_initcall_level_probe;
}

bool initcall_debug_requested(void)
{
	return initcall_debug;
}

static void trace_initcall_level(const char *level)
{
	if (initcall_level_probe)
		initcall_level_probe(level ?: "(null)");
}

int initcall_run_one(initcall_t fn)
{
	int count = preempt_count();
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;

	if (initcall_start_probe)
		initcall_start_probe(fn);
	ret = fn();
	if (initcall_finish_probe)
		initcall_finish_probe(fn, ret);

	msgbuf[0] = '\0';
	if (preempt_count() != count) {
		(void)strscpy(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		*preempt_count_ptr() = count;
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", (void *)fn, msgbuf);

	add_device_randomness_empty();
	return ret;
}

static void initcall_table_run(const initcall_entry_t *start, const initcall_entry_t *end)
{
	for (const initcall_entry_t *entry = start; entry < end; entry++)
		(void)initcall_run_one(initcall_from_entry(entry));
}

static int ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg)
{
	(void)param;
	(void)val;
	(void)doing;
	(void)arg;
	return 0;
}

static void __init do_initcalls(void)
{
	size_t len = saved_cmdline_len + 1;
	char *command_line = (char *)bootmem_alloc_aligned(len, 1);

	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);
	for (int level = 0; level < (int)ARRAY_SIZE(initcall_level_names); level++) {
		// Parameters of this level take their values just before its initcalls run.
		memcpy(command_line, saved_cmdline, len);
		(void)param_args_parse(initcall_level_names[level], command_line, __start___param,
				       (unsigned int)(__stop___param - __start___param), (s16)level,
				       (s16)level, nullptr, ignore_unknown_bootoption);
		trace_initcall_level(initcall_level_names[level]);
		initcall_table_run(initcall_levels[level], initcall_levels[level + 1]);
	}
	bootmem_free(command_line, len);
}

static void __init first_thread_setup(void)
{
	// Allocation may sleep and start I/O from here on.
	gfp_permitted_mask = GFP_ALL_MASK;
	smp_prepare_cpus_bounded();
	workqueue_full_init();
	vm_stat_init();

	// The start-up self-checks of the test image run before any initcall.
	selftests_run();

	trace_initcall_level("early");
	initcall_table_run(__initcall_start, __initcall0_start);

	smp_bringup_secondaries();
	scheduler_start_up_smp();
	workqueue_topology_init();
	async_workqueue_init();
	page_alloc_init_late();
	cpuset_init_smp();
	driver_core_init();
	proc_irq_dirs_init();

	do_initcalls();
}

int first_thread_main(void *unused)
{
	(void)unused;
	wait_for_completion(&kthreadd_ready);
	first_thread_setup();
	async_synchronize_full();

	system_state = SYSTEM_FREEING_INITMEM;
	firmware_map_tables_move();
	kernel_image_pages_free_init();

	if (kernel_rodata_protect)
		rodata_write_protect();
	else
		pr_info("Kernel memory protection disabled.\n");

	system_state = SYSTEM_RUNNING;
	rcu_mark_boot_ended();
	sysctl_boot_words_apply();

	// No user program can run yet: the boot ends here.
	machine_restart_emergency();
}
