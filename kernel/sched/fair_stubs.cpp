// Stand-ins for the later parts of the fair class, with the signatures the class calls: load
// tracking and utilisation estimates (nothing is tracked, every signal reads 0), the wake-up CPU
// choice (the task's own CPU), new-idle balancing (pulls nothing), CPU capacities (all 1024,
// so no task is ever misfit), and the fair server (never active).
#include "fair.h"

void fair_update_load(struct cfs_rq *, struct fair_entity *, int)
{
}

void fair_attach_entity_load(struct cfs_rq *, struct fair_entity *)
{
}

void fair_detach_entity_load(struct cfs_rq *, struct fair_entity *)
{
}

void fair_remove_entity_load(struct fair_entity *)
{
}

void fair_update_group_shares(struct cfs_rq *)
{
}

unsigned int fair_task_util_est(struct task_struct *)
{
	return 0;
}

void fair_util_est_update(struct cfs_rq *, struct task_struct *, bool)
{
}

int fair_select_task_rq(struct task_struct *p, int, int)
{
	return (int)p->cpu;
}

int fair_newidle_balance(struct run_queue *, void *)
{
	return 0;
}

void fair_update_misfit_status(struct run_queue *rq, struct task_struct *)
{
	rq->misfit_load = 0;
}

unsigned int fair_task_max_capacity(struct task_struct *)
{
	return 1024;
}

void fair_server_start(struct fair_server *)
{
}

void fair_server_update(struct fair_server *, s64)
{
}

void fair_server_account_idle(struct fair_server *, u64)
{
}

bool fair_server_is_active(const struct fair_server *server)
{
	return server->active;
}
