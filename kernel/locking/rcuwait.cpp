// The one-waiter slot's publish, finish and wake-up.
#include <zantor/atomic.h>
#include <zantor/rcupdate.h>
#include <zantor/rcuwait.h>
#include <zantor/sched.h>

void prepare_to_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, current);
}

void finish_rcuwait(struct rcuwait *w)
{
	rcu_assign_pointer(w->task, (struct task_struct *)nullptr);
	__set_current_state(STATE_RUNNING);
}

bool rcuwait_wake_up(struct rcuwait *w)
{
	bool woken = false;

	// Pairs with the barrier of the waiter's state store: either it sees our condition, or
	// we see it in the slot.
	smp_mb();
	rcu_read_lock();
	struct task_struct *task = __atomic_load_n(&w->task, __ATOMIC_ACQUIRE);
	if (task)
		woken = wake_up_process(task);
	rcu_read_unlock();
	return woken;
}
