// The set-up calls of other subsystems that the start-up sequence and the first kernel thread
// make, in the order they are made. Each subsystem defines its own; until it exists its call is
// an empty function in its directory.
#pragma once

#include <zantor/compiler.h>

// Processes (kernel/fork, kernel/pid, kernel/signal, kernel/nsproxy, kernel/utsname).
void task_stack_end_guard_set(void);
void pid_allocator_init(void);
void cred_init(void);
void fork_init(void);
void proc_caches_init(void);
void uts_ns_init(void);
void nsfs_tree_init(void);
void signals_init(void);

// Control groups and cpusets.
void cgroup_init_early(void);
void cgroup_init(void);
void cpuset_init(void);
void cpuset_init_smp(void);

// CPU hot-plug and cross-CPU calls.
void boot_cpu_mark(void);
void nr_cpu_ids_setup(void);
void boot_cpu_hotplug_mark(void);
void csd_queues_setup(void);
void smp_prepare_cpus_bounded(void);
void smp_bringup_secondaries(void);

// Architecture: per-CPU areas, traps, interrupts, time, CPU identification, ACPI glue.
void smp_processor_identity_setup(void);
void per_cpu_areas_setup(void);
void smp_prepare_boot_cpu(void);
void trap_init(void);
void init_irq_vectors(void);
void arch_time_init(void);
void arch_late_time_init(void);
void text_poke_area_init(void);
void arch_post_acpi_subsys_init(void);
void firmware_map_tables_move(void);

// Memory.
void mm_core_init(void);
void kmem_cache_init_late(void);
void kvfree_rcu_init(void);
void kfence_init(void);
void setup_per_cpu_pagesets(void);
void anon_vma_init(void);
void page_alloc_init_late(void);
void page_cache_init(void);
void mem_cgroup_init(void);
void vm_stat_init(void);
void kernel_image_pages_free_init(void);

// Scheduler.
void sched_clock_init(void);
void housekeeping_init(void);

// Interrupts, workqueues, RCU, softirqs.
void early_irq_init(void);
void workqueue_early_init(void);
void workqueue_full_init(void);
void workqueue_topology_init(void);
void rcu_boot_announce(void);
void rcu_boot_init(void);
void srcu_init(void);
void rcu_note_scheduler_start(void);
void rcu_mark_boot_ended(void);
void softirq_init(void);
void proc_irq_dirs_init(void);

// Time.
void tick_init(void);
void timers_init(void);
void hrtimers_init(void);
void timekeeping_init(void);
void delay_loop_calibrate(void);

// Random numbers.
void random_init_early(const char *command_line);
void random_init(void);
void add_device_randomness_empty(void);

// Kernel log, debugging, tracing, performance events.
void log_buf_setup(void);
void console_init(void);
void ftrace_init(void);
void early_trace_init(void);
void trace_init(void);
void perf_event_init(void);
void debugger_init_late(void);
void taskstats_init_early(void);
void delayacct_init(void);

// VFS.
void vfs_caches_init_early(void);
void vfs_caches_init(void);
void seq_file_init(void);
void proc_root_init(void);
void nsfs_init(void);
void pidfs_init(void);

// Keys, ACPI, network namespaces, device model, asynchronous calls.
void key_init(void);
void acpi_early_init(void);
void acpi_subsystem_enable(void);
void net_ns_init(void);
void driver_core_init(void);
void async_workqueue_init(void);
void async_synchronize_full(void);

// Late start-up pieces of memory protection and sysctl.
void rodata_write_protect(void);
void sysctl_boot_words_apply(void);
// Lowest usable low-memory page frame (the memory map sets it).
extern unsigned long min_low_pfn;
