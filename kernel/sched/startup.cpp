// Scheduler start-up: the class-order check, every possible CPU's run queue, the boot task
// turned into CPU 0's idle task, the stop-task slot, the boot CPU's starting and activation
// steps, and the preemption models with their boot option.
#include <zantor/bug.h>
#include <zantor/init.h>
#include <zantor/jiffies.h>
#include <zantor/jump_label.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/softirq.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/wait_bit.h>

#include "sched.h"

extern struct balance_callback dying_cpu_push_callback;
extern bool preempt_lazy_enabled;

// Whether a count dropping to 0 preempts (the preempt_schedule static call of the model).
bool preempt_schedule_enabled = true;
// The model's targets of the voluntary rescheduling points and of might_resched (cond_resched
// itself follows preempt_schedule_enabled: it reschedules only where a count of 0 does not).
static bool cond_resched_enabled;
static bool might_resched_enabled;

int preempt_model_current = -1;
static struct root_domain default_root_domain;

void preempt_model_set(int model)
{
	if (model < PREEMPT_MODEL_NONE || model > PREEMPT_MODEL_LAZY)
		return;
	// The full targets first, so that no intermediate state lacks a rescheduling path.
	preempt_schedule_enabled = true;
	cond_resched_enabled = false;
	might_resched_enabled = false;
	preempt_lazy_enabled = false;
	preempt_static_calls_set(PREEMPT_MODEL_FULL);
	if (!static_key_initialized)
		pr_warn("%s(): static key '%pS' used before call to jump_label_init()\n",
			model == PREEMPT_MODEL_LAZY ? "static_key_enable" : "static_key_disable",
			&preempt_lazy_enabled);

	preempt_schedule_enabled = model >= PREEMPT_MODEL_FULL;
	cond_resched_enabled = model <= PREEMPT_MODEL_VOLUNTARY;
	might_resched_enabled = model == PREEMPT_MODEL_VOLUNTARY;
	preempt_lazy_enabled = model == PREEMPT_MODEL_LAZY;
	preempt_static_calls_set(model);
	if (model != preempt_model_current)
		pr_info("Dynamic Preempt: %s\n", preempt_model_names[model]);
	preempt_model_current = model;
}

static bool preempt_model_is(int model)
{
	WARN_ON_ONCE(preempt_model_current == -1);
	return preempt_model_current == model;
}

bool preempt_model_none(void) { return preempt_model_is(PREEMPT_MODEL_NONE); }
bool preempt_model_voluntary(void) { return preempt_model_is(PREEMPT_MODEL_VOLUNTARY); }
bool preempt_model_full(void) { return preempt_model_is(PREEMPT_MODEL_FULL); }
bool preempt_model_lazy(void) { return preempt_model_is(PREEMPT_MODEL_LAZY); }

const char *preempt_model_string(void)
{
	static char buf[128];
	const char *name = preempt_model_current < 0 ? "undef" : preempt_model_names[preempt_model_current];

	scnprintf(buf, sizeof(buf), "PREEMPT(%s)%s", name, "");
	return buf;
}

int might_resched(void)
{
	return might_resched_enabled ? __cond_resched() : 0;
}

static int __init preempt_option_setup(char *value)
{
	int model = preempt_model_parse(value);

	if (model < 0) {
		pr_warn("Dynamic Preempt: unsupported mode: %s\n", value);
		return 0;
	}
	preempt_model_set(model);
	return 1;
}
__setup("preempt=", preempt_option_setup);

static int __init sched_proxy_exec_setup(char *)
{
	pr_warn("CONFIG_SCHED_PROXY_EXEC=n, so it cannot be enabled or disabled at boot time\n");
	return 1;
}
__setup("sched_proxy_exec", sched_proxy_exec_setup);

// The scheduler's soft interrupt runs fair load balancing once it exists; until then it has
// nothing to balance.
static void fair_balance_softirq(void)
{
}

// Fair-class start-up: the balancing soft interrupt (the fair class's own state arrives with it).
static void fair_class_start_up(void)
{
	softirq_open(SCHED_SOFTIRQ, fair_balance_softirq);
}

static int __init sched_thermal_decay_shift_setup(char *)
{
	pr_warn("Ignoring the deprecated sched_thermal_decay_shift= option\n");
	return 1;
}
__setup("sched_thermal_decay_shift=", sched_thermal_decay_shift_setup);

static void dying_cpu_push_set(unsigned int cpu, bool on)
{
	struct run_queue *rq = cpu_rq(cpu);
	unsigned long flags = run_queue_lock_irqsave(rq);

	if (on) {
		WARN_ON_ONCE(rq->balance_callbacks && rq->balance_callbacks != &dying_cpu_push_callback);
		rq->balance_callbacks = &dying_cpu_push_callback;
	} else if (rq->balance_callbacks == &dying_cpu_push_callback) {
		rq->balance_callbacks = nullptr;
	}
	run_queue_unlock_irqrestore(rq, flags);
}

