// The hot-plug state table as the build sets it up: the anchor states and the states whose
// owners are known at build time. Registration fills the other entries.
#include <zantor/cpuhotplug.h>
#include <zantor/hrtimer.h>
#include <zantor/rcutree.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>
#include <zantor/tick.h>
#include <zantor/timer.h>
#include <zantor/workqueue.h>

struct cpuhp_step_words {
	struct cpuhp_step_entry entry[CPUHP_NR_STATES];
};

#define CPUHP_STEP(nr, nm, up, down, stop) \
	t.entry[nr] = { .name = nm, .startup = { .single = up }, .teardown = { .single = down }, \
			.instances = nullptr, .cant_stop = stop, .multi_instance = 0 }

// States whose owners do not exist yet keep their names (the numbers stay reserved) and no
// callbacks; their owners fill them in here.
static constexpr struct cpuhp_step_words cpuhp_steps_initial(void)
{
	struct cpuhp_step_words t = {};

	CPUHP_STEP(CPUHP_OFFLINE, "offline", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_THREADS_PREPARE, "threads:prepare", smpboot_prepare_cpu, nullptr, 1);
	CPUHP_STEP(CPUHP_RANDOM_PREPARE, "random:prepare", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_WORKQUEUE_PREP, "workqueue:prepare", kworker_cpu_prepare, nullptr, 0);
	CPUHP_STEP(CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", hrtimers_cpu_prepare, nullptr, 0);
	CPUHP_STEP(CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", cfd_prepare_cpu, cfd_dead_cpu, 0);
	CPUHP_STEP(CPUHP_RELAY_PREPARE, "relay:prepare", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcu_cpu_prepare, rcu_cpu_dead, 0);
	CPUHP_STEP(CPUHP_TIMERS_PREPARE, "timers:prepare", timers_cpu_prepare, timers_cpu_dead, 0);
	CPUHP_STEP(CPUHP_KICK_AP, "cpu:kick_ap", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_BRINGUP_CPU, "cpu:bringup", nullptr, nullptr, 1);
	CPUHP_STEP(CPUHP_IDLE_DEAD, "idle:dead", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, 1);
	CPUHP_STEP(CPUHP_AP_SCHED_STARTING, "sched:starting", cpu_sched_starting, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, rcu_cpu_dying, 0);
	CPUHP_STEP(CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, cfd_dying_cpu, 0);
	CPUHP_STEP(CPUHP_AP_HRTIMERS_DYING, "hrtimers:dying", hrtimers_cpu_start, hrtimers_cpu_dying_move, 0);
	CPUHP_STEP(CPUHP_AP_TICK_DYING, "tick:dying", nullptr, tick_cpu_going_down, 0);
	CPUHP_STEP(CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, nullptr, 1);
	CPUHP_STEP(CPUHP_AP_SCHED_WAIT_EMPTY, "sched:waitempty", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_cpu, smpboot_park_cpu, 0);
	CPUHP_STEP(CPUHP_AP_IRQ_AFFINITY_ONLINE, "irq/affinity:online", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_PERF_ONLINE, "perf:online", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_WATCHDOG_ONLINE, "lockup_detector:online", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", kworker_cpu_online, kworker_cpu_offline, 0);
	CPUHP_STEP(CPUHP_AP_RANDOM_ONLINE, "random:online", nullptr, nullptr, 0);
	CPUHP_STEP(CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcu_cpu_online, rcu_cpu_offline, 0);
	CPUHP_STEP(CPUHP_AP_ACTIVE, "sched:active", cpu_sched_activate, nullptr, 0);
	CPUHP_STEP(CPUHP_ONLINE, "online", nullptr, nullptr, 0);
	return t;
}

static constinit struct cpuhp_step_words cpuhp_steps = cpuhp_steps_initial();
struct cpuhp_step_entry (&cpuhp_step_table)[CPUHP_NR_STATES] = cpuhp_steps.entry;
