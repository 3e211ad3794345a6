// Hot-plug state registration: subsystems attach a callback pair (or a list of instances) to a
// state number, fixed or taken from a dynamic range, and may have the startup run at once on
// every CPU already past the state.
#include <zantor/bug.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/printk.h>

#include "cpuhp_internal.h"

static bool cpuhp_is_thread_state(int state)
{
	return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU;
}

static bool cpuhp_state_valid(int state)
{
	return state > CPUHP_OFFLINE && state < CPUHP_ONLINE;
}

int cpuhp_call_step_on_cpu(unsigned int cpu, int state, bool bringup, struct cpuhp_instance_node *node)
{
	const struct cpuhp_step_entry *step = &cpuhp_step_table[state];
	cpuhp_single_cb cb = bringup ? step->startup.single : step->teardown.single;
	struct cpuhp_percpu_record *rec = cpuhp_record(cpu);
	int ret;

	if (!cb)
		return 0;
	if (cpuhp_is_thread_state(state)) {
		if (!cpu_online(cpu))
			return 0;
		if (!rec->thread) {
			// Early start-up: no hot-plug thread yet, so the caller runs the step.
			ret = cpuhp_run_step(cpu, state, bringup, node, nullptr);
		} else {
			rec->last = nullptr;
			rec->node = node;
			rec->bringup = bringup;
			rec->cb_state = state;
			rec->rollback = false;
			rec->single = true;
			ret = cpuhp_kick_thread(cpu, rec);
			if (ret && rec->last) {
				// A multi-instance step failed part way: the thread undoes what it did.
				rec->rollback = true;
				rec->bringup = !bringup;
				(void)cpuhp_kick_thread(cpu, rec);
			}
			rec->node = nullptr;
			rec->last = nullptr;
		}
	} else {
		ret = cpuhp_run_step(cpu, state, bringup, node, nullptr);
	}
	// Teardown callbacks may not fail here: nothing could restore the CPU's state.
	BUG_ON(ret && !bringup);
	return ret;
}

void cpuhp_undo_install(unsigned int failed_cpu, int state, struct cpuhp_instance_node *node)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (cpu >= failed_cpu)
			break;
		if (cpuhp_record(cpu)->state >= state)
			(void)cpuhp_call_step_on_cpu(cpu, state, false, node);
	}
}

// Caller holds cpuhp_table_mutex. Returns the state taken, or a negative errno.
static int cpuhp_state_reserve(int state)
{
	int first, last;

	if (state == CPUHP_BP_PREPARE_DYN) {
		first = CPUHP_BP_PREPARE_DYN;
		last = CPUHP_BP_PREPARE_DYN_END;
	} else if (state == CPUHP_AP_ONLINE_DYN) {
		first = CPUHP_AP_ONLINE_DYN;
		last = CPUHP_AP_ONLINE_DYN_END;
	} else {
		return cpuhp_step_table[state].name ? -EBUSY : state;
	}
	for (int s = first; s <= last; s++)
		if (!cpuhp_step_table[s].name)
			return s;
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

static void cpuhp_step_fill(int state, const char *name, cpuhp_single_cb startup,
			    cpuhp_single_cb teardown, bool multi_instance)
{
	struct cpuhp_step_entry *step = &cpuhp_step_table[state];

	step->startup.single = startup;
	step->teardown.single = teardown;
	step->multi_instance = multi_instance;
	step->instances = nullptr;
	// The name last: it marks the entry as in use.
	step->name = name;
}

static void cpuhp_step_clear(int state)
{
	struct cpuhp_step_entry *step = &cpuhp_step_table[state];

	step->name = nullptr;
	step->startup.single = nullptr;
	step->teardown.single = nullptr;
	step->multi_instance = 0;
	step->instances = nullptr;
}

int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke, cpuhp_single_cb startup,
				   cpuhp_single_cb teardown, bool multi_instance)
{
	unsigned int cpu;
	int ret;

	if (!cpuhp_state_valid(state) || !name)
		return -EINVAL;

	mutex_lock(&cpuhp_table_mutex);
	int taken = cpuhp_state_reserve(state);
	if (taken < 0) {
		ret = taken;
		goto out;
	}
	cpuhp_step_fill(taken, name, startup, teardown, multi_instance);

	ret = 0;
	if (invoke && startup) {
		for_each_present_cpu(cpu) {
			if (cpuhp_record(cpu)->state < taken)
				continue;
			ret = cpuhp_call_step_on_cpu(cpu, taken, true, nullptr);
			if (ret) {
				if (teardown)
					cpuhp_undo_install(cpu, taken, nullptr);
				cpuhp_step_clear(taken);
				goto out;
			}
		}
	}
	if (state == CPUHP_BP_PREPARE_DYN || state == CPUHP_AP_ONLINE_DYN)
		ret = taken;
out:
	mutex_unlock(&cpuhp_table_mutex);
	return ret;
}

