// RCU reader/writer switch: writers flip the switch and wait out the readers that might still
// take the fast path; the return to idle waits one more grace period through call_rcu.
#include <zantor/bug.h>
#include <zantor/rcu_sync.h>
#include <zantor/kernel.h>
#include <zantor/sched.h>
#include <zantor/spinlock.h>

void rcu_sync_setup(struct rcu_sync_switch *rsp)
{
	rsp->sync_state = SYNC_IDLE;
	rsp->writers = 0;
	rsp->gp_cb.next = nullptr;
	rsp->gp_cb.func = nullptr;
	__init_waitqueue_head(&rsp->gp_wait, "&rsp->gp_wait");
}

static void rcu_sync_gp_step(rcu_head *rhp)
{
	struct rcu_sync_switch *rsp = container_of(rhp, struct rcu_sync_switch, gp_cb);
	unsigned long flags;

	WARN_ON_ONCE(READ_ONCE(rsp->sync_state) == SYNC_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->sync_state) == SYNC_PASSED);

	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	struct rcu_sync_step step = rcu_sync_gp_state(rsp->sync_state, rsp->writers);
	WRITE_ONCE(rsp->sync_state, step.state);
	if (step.state == SYNC_PASSED)
		// Under the lock, so that a waiter cannot miss the state it sleeps for.
		__wake_up_locked(&rsp->gp_wait, 3, 1);
	if (step.queue_cb)
		// An exit happened while the previous grace period ran: readers may have seen the
		// switch active again only from that exit on, so wait one more.
		call_rcu(&rsp->gp_cb, rcu_sync_gp_step);
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
}

void rcu_sync_writer_enter(struct rcu_sync_switch *rsp)
{
	int old;

	spin_lock_irq(&rsp->gp_wait.lock);
	old = rsp->sync_state;
	if (old == SYNC_IDLE)
		WARN_ON_ONCE(rsp->writers);
	WRITE_ONCE(rsp->sync_state, rcu_sync_enter_state(old));
	rsp->writers++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (old == SYNC_IDLE) {
		synchronize_rcu();
		rcu_sync_gp_step(&rsp->gp_cb);
		return;
	}
	wait_event(&rsp->gp_wait, READ_ONCE(rsp->sync_state) >= SYNC_PASSED);
}

void rcu_sync_writer_exit(struct rcu_sync_switch *rsp)
{
	WARN_ON_ONCE(READ_ONCE(rsp->sync_state) == SYNC_IDLE);

	spin_lock_irq(&rsp->gp_wait.lock);
	WARN_ON_ONCE(rsp->writers == 0);
	if (--rsp->writers == 0) {
		struct rcu_sync_step step = rcu_sync_last_exit_state(rsp->sync_state);
		WRITE_ONCE(rsp->sync_state, step.state);
		if (step.queue_cb)
			call_rcu(&rsp->gp_cb, rcu_sync_gp_step);
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
}

void rcu_sync_teardown(struct rcu_sync_switch *rsp)
{
	int state;

	WARN_ON_ONCE(READ_ONCE(rsp->sync_state) == SYNC_PASSED);

	spin_lock_irq(&rsp->gp_wait.lock);
	WARN_ON_ONCE(rsp->writers);
	if (rsp->sync_state == SYNC_REPLAY)
		WRITE_ONCE(rsp->sync_state, SYNC_LEAVING);
	state = rsp->sync_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (state != SYNC_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->sync_state) != SYNC_IDLE);
	}
}
