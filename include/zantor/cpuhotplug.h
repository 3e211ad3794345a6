// CPU hot-plug states: the numbered steps every CPU passes going up and down, the per-CPU
// records of where each CPU stands, and the registration of subsystem callbacks for a state.
// Lock order: cpu_maps_mutex, then the CPU-hotplug lock (cpus_read_lock / cpus_exclusive_lock),
// then cpuhp_table_mutex.
#pragma once

#include <zantor/compiler.h>
#include <zantor/completion.h>
#include <zantor/types.h>

struct task_struct;
struct cpumask;

// The state-number map. Below CPUHP_KICK_AP: prepare and dead states, run by the control CPU.
// CPUHP_IDLE_DEAD to CPUHP_AP_ONLINE - 1: run on the CPU itself with interrupts off. Above
// CPUHP_TEARDOWN: run in the CPU's own hot-plug thread "cpuhp/%u".
constexpr int CPUHP_OFFLINE = 0;
constexpr int CPUHP_THREADS_PREPARE = 1;
constexpr int CPUHP_PERF_X86_PREPARE = 2;
constexpr int CPUHP_PERF_X86_AMD_UNCORE_PREP = 3;
constexpr int CPUHP_X86_HPET_DEAD = 6;
constexpr int CPUHP_X86_MCE_DEAD = 7;
constexpr int CPUHP_VIRT_NET_DEAD = 8;
constexpr int CPUHP_SLUB_DEAD = 10;
constexpr int CPUHP_MM_WRITEBACK_DEAD = 12;
constexpr int CPUHP_MM_VMSTAT_DEAD = 13;
constexpr int CPUHP_SOFTIRQ_DEAD = 14;
constexpr int CPUHP_BLOCK_SOFTIRQ_DEAD = 20;
constexpr int CPUHP_BIO_DEAD = 21;
constexpr int CPUHP_ACPI_CPUDRV_DEAD = 22;
constexpr int CPUHP_BLK_MQ_DEAD = 24;
constexpr int CPUHP_FS_BUFF_DEAD = 25;
constexpr int CPUHP_PRINTK_DEAD = 26;
constexpr int CPUHP_MM_MEMCQ_DEAD = 27;
constexpr int CPUHP_PERCPU_CNT_DEAD = 28;
constexpr int CPUHP_RADIX_DEAD = 29;
constexpr int CPUHP_PAGE_ALLOC = 30;
constexpr int CPUHP_NET_DEV_DEAD = 31;
constexpr int CPUHP_IOMMU_IOVA_DEAD = 32;
constexpr int CPUHP_RANDOM_PREPARE = 35;
constexpr int CPUHP_WORKQUEUE_PREP = 36;
constexpr int CPUHP_HRTIMERS_PREPARE = 38;
constexpr int CPUHP_SMPCFD_PREPARE = 40;
constexpr int CPUHP_RELAY_PREPARE = 41;
constexpr int CPUHP_MD_RAID5_PREPARE = 42;
constexpr int CPUHP_RCUTREE_PREP = 43;
constexpr int CPUHP_TOPOLOGY_PREPARE = 51;
constexpr int CPUHP_TRACE_RB_PREPARE = 54;
constexpr int CPUHP_TIMERS_PREPARE = 58;
constexpr int CPUHP_TMIGR_PREPARE = 59;
constexpr int CPUHP_BP_PREPARE_DYN = 61;
constexpr int CPUHP_BP_PREPARE_DYN_END = 81;
constexpr int CPUHP_KICK_AP = 82;
constexpr int CPUHP_BRINGUP_CPU = 83;
constexpr int CPUHP_IDLE_DEAD = 84;
constexpr int CPUHP_AP_OFFLINE = 85;
constexpr int CPUHP_AP_CACHECTRL_STARTING = 86;
constexpr int CPUHP_AP_SCHED_STARTING = 87;
constexpr int CPUHP_AP_RCUTREE_DYING = 88;
constexpr int CPUHP_AP_PERF_X86_AMD_UNCORE_STARTING = 103;
constexpr int CPUHP_AP_PERF_X86_STARTING = 104;
constexpr int CPUHP_AP_PERF_X86_AMD_IBS_STARTING = 105;
constexpr int CPUHP_AP_SMPCFD_DYING = 138;
constexpr int CPUHP_AP_HRTIMERS_DYING = 139;
constexpr int CPUHP_AP_TICK_DYING = 140;
constexpr int CPUHP_AP_ONLINE = 143;
constexpr int CPUHP_TEARDOWN_CPU = 144;
constexpr int CPUHP_AP_ONLINE_IDLE = 145;
constexpr int CPUHP_AP_SCHED_WAIT_EMPTY = 148;
constexpr int CPUHP_AP_SMPBOOT_THREADS = 149;
constexpr int CPUHP_AP_IRQ_AFFINITY_ONLINE = 150;
constexpr int CPUHP_AP_BLK_MQ_ONLINE = 151;
constexpr int CPUHP_AP_X86_INTEL_EPB_ONLINE = 153;
constexpr int CPUHP_AP_PERF_ONLINE = 154;
constexpr int CPUHP_AP_PERF_X86_ONLINE = 155;
constexpr int CPUHP_AP_PERF_X86_UNCORE_ONLINE = 156;
constexpr int CPUHP_AP_PERF_X86_AMD_UNCORE_ONLINE = 157;
constexpr int CPUHP_AP_TMIGR_ONLINE = 185;
constexpr int CPUHP_AP_WATCHDOG_ONLINE = 186;
constexpr int CPUHP_AP_WORKQUEUE_ONLINE = 187;
constexpr int CPUHP_AP_RANDOM_ONLINE = 188;
constexpr int CPUHP_AP_RCUTREE_ONLINE = 189;
constexpr int CPUHP_AP_BASE_CACHEINFO_ONLINE = 191;
constexpr int CPUHP_AP_KTHREADS_ONLINE = 190;
constexpr int CPUHP_AP_ONLINE_DYN = 192;
constexpr int CPUHP_AP_ONLINE_DYN_END = 232;
constexpr int CPUHP_AP_X86_HPET_ONLINE = 233;
constexpr int CPUHP_AP_ACTIVE = 235;
constexpr int CPUHP_ONLINE = 236;
constexpr int CPUHP_NR_STATES = 237;