void idle_task_init(struct task_struct *idle, int cpu)
{
	struct run_queue *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&idle->pi_lock, flags);
	run_queue_lock(rq);
	idle->state = STATE_RUNNING;
	idle->se.exec_start = local_clock();
	idle->task_flags |= TF_KTHREAD | TF_NO_SETAFFINITY;
	struct affinity_request req = { cpumask_of(cpu), nullptr, 0 };
	allowed_cpus_set_common(idle, &req);
	idle->cpu = (unsigned int)cpu;
	idle->wake_cpu_hint = cpu;
	rq->idle_task = idle;
	rq->curr = idle;
	idle->queue_state = 1;
	idle->running_flag = 1;
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&idle->pi_lock, flags);

	// One preemption level, nothing due.
	*per_cpu_ptr(&__preempt_count, cpu) = (int)(PREEMPT_ENABLED | 1);
	idle->class_ops = &idle_sched_class;
	scnprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

void scheduler_start_up(void)
{
	if (!(&stop_sched_class < &dl_sched_class && &dl_sched_class < &rt_sched_class &&
	      &rt_sched_class < &fair_sched_class && &fair_sched_class < &idle_sched_class))
		panic("kernel BUG at kernel/sched/core: scheduling classes out of order");
	wait_bit_table_init();

	cpumask_copy(&default_root_domain.span, cpu_possible_mask);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		struct run_queue *rq = cpu_rq(cpu);
		raw_spin_lock_init(&rq->lock);
		rq->nr_running = 0;
		rq->calc_load_active = 0;
		rq->calc_load_update = jiffies + 5001;
		INIT_LIST_HEAD(&rq->fair_tasks);
		fair_queue_init(&rq->cfs, rq);
		rq->rd = &default_root_domain;
		rq->cpu_capacity = 1024;
		rq->balance_callbacks = &dying_cpu_push_callback;
		rq->next_balance = jiffies;
		rq->push_cpu = 0;
		rq->cpu = cpu;
		rq->online = 0;
		rq->idle_since = 0;
		rq->avg_idle = 2 * SCHED_MIGRATION_COST;
		rq->max_idle_balance_cost = SCHED_MIGRATION_COST;
		hrtick_rq_init(rq);
		rq->iowait_count = 0;
		cpumask_clear(&rq->scratch_mask);
	}

	struct task_struct *boot = current;
	boot->se.slice = sysctl_sched_base_slice;
	task_weight_set(boot, false);
	raw_spin_lock_init(&boot->pi_lock);
	sched_task_init_fields(boot);
	idle_task_init(boot, (int)raw_smp_processor_id());

	fair_class_start_up();
	dying_cpu_push_set(raw_smp_processor_id(), false);
	if (preempt_model_current < 0)
		preempt_model_set(PREEMPT_MODEL_FULL);
	scheduler_started = 1;
}

int cpu_sched_starting(unsigned int cpu)
{
	(void)cpu;
	return 0;
}

int cpu_sched_activate(unsigned int cpu)
{
	dying_cpu_push_set(cpu, false);
	cpumask_set_cpu(cpu, &__cpu_active_mask);
	struct run_queue *rq = cpu_rq(cpu);
	unsigned long flags = run_queue_lock_irqsave(rq);
	if (rq->rd) {
		if (!cpumask_test_cpu(cpu, &rq->rd->span))
			panic("kernel BUG at kernel/sched/core: CPU %u outside its root domain", cpu);
		if (!rq->online) {
			cpumask_set_cpu(cpu, &rq->rd->online);
			rq->online = 1;
			for_each_class(c) {
				if (c->rq_online)
					c->rq_online(rq);
			}
		}
	}
	run_queue_unlock_irqrestore(rq, flags);
	return 0;
}

void scheduler_start_up_smp(void)
{
	// No domains on one CPU; the boot task's allowed CPUs stay its own CPU, which nothing moves.
	current->task_flags &= ~TF_NO_SETAFFINITY;
}

void stop_task_set(unsigned int cpu, struct task_struct *stop)
{
	struct run_queue *rq = cpu_rq(cpu);
	struct task_struct *old = rq->stop_task;

	if (stop) {
		// A fair sleeper may still sit on the fair queue with its dequeue deferred.
		fair_delayed_dequeue_finish(stop);
		stop->policy = SCHED_FIFO;
		stop->rt_param = 99;
		stop->prio = stop->policy_prio = MAX_RT_PRIO - 1 - 99;
		stop->class_ops = &stop_sched_class;
	}
	rq->stop_task = stop;
	if (old)
		old->class_ops = &rt_sched_class;
}
