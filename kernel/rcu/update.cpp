// RCU update-side services shared by the flavours: normal or expedited synchronous waits, boot
// expediting and the end of boot, waits for grace periods through callbacks, and the boot
// announcement of non-default "rcupdate" settings.
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcupdate."

#include <zantor/atomic.h>
#include <zantor/completion.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/rcupdate_wait.h>

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

static int rcu_normal;
static int rcu_expedited;
static int rcu_normal_after_boot;
module_param(rcu_normal, int, 0444);
module_param(rcu_expedited, int, 0444);
module_param(rcu_normal_after_boot, int, 0444);

// The whole boot runs expedited until rcu_mark_boot_ended drops this initial 1.
static int rcu_expedited_nesting = 1;
static bool rcu_boot_ended;

bool rcu_gp_is_normal(void)
{
	return READ_ONCE(rcu_normal) && rcu_scheduler_active != 1;
}

bool rcu_gp_is_expedited(void)
{
	return rcu_expedited || __atomic_load_n(&rcu_expedited_nesting, __ATOMIC_RELAXED) > 0;
}

void rcu_expedite_gp(void)
{
	__atomic_add_fetch(&rcu_expedited_nesting, 1, __ATOMIC_SEQ_CST);
}

void rcu_unexpedite_gp(void)
{
	__atomic_sub_fetch(&rcu_expedited_nesting, 1, __ATOMIC_SEQ_CST);
}

bool rcu_inkernel_boot_has_ended(void)
{
	return READ_ONCE(rcu_boot_ended);
}

void rcu_mark_boot_ended(void)
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	WRITE_ONCE(rcu_boot_ended, true);
}

bool rcu_async_should_hurry(void)
{
	return true;
}

void rcu_async_hurry(void)
{
}

void rcu_async_relax(void)
{
}

unsigned long get_completed_synchronize_rcu(void)
{
	return 1;
}

void wakeme_after_rcu(rcu_head *head)
{
	struct rcu_gp_waiter *w = container_of(head, struct rcu_gp_waiter, head);
	complete(&w->completion);
}

// Whether entry i repeats an earlier function of the array (waited for once).
static bool rcu_wait_dup(call_rcu_func_t *crcu_array, int i)
{
	for (int j = 0; j < i; j++)
		if (crcu_array[j] == crcu_array[i])
			return true;
	return false;
}

void __wait_rcu_gp(bool checktiny, unsigned int state, int n, call_rcu_func_t *crcu_array,
		   struct rcu_gp_waiter *rs_array)
{
	for (int i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu)
			continue;
		if (rcu_wait_dup(crcu_array, i))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu)
			continue;
		if (rcu_wait_dup(crcu_array, i))
			continue;
		(void)wait_for_completion_state(&rs_array[i].completion, state);
	}
}

void rcupdate_announce_bootup_oddness(void)
{
	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	// The Tasks RCU variants are announced once Tasks RCU exists.
}
