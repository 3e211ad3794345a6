// Tree RCU start-up: geometry and parameters, the boot announcement, node and per-CPU
// set-up, the scheduler's start, and the threads.
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/kstrtox.h>
#include <zantor/moduleparam.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/smp.h>

#include "tree.h"

#undef pr_fmt
#define pr_fmt(fmt) "rcu: " fmt

int rcu_kthread_prio;
static int gp_preinit_delay, gp_init_delay, gp_cleanup_delay;
static bool rcu_kick_kthreads, sysrq_rcu, dump_tree;
static int nohz_full_patience_delay;

module_param_named(kthread_prio, rcu_kthread_prio, int, 0444);
module_param(gp_preinit_delay, int, 0444);
module_param(gp_init_delay, int, 0444);
module_param(gp_cleanup_delay, int, 0444);
module_param(rcu_kick_kthreads, bool, 0644);
module_param(sysrq_rcu, bool, 0444);
module_param(dump_tree, bool, 0444);
module_param(nohz_full_patience_delay, int, 0444);

int rcu_get_gp_kthreads_prio(void)
{
	return rcu_kthread_prio;
}

static unsigned long rcu_gpwrap_lag = 0x3fffffff;

void rcu_set_gpwrap_lag(unsigned long lag)
{
	rcu_gpwrap_lag = lag ? lag : 0x3fffffff;
}

void rcu_boot_announce(void)
{
	pr_info("Preemptible hierarchical RCU implementation.\n");
	pr_info("\tRCU event tracing is enabled.\n");
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF_DEFAULT)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != NR_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", (int)NR_CPUS, nr_cpu_ids);
	if (rcu_blimit != 10)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", rcu_blimit);
	if (rcu_qhimark != 10000)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", rcu_qhimark);
	if (rcu_qlowmark != 100)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", rcu_qlowmark);
	if (rcu_qovld != 20000)
		pr_info("\tBoot-time adjustment of callback overload level to %ld.\n", rcu_qovld);
	if (jiffies_till_first_fqs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n", (long)jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n", (long)jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != RCU_JIFFIES_UNSET)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n", (long)jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("\tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	if (nohz_full_patience_delay < 0) {
		pr_info("\tRCU NOCB CPU patience negative (%d), resetting to zero.\n", nohz_full_patience_delay);
		nohz_full_patience_delay = 0;
	} else if (nohz_full_patience_delay > 5000) {
		pr_info("\tRCU NOCB CPU patience too large (%d), resetting to %ld.\n", nohz_full_patience_delay, 5000l);
		nohz_full_patience_delay = 5000;
	} else if (nohz_full_patience_delay) {
		pr_info("\tRCU NOCB CPU patience set to %d milliseconds.\n", nohz_full_patience_delay);
	}
	if (!rcu_use_softirq)
		pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
	rcupdate_announce_bootup_oddness();

	int prio = rcu_kthread_prio < 0 ? 0 : (rcu_kthread_prio > 99 ? 99 : rcu_kthread_prio);
	if (prio != rcu_kthread_prio)
		pr_alert("%s: Limited prio to %d from %d\n", "sanitize_kthread_prio", prio, rcu_kthread_prio);
	rcu_kthread_prio = prio;
}

void rcu_exp_init(void);

