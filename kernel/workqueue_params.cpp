// The workqueue's module parameters: "workqueue.default_affinity_scope" (the scope of attribute
// sets that ask for the default one), "workqueue.debug_force_rr_cpu", "workqueue.power_efficient"
// (read-only) and "workqueue.cpu_intensive_thresh_us".
#include <zantor/errno.h>
#include <zantor/moduleparam.h>
#include <zantor/sprintf.h>
#include <zantor/workqueue.h>

#include "workqueue_internal.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "workqueue."

int wq_affn_dfl = WQ_SCOPE_CACHE;

// Every unbound pool workqueue serves the one pod of all CPUs, whatever the scope: a change
// has no pool workqueue to re-choose until CPUs are grouped into pods.
static int wq_affn_dfl_set(const char *val, const struct param_entry *kp)
{
	int scope = wq_affn_scope_parse(val);
	if (scope < 0)
		return scope;
	WRITE_ONCE(*(int *)kp->arg, scope);
	return 0;
}

static int wq_affn_dfl_get(char *buffer, const struct param_entry *kp)
{
	return scnprintf(buffer, 4096, "%s\n", wq_affn_scope_name(READ_ONCE(*(int *)kp->arg)));
}

static const struct param_type_ops wq_affn_dfl_ops = {
	.flags = 0,
	.set = wq_affn_dfl_set,
	.get = wq_affn_dfl_get,
	.free = nullptr,
};
module_param_cb(default_affinity_scope, &wq_affn_dfl_ops, &wq_affn_dfl, 0644);
module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);
module_param_named(power_efficient, wq_power_efficient, bool, 0444);
module_param_named(cpu_intensive_thresh_us, wq_cpu_intensive_thresh_us, ulong, 0644);