// The start-up hand-shake word of a CPU's record.
constexpr int CPUHP_SYNC_DEAD = 0;
constexpr int CPUHP_SYNC_KICKED = 1;
constexpr int CPUHP_SYNC_DIE_REQUESTED = 2;
constexpr int CPUHP_SYNC_ALIVE = 3;
constexpr int CPUHP_SYNC_GO_ONLINE = 4;
constexpr int CPUHP_SYNC_ONLINE = 5;

// Embedded by a multi-instance registrant in each of its instance objects. back is the address
// of the pointer that points at this node.
struct cpuhp_instance_node {
	struct cpuhp_instance_node *next;
	struct cpuhp_instance_node **back;
};
// A removed node traps a later use.
#define CPUHP_NODE_POISON_NEXT ((struct cpuhp_instance_node *)0x100)
#define CPUHP_NODE_POISON_BACK ((struct cpuhp_instance_node **)0x122)

typedef int (*cpuhp_single_cb)(unsigned int cpu);
typedef int (*cpuhp_multi_cb)(unsigned int cpu, struct cpuhp_instance_node *node);

// One state of the table; in use while name is non-null. Which member of each union applies
// follows multi_instance. Read by the walks under the CPU-hotplug lock; written under
// cpuhp_table_mutex inside its read side.
struct cpuhp_step_entry {
	const char *name;
	union {
		cpuhp_single_cb single;
		cpuhp_multi_cb multi;
	} startup;
	union {
		cpuhp_single_cb single;
		cpuhp_multi_cb multi;
	} teardown;
	struct cpuhp_instance_node *instances;
	u8 cant_stop;
	u8 multi_instance;
};
static_assert(sizeof(struct cpuhp_step_entry) == 20);

extern struct cpuhp_step_entry (&cpuhp_step_table)[CPUHP_NR_STATES];

// Where a CPU stands. Written by the control task and by the CPU's hot-plug thread in turn,
// never at once (a full barrier and should_run hand it over).
struct cpuhp_percpu_record {
	int state;
	int target;
	int fail;
	struct task_struct *thread;
	bool should_run;
	bool rollback;
	bool single;
	bool bringup;
	struct cpuhp_instance_node *node;
	struct cpuhp_instance_node *last;
	int cb_state;
	int result;
	int sync;             // CPUHP_SYNC_*; atomic exchange and compare-and-exchange only
	// The target side reports the end of an up or a down walk.
	struct completion_event done_up;
	struct completion_event done_down;
	int prev_state;       // where the current walk began (reversal of a failed walk)
};

struct cpuhp_percpu_record *cpuhp_record(unsigned int cpu);

extern unsigned int boot_cpu_number;
extern u8 cpuhp_tasks_frozen;
extern unsigned int cpuhp_disable_depth;
extern bool cpuhp_offline_forbidden;
extern struct cpumask cpus_booted_mask;

