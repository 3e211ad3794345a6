// Start-up cases of softirqs and tasklets: pending vectors run in ascending order once bottom
// halves are enabled again, an action that keeps raising itself is cut off after ten passes, a
// leaked preemption level is reported and dropped; tasklets scheduled twice run once, disabled
// ones wait for enable, and tasklet_kill waits for a queued run. The cases borrow vectors that
// nothing owns yet (network, block, polling, scheduler) and give them back empty.
#include <zantor/irqflags.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

#include "../boottest/boottest.h"
#include "time_selftest.h"

static const unsigned int borrowed_vectors[] = {
	NET_TX_SOFTIRQ, NET_RX_SOFTIRQ, BLOCK_SOFTIRQ, IRQ_POLL_SOFTIRQ, SCHED_SOFTIRQ,
};

static unsigned int order_seen[16];
static unsigned int order_len;

static void order_record(unsigned int nr)
{
	if (order_len < ARRAY_SIZE(order_seen))
		order_seen[order_len] = nr;
	order_len++;
}

static void order_net_tx(void) { order_record(NET_TX_SOFTIRQ); }
static void order_net_rx(void) { order_record(NET_RX_SOFTIRQ); }
static void order_block(void) { order_record(BLOCK_SOFTIRQ); }
static void order_irq_poll(void) { order_record(IRQ_POLL_SOFTIRQ); }
static void order_sched(void) { order_record(SCHED_SOFTIRQ); }

static void borrowed_vectors_release(void)
{
	for (unsigned int nr : borrowed_vectors)
		softirq_open(nr, nullptr);
}

// Raised highest first while bottom halves are off in process context: nothing runs until
// the enable, and then every vector once, lowest number first.
static void softirq_case_order(void)
{
	const char *name = "time/softirq-order";
	static const softirq_action_t actions[] = {
		order_net_tx, order_net_rx, order_block, order_irq_poll, order_sched,
	};

	for (unsigned int i = 0; i < ARRAY_SIZE(borrowed_vectors); i++)
		softirq_open(borrowed_vectors[i], actions[i]);
	order_len = 0;
	local_bh_disable();
	for (unsigned int i = ARRAY_SIZE(borrowed_vectors); i-- > 0;)
		softirq_raise_irqsave(borrowed_vectors[i]);
	// A tick meanwhile must leave them alone: bottom halves are off.
	for (unsigned int i = 0; i < 200000; i++)
		cpu_relax();
	unsigned int before_enable = READ_ONCE(order_len);
	__local_bh_enable_ip(0, SOFTIRQ_DISABLE_OFFSET);
	borrowed_vectors_release();

	bool ok = before_enable == 0 && order_len == ARRAY_SIZE(borrowed_vectors);
	for (unsigned int i = 0; ok && i < ARRAY_SIZE(borrowed_vectors); i++)
		ok = order_seen[i] == borrowed_vectors[i];
	if (!ok)
		boottest_fail(name, "%u ran before the enable, then %u: %u %u %u %u %u", before_enable,
			      order_len, order_seen[0], order_seen[1], order_seen[2], order_seen[3],
			      order_seen[4]);
	else
		boottest_pass(name);
}

// Raises itself on every run (up to a cap that only a broken limit would reach).
static unsigned int self_raise_runs;
static bool self_raise_on;

static void self_raise_action(void)
{
	self_raise_runs++;
	if (self_raise_on && self_raise_runs < 100)
		softirq_raise_irqsave(NET_TX_SOFTIRQ);
}

