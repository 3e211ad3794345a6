// The workqueue's scheduler hooks for host programs that link the scheduler core without the
// workqueue code: no task there is a worker, so they are never reached.
#include <zantor/workqueue.h>

void kworker_sched_sleeping(struct task_struct *) {}
void kworker_sched_running(struct task_struct *) {}
void kworker_sched_tick(struct task_struct *) {}