int __cpuhp_setup_state(int state, const char *name, bool invoke, cpuhp_single_cb startup,
			cpuhp_single_cb teardown, bool multi_instance)
{
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

void __cpuhp_remove_state_cpuslocked(int state, bool invoke)
{
	struct cpuhp_step_entry *step = &cpuhp_step_table[state];
	unsigned int cpu;

	BUG_ON(!cpuhp_state_valid(state));

	mutex_lock(&cpuhp_table_mutex);
	if (step->multi_instance) {
		// Instances left over are forgotten: their owners were to remove them first.
		WARN(step->instances, "Error: Removing state %d which has instances left.\n", state);
	} else if (invoke && step->teardown.single) {
		for_each_present_cpu(cpu) {
			if (cpuhp_record(cpu)->state >= state)
				(void)cpuhp_call_step_on_cpu(cpu, state, false, nullptr);
		}
	}
	cpuhp_step_clear(state);
	mutex_unlock(&cpuhp_table_mutex);
}

void __cpuhp_remove_state(int state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

int cpuhp_instance_add_locked(int state, struct cpuhp_instance_node *node, bool invoke)
{
	struct cpuhp_step_entry *step = &cpuhp_step_table[state];
	unsigned int cpu;
	int ret = 0;

	if (!cpuhp_state_valid(state) || !step->multi_instance)
		return -EINVAL;

	mutex_lock(&cpuhp_table_mutex);
	if (invoke && step->startup.single) {
		for_each_present_cpu(cpu) {
			if (cpuhp_record(cpu)->state < state)
				continue;
			ret = cpuhp_call_step_on_cpu(cpu, state, true, node);
			if (ret) {
				if (step->teardown.single)
					cpuhp_undo_install(cpu, state, node);
				goto out;
			}
		}
	}
	node->next = step->instances;
	if (node->next)
		node->next->back = &node->next;
	node->back = &step->instances;
	step->instances = node;
out:
	mutex_unlock(&cpuhp_table_mutex);
	return ret;
}

int __cpuhp_state_add_instance(int state, struct cpuhp_instance_node *node, bool invoke)
{
	cpus_read_lock();
	int ret = cpuhp_instance_add_locked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(int state, struct cpuhp_instance_node *node, bool invoke)
{
	struct cpuhp_step_entry *step = &cpuhp_step_table[state];
	unsigned int cpu;

	BUG_ON(!cpuhp_state_valid(state));
	if (!step->multi_instance)
		return -EINVAL;

	cpus_read_lock();
	mutex_lock(&cpuhp_table_mutex);
	if (invoke && step->teardown.single) {
		for_each_present_cpu(cpu) {
			if (cpuhp_record(cpu)->state >= state)
				(void)cpuhp_call_step_on_cpu(cpu, state, false, node);
		}
	}
	*node->back = node->next;
	if (node->next)
		node->next->back = node->back;
	node->next = CPUHP_NODE_POISON_NEXT;
	node->back = CPUHP_NODE_POISON_BACK;
	mutex_unlock(&cpuhp_table_mutex);
	cpus_read_unlock();
	return 0;
}
