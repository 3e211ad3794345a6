// The boot task: the one context that runs start-up, PID 0, named "swapper", with the
// credentials of root, on the image's start-up stack. The scheduler's start-up makes it the
// boot CPU's idle task. The current task is read from the per-CPU running-task variable.
#include <asm/percpu.h>
#include <asm/segment.h>
#include <zantor/cred.h>
#include <zantor/percpu.h>
#include <zantor/pid.h>
#include <zantor/sched.h>
#include <zantor/sched/prio.h>
#include <zantor/signal.h>

extern "C" unsigned long init_stack[];
// The boot task's signal record and handler table (kernel/signal_boot.cpp).
extern struct signal_record init_signals;
extern struct sighand_table init_sighand;

struct task_struct init_task = {
	.thread_flags = 0,
	.entry_work = 0,
	.cpu = 0,
	.pid = 0,
	.tgid = 0,
	.comm = "swapper",
	.objective_cred = &init_cred,
	.stack_canary = 0,
	.task_flags = TF_KTHREAD,
	.state = STATE_RUNNING,
	.prio = DEFAULT_PRIO,
	.nice_prio = DEFAULT_PRIO,
	.policy_prio = DEFAULT_PRIO,
	.se = { .load = { 1024, 4194304 },
		.task_list_node = { &init_task.se.task_list_node, &init_task.se.task_list_node } },
	.policy = 0,
	.allowed_count = 1,
	.allowed_ptr = (const struct cpumask *)&init_task.allowed_mask,
	.allowed_mask = { { 1 } },
	.ref_count = { { 2 } },
	.rcu_ref_count = { { 2 } },
	.kernel_stack = init_stack,
	.stack_ref_count = { { 1 } },
	// Group and session 0, which its children inherit; the boot task itself is on no list.
	.group_pids = { nullptr, nullptr, &init_struct_pid, &init_struct_pid },
	.thread = { .sysenter_selector = KERNEL_CS },
	.private_pending = { LIST_HEAD_INIT(init_task.private_pending.entries), { { 0, 0 } } },
	.group_link = LIST_HEAD_INIT(init_signals.thread_list),
	.subjective_cred = &init_cred,
	.signal_rec = &init_signals,
	.sighand = &init_sighand,
	.altstack_flags = SS_DISABLE_FLAG,
};

DECLARE_PER_CPU(struct task_struct *, cpu_running_task);

struct task_struct *get_current(void)
{
	return this_cpu_read(cpu_running_task);
}

const struct cred *current_cred(void)
{
	return get_current()->subjective_cred;
}