static void softirq_case_self_raise(void)
{
	const char *name = "time/softirq-self-raise";
	unsigned long flags;

	softirq_open(NET_TX_SOFTIRQ, self_raise_action);
	self_raise_runs = 0;
	self_raise_on = true;
	// With interrupts off around the run, no interrupt exit can run the vector again before
	// the count is read.
	local_irq_save(flags);
	softirq_mark_pending(NET_TX_SOFTIRQ);
	softirq_run_pending(false);
	unsigned int inline_runs = self_raise_runs;
	bool still_pending = softirq_pending_mask() & (1u << NET_TX_SOFTIRQ);
	self_raise_on = false;
	local_irq_restore(flags);
	// What was left over runs once more, from here (ksoftirqd's part until it exists).
	softirq_do_pending();
	bool drained = !(softirq_pending_mask() & (1u << NET_TX_SOFTIRQ));
	softirq_open(NET_TX_SOFTIRQ, nullptr);

	// Fewer than ten passes only when two ticks went by meanwhile.
	if (inline_runs < 1 || inline_runs > SOFTIRQ_MAX_RESTART || !still_pending || !drained)
		boottest_fail(name, "ran %u times inline (at most %u), %s left pending, %s after",
			      inline_runs, SOFTIRQ_MAX_RESTART, still_pending ? "" : "not",
			      drained ? "drained" : "still pending");
	else
		boottest_pass(name);
}

static void leak_action(void)
{
	preempt_count_add(1);
}

// The action returns with a preemption level more: the run reports it ("softirq: huh,
// entered softirq ...", which the boot expects) and drops it.
static void softirq_case_preempt_leak(void)
{
	const char *name = "time/softirq-preempt-leak";
	int before = preempt_count();

	softirq_open(NET_RX_SOFTIRQ, leak_action);
	local_bh_disable();
	softirq_raise_irqsave(NET_RX_SOFTIRQ);
	__local_bh_enable_ip(0, SOFTIRQ_DISABLE_OFFSET);
	softirq_open(NET_RX_SOFTIRQ, nullptr);
	int after = preempt_count();

	if (after != before) {
		*preempt_count_ptr() = before;
		boottest_fail(name, "preemption count %08x before, %08x after", before, after);
	} else {
		boottest_pass(name);
	}
}

static unsigned int tasklet_runs;

static void tasklet_count_fn(unsigned long data)
{
	tasklet_runs += (unsigned int)data;
}

static void tasklet_count_cb(struct tasklet_struct *)
{
	tasklet_runs++;
}

static bool tasklet_ran(void *)
{
	return READ_ONCE(tasklet_runs) != 0;
}

static void tasklet_cases(void)
{
	struct tasklet_struct t;

	tasklet_init(&t, tasklet_count_fn, 1);
	tasklet_runs = 0;
	local_bh_disable();
	tasklet_schedule(&t);
	tasklet_schedule(&t);
	__local_bh_enable_ip(0, SOFTIRQ_DISABLE_OFFSET);
	if (tasklet_runs != 1 || t.state)
		boottest_fail("time/tasklet-schedule-twice", "ran %u times, state %lx", tasklet_runs,
			      t.state);
	else
		boottest_pass("time/tasklet-schedule-twice");

	// Disabled: it stays queued and is passed over at every run of its vector.
	tasklet_setup(&t, tasklet_count_cb);
	tasklet_runs = 0;
	tasklet_disable_nosync(&t);
	tasklet_schedule(&t);
	bool early = time_selftest_wait(tasklet_ran, nullptr, 20);
	tasklet_enable(&t);
	bool ran = time_selftest_wait(tasklet_ran, nullptr, 5000);
	if (early || !ran || tasklet_runs != 1)
		boottest_fail("time/tasklet-disabled", "ran %s enable, %u times", early ? "before" : "after",
			      tasklet_runs);
	else
		boottest_pass("time/tasklet-disabled");
	tasklet_kill(&t);

	// Queued but not run yet: the kill lets that run happen first, at the next interrupt exit.
	tasklet_init(&t, tasklet_count_fn, 1);
	tasklet_runs = 0;
	tasklet_schedule(&t);
	tasklet_kill(&t);
	unsigned int at_return = tasklet_runs;
	bool idle = t.state == 0;
	(void)time_selftest_wait(tasklet_ran, nullptr, 20);
	if (at_return != 1 || !idle || tasklet_runs != 1)
		boottest_fail("time/tasklet-kill-waits", "%u runs when the kill returned, state %lx",
			      at_return, t.state);
	else
		boottest_pass("time/tasklet-kill-waits");
}

void time_selftest_softirqs(void)
{
	softirq_case_order();
	softirq_case_self_raise();
	softirq_case_preempt_leak();
	tasklet_cases();
}
