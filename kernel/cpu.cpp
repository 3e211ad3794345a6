// The CPU hot-plug state machine: per-CPU records, the walks up and down the state table with
// rollback and no-fail mode, the hand-over of a walk to the CPU's "cpuhp/%u" thread, the
// CPU-hotplug lock's relatives (cpu_maps_mutex, the disable count) and the boot CPU's start-up
// marks.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/cpu.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/mutex.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>

#include "cpuhp_internal.h"

static constexpr struct cpuhp_percpu_record cpuhp_record_initial = {
	.state = CPUHP_OFFLINE, .target = CPUHP_OFFLINE, .fail = -1,
};

static struct cpuhp_percpu_record cpuhp_records[NR_CPUS] = {
	cpuhp_record_initial, cpuhp_record_initial, cpuhp_record_initial, cpuhp_record_initial,
	cpuhp_record_initial, cpuhp_record_initial, cpuhp_record_initial, cpuhp_record_initial,
};

unsigned int boot_cpu_number;
u8 cpuhp_tasks_frozen;
// Both under cpu_maps_mutex.
unsigned int cpuhp_disable_depth;
bool cpuhp_offline_forbidden;
struct cpumask cpus_booted_mask;

static DEFINE_MUTEX(cpu_maps_mutex);
DEFINE_MUTEX(cpuhp_table_mutex);

struct cpuhp_percpu_record *cpuhp_record(unsigned int cpu)
{
	return &cpuhp_records[cpu];
}

// Trace events of the walks. No tracer exists yet: the hooks keep the events' fields and
// formats for when one does.
[[maybe_unused]] static constexpr const char cpuhp_enter_format[] = "cpu: %04u target: %3d step: %3d (%ps)";
[[maybe_unused]] static constexpr const char cpuhp_exit_format[] = " cpu: %04u  state: %3d step: %3d ret: %d";
static inline void trace_cpuhp_enter(unsigned int, int, int, const void *) {}
static inline void trace_cpuhp_multi_enter(unsigned int, int, int, const void *,
					   struct cpuhp_instance_node *) {}
static inline void trace_cpuhp_exit(unsigned int, int, int, int) {}

void cpu_maps_lock(void)
{
	mutex_lock(&cpu_maps_mutex);
}

void cpu_maps_unlock(void)
{
	mutex_unlock(&cpu_maps_mutex);
}

void cpu_hotplug_disable(void)
{
	cpu_maps_lock();
	cpuhp_disable_depth++;
	cpu_maps_unlock();
}

// Caller holds cpu_maps_mutex.
void cpuhp_enable_count_drop(void)
{
	if (WARN_ONCE(cpuhp_disable_depth == 0, "Unbalanced cpu hotplug enable\n"))
		return;
	cpuhp_disable_depth--;
}

void cpu_hotplug_enable(void)
{
	cpu_maps_lock();
	cpuhp_enable_count_drop();
	cpu_maps_unlock();
}

void cpuhp_offline_forbid(void)
{
	cpu_maps_lock();
	cpuhp_offline_forbidden = true;
	cpu_maps_unlock();
}

static inline bool cpuhp_is_atomic_state(int state)
{
	return state >= CPUHP_IDLE_DEAD && state < CPUHP_AP_ONLINE;
}

static inline bool cpuhp_is_control_state(int state)
{
	return state < CPUHP_IDLE_DEAD || state == CPUHP_TEARDOWN_CPU;
}

static cpuhp_single_cb cpuhp_step_cb(int state, bool bringup)
{
	const struct cpuhp_step_entry *step = &cpuhp_step_table[state];

	return bringup ? step->startup.single : step->teardown.single;
}

int cpuhp_run_step(unsigned int cpu, int state, bool bringup, struct cpuhp_instance_node *node,
		   struct cpuhp_instance_node **lastp)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
	struct cpuhp_step_entry *step = &cpuhp_step_table[state];

	if (rec->fail == state) {
		rec->fail = -1;
		return -EAGAIN;
	}
	cpuhp_single_cb cb = cpuhp_step_cb(state, bringup);
	if (!cb) {
		WARN_ON_ONCE(true);
		return 0;
	}
	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		trace_cpuhp_enter(cpu, rec->target, state, (const void *)cb);
		int ret = cb(cpu);
		trace_cpuhp_exit(cpu, rec->state, state, ret);
		return ret;
	}
	cpuhp_multi_cb mcb = bringup ? step->startup.multi : step->teardown.multi;
	if (node) {
		trace_cpuhp_multi_enter(cpu, rec->target, state, (const void *)mcb, node);
		int ret = mcb(cpu, node);
		trace_cpuhp_exit(cpu, rec->state, state, ret);
		return ret;
	}

	// Every instance, newest first; a cursor left by a failed walk stops a resumed one.
	unsigned int done = 0;
	int ret = 0;
	struct cpuhp_instance_node *first_node = step->instances;
	for (struct cpuhp_instance_node *n = first_node; n; n = n->next) {
		if (lastp && *lastp == n)
			break;
		trace_cpuhp_multi_enter(cpu, rec->target, state, (const void *)mcb, n);
		ret = mcb(cpu, n);
		trace_cpuhp_exit(cpu, rec->state, state, ret);
		if (ret) {
			if (lastp) {
				*lastp = n;
				return ret;
			}
			goto undo;
		}
		done++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;

undo:
	// Undo exactly the instances that succeeded; the opposite direction may not fail.
	mcb = bringup ? step->teardown.multi : step->startup.multi;
	if (!mcb)
		return ret;
	for (struct cpuhp_instance_node *n = first_node; n && done; n = n->next, done--) {
		trace_cpuhp_multi_enter(cpu, rec->target, state, (const void *)mcb, n);
		int undo_ret = mcb(cpu, n);
		trace_cpuhp_exit(cpu, rec->state, state, undo_ret);
		WARN_ON_ONCE(undo_ret);
	}
	return ret;
}