void rcu_boot_init(void)
{
	rcu_geometry_setup();
	rcu_state.gp_seq = RCU_GP_SEQ_BOOT;
	rcu_state.name = "rcu_preempt";
	rcu_state.name_letter = 'p';
	rcu_state.gp_state = RCU_GP_IDLE;
	raw_spin_lock_init(&rcu_state.onoff_lock);
	raw_spin_lock_init(&rcu_state.barrier_spin);
	mutex_init(&rcu_state.barrier_serial);
	mutex_init(&rcu_state.exp_serial);
	mutex_init(&rcu_state.exp_wake_serial);
	init_completion(&rcu_state.barrier_done);

	int cpus_per_leaf = rcu_fanout_exact ? rcu_fanout_leaf : (int)nr_cpu_ids;
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		struct rcu_node *rnp = &rcu_state.node[i];
		raw_spin_lock_init(&rnp->lock);
		raw_spin_lock_init(&rnp->fqs_lock);
		raw_spin_lock_init(&rnp->exp_spin);
		raw_spin_lock_init(&rnp->exp_poll_spin);
		rnp->gp_seq = rnp->gp_seq_needed = rnp->completedqs = rcu_state.gp_seq;
		rnp->grplo = (int)i * cpus_per_leaf;
		rnp->grphi = rnp->grplo + cpus_per_leaf - 1;
		if (rnp->grphi > (int)nr_cpu_ids - 1)
			rnp->grphi = (int)nr_cpu_ids - 1;
		INIT_LIST_HEAD(&rnp->blkd_tasks);
		init_waitqueue_head(&rnp->exp_wq[0]);
		init_waitqueue_head(&rnp->exp_wq[1]);
		init_waitqueue_head(&rnp->exp_wq[2]);
		init_waitqueue_head(&rnp->exp_wq[3]);
		rnp->exp_poll_cookie = RCU_GET_STATE_COMPLETED;
	}
	init_waitqueue_head(&rcu_state.gp_wq);
	init_waitqueue_head(&rcu_state.expedited_wq);
	rcu_exp_init();

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct rcu_cpu_data *rdp = &rcu_data[cpu];
		struct rcu_node *rnp = &rcu_state.node[0];
		rdp->leaf = rnp;
		rdp->group_bit = 1ul << (cpu - (unsigned int)rnp->grplo);
		rdp->barrier_cb.next = &rdp->barrier_cb;
		WARN_ON_ONCE(!(ct_state_word[cpu] & CT_RCU_WATCHING));
		rdp->barrier_seen = rcu_state.barrier_seq;
		rdp->online_gp_seq = rdp->offline_gp_seq = rcu_state.gp_seq;
		rdp->online_gp_state = rdp->offline_gp_state = RCU_GP_CLEANED;
		rdp->cpu = (int)cpu;
		rdp->blimit = rcu_blimit;
	}
	if (dump_tree) {
		pr_info("rcu_node tree layout dump\n");
		pr_info(" ");
		pr_cont("%d:%d ^%d  ", rcu_state.node[0].grplo, rcu_state.node[0].grphi,
			(int)rcu_state.node[0].group_index);
		pr_cont("\n");
	}
	if (rcu_use_softirq)
		rcu_softirq_open();
	WARN_ON(num_online_cpus() > 1);
	unsigned int cpu = smp_processor_id();
	(void)rcu_cpu_prepare(cpu);
	(void)rcu_cpu_starting(cpu);
	(void)rcu_cpu_online(cpu);
	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_CPU_BOUND | WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_gp_wq);
	if (rcu_normal_wake_from_gp < 0 && nr_cpu_ids <= 16)
		rcu_normal_wake_from_gp = 1;
	rcu_qovld_calc = rcu_qovld < 0 ? 2 * rcu_qhimark : rcu_qovld;
	(void)start_poll_synchronize_rcu_expedited();
}

void rcu_note_scheduler_start(void)
{
	WARN_ON(num_online_cpus() > 1);
	unsigned long flags;
	local_irq_save(flags);
	for (unsigned int i = 0; i < RCU_NUM_NODES; i++) {
		rcu_state.node[i].gp_seq = rcu_state.gp_seq;
		rcu_state.node[i].gp_seq_needed = rcu_state.gp_seq;
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		rcu_data[cpu].gp_seq = rcu_state.gp_seq;
		rcu_data[cpu].gp_seq_needed = rcu_state.gp_seq;
	}
	local_irq_restore(flags);
	rcu_scheduler_active = 1;
}

static int __init rcu_spawn_gp_kthread(void)
{
	WRITE_ONCE(rcu_kthreads_enabled, 1);
	struct task_struct *t = task_spawn_ref(rcu_gp_thread_loop, nullptr, rcu_state.name, 0, true);
	if (IS_ERR(t)) {
		WARN_ONCE(1, "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
			  "rcu_spawn_gp_kthread");
		return 0;
	}
	struct rcu_node *rnp = rcu_get_root();
	unsigned long flags;
	raw_spin_lock_irqsave(&rnp->lock, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_thread, t);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	wake_up(&rcu_state.gp_wq);
	WARN_ON(num_online_cpus() > 1);
	rcu_spawn_core_kthreads();
	rcu_exp_spawn_kthreads();
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

// The scheduler runs fully once the core initcalls run: expedited waits go to the worker.
static int __init rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = 2;
	return 0;
}
core_initcall(rcu_set_runtime_mode);