// The CPU-hotplug lock and its relatives.
void cpus_read_lock(void);
void cpus_read_unlock(void);
[[nodiscard]] int cpus_read_trylock(void);
static inline void lockdep_assert_cpus_held(void) {}
void cpus_exclusive_lock(void);
void cpus_exclusive_unlock(void);
void cpu_maps_lock(void);
void cpu_maps_unlock(void);
void cpu_hotplug_disable(void);
void cpu_hotplug_enable(void);
void cpuhp_enable_count_drop(void);
void cpuhp_offline_forbid(void);

// The walks (callers hold the CPU-hotplug lock for writing).
[[nodiscard]] int cpuhp_run_step(unsigned int cpu, int state, bool bringup,
				 struct cpuhp_instance_node *node, struct cpuhp_instance_node **lastp);
[[nodiscard]] int cpuhp_walk_steps(bool bringup, unsigned int cpu, struct cpuhp_percpu_record *rec,
				   int target, bool nofail);
// Start of every walk: returns the state the walk begins at.
int cpuhp_target_set(struct cpuhp_percpu_record *rec, unsigned int cpu, int target);
// Turns a failed walk around, back to prev_state.
void cpuhp_walk_reverse(struct cpuhp_percpu_record *rec, unsigned int cpu, int prev_state);
[[nodiscard]] int cpuhp_ap_walk_to_target(unsigned int cpu);
[[nodiscard]] int cpuhp_kick_thread(unsigned int cpu, struct cpuhp_percpu_record *rec);

// The hot-plug thread's hooks.
int cpuhp_thread_pending(unsigned int cpu);
void cpuhp_thread_step(unsigned int cpu);

// Start-up.
void boot_cpu_mark(void);
void boot_cpu_hotplug_mark(void);
void cpuhp_thread_setup(void);

// Registration (Part of the state table's interface for subsystems).
[[nodiscard]] int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke,
						 cpuhp_single_cb startup, cpuhp_single_cb teardown,
						 bool multi_instance);
[[nodiscard]] int __cpuhp_setup_state(int state, const char *name, bool invoke,
				      cpuhp_single_cb startup, cpuhp_single_cb teardown,
				      bool multi_instance);
void __cpuhp_remove_state_cpuslocked(int state, bool invoke);
void __cpuhp_remove_state(int state, bool invoke);
[[nodiscard]] int cpuhp_instance_add_locked(int state, struct cpuhp_instance_node *node, bool invoke);
[[nodiscard]] int __cpuhp_state_add_instance(int state, struct cpuhp_instance_node *node, bool invoke);
int __cpuhp_state_remove_instance(int state, struct cpuhp_instance_node *node, bool invoke);
[[nodiscard]] int cpuhp_call_step_on_cpu(unsigned int cpu, int state, bool bringup,
					 struct cpuhp_instance_node *node);
void cpuhp_undo_install(unsigned int failed_cpu, int state, struct cpuhp_instance_node *node);

// Multi-instance callbacks are stored in the same slots as single ones.
static inline cpuhp_single_cb cpuhp_multi_as_single(cpuhp_multi_cb cb)
{
	return (cpuhp_single_cb)(void *)cb;
}

[[nodiscard]] static inline int cpuhp_setup_state(int state, const char *name, cpuhp_single_cb startup,
						  cpuhp_single_cb teardown)
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}
[[nodiscard]] static inline int cpuhp_setup_state_nocalls(int state, const char *name,
							  cpuhp_single_cb startup,
							  cpuhp_single_cb teardown)
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}
[[nodiscard]] static inline int cpuhp_setup_state_multi(int state, const char *name, cpuhp_multi_cb startup,
							cpuhp_multi_cb teardown)
{
	return __cpuhp_setup_state(state, name, false, cpuhp_multi_as_single(startup),
				   cpuhp_multi_as_single(teardown), true);
}
static inline void cpuhp_remove_state(int state) { __cpuhp_remove_state(state, true); }
static inline void cpuhp_remove_state_nocalls(int state) { __cpuhp_remove_state(state, false); }
[[nodiscard]] static inline int cpuhp_state_add_instance(int state, struct cpuhp_instance_node *node)
{
	return __cpuhp_state_add_instance(state, node, true);
}
[[nodiscard]] static inline int cpuhp_state_add_instance_nocalls(int state, struct cpuhp_instance_node *node)
{
	return __cpuhp_state_add_instance(state, node, false);
}
static inline int cpuhp_state_remove_instance(int state, struct cpuhp_instance_node *node)
{
	return __cpuhp_state_remove_instance(state, node, true);
}
static inline int cpuhp_state_remove_instance_nocalls(int state, struct cpuhp_instance_node *node)
{
	return __cpuhp_state_remove_instance(state, node, false);
}