// Moves state one step towards target, passing over states without a callback for the
// direction; returns whether a state is left to run and which. Going up state names the step
// about to run; going down the step below the one about to run.
static bool cpuhp_next_state(bool bringup, int *to_run, struct cpuhp_percpu_record *rec, int target)
{
	for (;;) {
		int s;
		if (bringup) {
			if (rec->state >= target)
				return false;
			s = ++rec->state;
		} else {
			if (rec->state <= target)
				return false;
			s = rec->state--;
		}
		if (cpuhp_step_cb(s, bringup)) {
			*to_run = s;
			return true;
		}
	}
}

int cpuhp_walk_steps(bool bringup, unsigned int cpu, struct cpuhp_percpu_record *rec, int target,
		     bool nofail)
{
	int result = 0;
	int s;

	while (cpuhp_next_state(bringup, &s, rec, target)) {
		int ret = cpuhp_run_step(cpu, s, bringup, nullptr, nullptr);
		if (!ret)
			continue;
		if (!nofail)
			return ret;
		const char *name = cpuhp_step_table[rec->state].name;
		pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
			name ? name : "(null)", rec->state, ret);
		result = -1;
	}
	return result;
}

static void cpuhp_dying_bit_sync(unsigned int cpu, bool bringup)
{
	if (cpumask_test_cpu(cpu, cpu_dying_mask) == bringup) {
		if (bringup)
			cpumask_clear_cpu(cpu, &__cpu_dying_mask);
		else
			cpumask_set_cpu(cpu, &__cpu_dying_mask);
	}
}

int cpuhp_target_set(struct cpuhp_percpu_record *rec, unsigned int cpu, int target)
{
	int prev = rec->state;

	rec->prev_state = prev;
	rec->rollback = false;
	rec->single = false;
	rec->last = nullptr;
	rec->target = target;
	rec->bringup = target > prev;
	cpuhp_dying_bit_sync(cpu, rec->bringup);
	return prev;
}

void cpuhp_walk_reverse(struct cpuhp_percpu_record *rec, unsigned int cpu, int prev_state)
{
	rec->target = prev_state;
	if (rec->rollback)
		return;
	rec->rollback = true;
	// The failed state itself is not undone; a multi-instance cursor undoes its done part.
	if (!rec->last) {
		if (rec->bringup)
			rec->state--;
		else
			rec->state++;
	}
	rec->bringup = !rec->bringup;
	cpuhp_dying_bit_sync(cpu, rec->bringup);
}

int cpuhp_kick_thread(unsigned int cpu, struct cpuhp_percpu_record *rec)
{
	if (!rec->single && rec->state == rec->target)
		return 0;
	rec->result = 0;
	smp_mb();
	WRITE_ONCE(rec->should_run, true);
	cpuhp_thread_wake_and_wait(cpu, rec);
	return rec->result;
}

int cpuhp_ap_walk_to_target(unsigned int cpu)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
	int prev = rec->state;

	trace_cpuhp_enter(cpu, rec->target, prev, (const void *)cpuhp_ap_walk_to_target);
	(void)cpuhp_target_set(rec, cpu, rec->target);
	int ret = cpuhp_kick_thread(cpu, rec);
	if (ret) {
		cpuhp_walk_reverse(rec, cpu, prev);
		(void)cpuhp_kick_thread(cpu, rec);
	}
	trace_cpuhp_exit(cpu, rec->state, prev, ret);
	return ret;
}

int cpuhp_thread_pending(unsigned int cpu)
{
	return READ_ONCE(cpuhp_record(cpu)->should_run);
}

void cpuhp_thread_step(unsigned int cpu)
{
	struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
	bool bringup = rec->bringup;
	int state;

	if (WARN_ON_ONCE(!READ_ONCE(rec->should_run)))
		return;
	smp_mb();
	if (rec->single) {
		state = rec->cb_state;
		rec->should_run = false;
	} else {
		rec->should_run = cpuhp_next_state(bringup, &state, rec, rec->target);
		if (!rec->should_run)
			goto end;
	}
	WARN_ON_ONCE(cpuhp_is_control_state(state));
	if (cpuhp_is_atomic_state(state)) {
		local_irq_disable();
		rec->result = cpuhp_run_step(cpu, state, bringup, rec->node, &rec->last);
		local_irq_enable();
		WARN_ON_ONCE(rec->result);
	} else {
		rec->result = cpuhp_run_step(cpu, state, bringup, rec->node, &rec->last);
	}
	if (rec->result) {
		WARN_ON_ONCE(rec->rollback);
		rec->should_run = false;
	}
end:
	if (!rec->should_run)
		cpuhp_thread_done(rec, bringup);
}

void boot_cpu_mark(void)
{
	unsigned int cpu = smp_processor_id();

	cpu_online_mark(cpu, true);
	cpumask_set_cpu(cpu, &__cpu_active_mask);
	cpumask_set_cpu(cpu, &__cpu_present_mask);
	cpumask_set_cpu(cpu, &__cpu_possible_mask);
	boot_cpu_number = cpu;
}

void boot_cpu_hotplug_mark(void)
{
	unsigned int cpu = smp_processor_id();
	struct cpuhp_percpu_record *rec = cpuhp_record(cpu);

	cpumask_set_cpu(cpu, &cpus_booted_mask);
	__atomic_store_n(&rec->sync, CPUHP_SYNC_ONLINE, __ATOMIC_SEQ_CST);
	rec->state = CPUHP_ONLINE;
	rec->target = CPUHP_ONLINE;
	// The boot task becomes this CPU's idle task.
	idle_task_set_boot();
}
