// The start-up sequence of the kernel image: brings every subsystem's early state up in one
// fixed order on the boot CPU, parses the command line, enables interrupts and hands over to
// the first kernel thread.
#include <asm/alternative.h>
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <generated/version.h>
#include <zantor/bootmem.h>
#include <zantor/bug.h>
#include <zantor/buildid.h>
#include <zantor/err.h>
#include <zantor/extable.h>
#include <zantor/irqflags.h>
#include <zantor/jump_label.h>
#include <zantor/kthread.h>
#include <zantor/maple_tree.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/security.h>
#include <zantor/start.h>
#include <zantor/string.h>
#include <zantor/xarray.h>

#include "init_args.h"
#include "initcalls.h"
#include "start_calls.h"

static const char orvik_banner[] =
	"Orvik version " ZANTOR_RELEASE " (" ZANTOR_BUILD_USER "@" ZANTOR_BUILD_HOST ") ("
	ZANTOR_COMPILER ", " ZANTOR_LINKER ") " ZANTOR_BUILD_VERSION "\n";

const struct boot_option_entry *boot_option_table_start = __setup_start;
const struct boot_option_entry *boot_option_table_end = __setup_end;

bool early_boot_irqs_off;
char *saved_cmdline;
unsigned int saved_cmdline_len;
// Cut into words in place by the main parse: parameter names and values point into it for
// the life of the system.
static char *static_cmdline;

static void __init setup_command_line(const char *command_line)
{
	size_t len = strlen(boot_cmdline_buffer);

	saved_cmdline = (char *)bootmem_alloc_or_panic(len + 1, 64, "setup_command_line");
	memcpy(saved_cmdline, boot_cmdline_buffer, len + 1);
	saved_cmdline_len = (unsigned int)len;

	len = strlen(command_line);
	static_cmdline = (char *)bootmem_alloc_or_panic(len + 1, 64, "setup_command_line");
	memcpy(static_cmdline, command_line, len + 1);
}

// The initial RAM disk must not start below the lowest page the memory map leaves usable.
static void __init initrd_position_check(void)
{
	constexpr unsigned int PAGE_SHIFT = 12;
	unsigned long frame = (initrd_start - PAGE_OFFSET) >> PAGE_SHIFT;

	if (initrd_start && !initrd_below_start_ok && frame < min_low_pfn) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n", frame, min_low_pfn);
		initrd_start = 0;
		initrd_end = 0;
	}
}

static u32 boot_canary_value(void)
{
	u32 lo, hi;

	__asm__ __volatile__("rdtsc" : "=a"(lo), "=d"(hi));
	return lo ^ hi;
}

void __init kernel_start_sequence(void)
{
	char *command_line;

	task_stack_end_guard_set();
	smp_processor_identity_setup();
	build_id_init();
	cgroup_init_early();

	local_irq_disable();
	early_boot_irqs_off = true;

	boot_cpu_mark();
	pr_notice("%s", orvik_banner);
	arch_setup(&command_line);
	static_key_initialized = true;
	early_security_init();
	boot_config_trailer_strip();
	setup_command_line(command_line);
	nr_cpu_ids_setup();
	per_cpu_areas_setup();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_mark();

	pr_notice("Kernel command line: %s\n", saved_cmdline);
	early_options_parse();
	boot_command_line_parse(static_cmdline, __start___param,
				(unsigned int)(__stop___param - __start___param));

	random_init_early(command_line);
	log_buf_setup();
	vfs_caches_init_early();
	exception_table_sort_main();
	trap_init();
	mm_core_init();
	maple_tree_cache_init();
	text_poke_area_init();
	ftrace_init();
	early_trace_init();
	scheduler_start_up();

	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();

	radix_tree_cache_init();
	housekeeping_init();
	workqueue_early_init();
	rcu_boot_announce();
	rcu_boot_init();
	kvfree_rcu_init();
	trace_init();

	if (initcall_debug_requested())
		initcall_debug_enable();

	early_irq_init();
	init_irq_vectors();
	tick_init();
	timers_init();
	srcu_init();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	arch_time_init();
	random_init();
	kfence_init();

	init_task.stack_canary = boot_canary_value();

	perf_event_init();
	csd_queues_setup();

	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_off = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();

	if (init_overflow_kind)
		panic("Too many boot %s vars at `%s'", init_overflow_kind, init_overflow_param);

	initrd_position_check();

	setup_per_cpu_pagesets();
	acpi_early_init();
	arch_late_time_init();
	sched_clock_init();
	delay_loop_calibrate();
	cpu_finalize_boot();
	alt_boot_patch();
	pid_allocator_init();
	anon_vma_init();
	cred_init();
	fork_init();
	proc_caches_init();
	uts_ns_init();
	nsfs_tree_init();
	key_init();
	security_init();
	debugger_init_late();
	net_ns_init();
	vfs_caches_init();
	page_cache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	nsfs_init();
	pidfs_init();
	cpuset_init();
	mem_cgroup_init();
	cgroup_init();
	taskstats_init_early();
	delayacct_init();
	acpi_subsystem_enable();
	arch_post_acpi_subsys_init();

	boot_threads_start();
}

DECLARE_COMPLETION(kthreadd_ready);

void boot_threads_start(void)
{
	rcu_note_scheduler_start();
	system_state = SYSTEM_SCHEDULING;
	(void)cpu_sched_starting(0);
	(void)cpu_sched_activate(0);
	// The first thread runs the initcalls as a task of its own; the boot task is CPU 0's idle
	// task from here on and never sleeps. kthreadd comes second; the first thread waits until
	// it exists before doing anything else.
	if (user_thread_spawn(first_thread_main, nullptr, 0) < 0)
		panic("boot_threads_start: cannot start the first thread");
	// kthreadd is remembered before the first thread may ask it for threads.
	struct task_struct *creator = task_spawn_ref(kthreadd, nullptr, "kthreadd", 0, true);
	if (IS_ERR(creator))
		panic("boot_threads_start: cannot start kthreadd");
	thread_creator_task = creator;
	complete(&kthreadd_ready);
	idle_thread_entry(0);
}
