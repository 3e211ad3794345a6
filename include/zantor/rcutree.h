// Tree RCU's hooks for the scheduler, the tick, start-up and CPU hot-plug, and its queries for
// diagnostics and tests. The general RCU interface is <zantor/rcupdate.h>.
#pragma once

#include <zantor/types.h>

// Called from every scheduler tick with interrupts off; user is whether the tick interrupted
// user mode.
void rcu_tick(bool user);
// Called by the scheduler before every context switch, interrupts off; preempt is whether the
// outgoing task was preempted (rather than blocking).
void rcu_note_context_switch(bool preempt);

// A new task starts outside any read section (its record is a copy of its creator's).
void rcu_task_init(struct task_struct *t);

// Start-up steps.
void rcu_boot_announce(void);
void rcu_boot_init(void);
void rcu_note_scheduler_start(void);

// CPU hot-plug steps.
// CPU hot-plug steps: "RCU/tree:prepare" (prepare / dead), "RCU/tree:online" (online /
// offline), "RCU/tree:dying" (dying, on the CPU going down).
int rcu_cpu_prepare(unsigned int cpu);
int rcu_cpu_starting(unsigned int cpu);
int rcu_cpu_online(unsigned int cpu);
int rcu_cpu_offline(unsigned int cpu);
int rcu_cpu_dying(unsigned int cpu);
int rcu_cpu_dead(unsigned int cpu);
void rcu_cpu_report_dead(unsigned int cpu);
void rcu_cpu_migrate_callbacks(unsigned int cpu);

// Whether RCU watches the current CPU.
bool rcu_is_watching(void);
// Makes the current CPU pass an extended quiescent state at once.
void rcu_momentary_eqs(void);
// Reports the current task's deferred quiescent state, if any: context tracking calls it before
// the CPU leaves RCU's watch for idle.
void rcu_report_deferred_qs(void);
void rcu_force_quiescent_state(void);
void rcu_urge_task_cpu(struct task_struct *t);
bool rcu_cpu_is_online(unsigned int cpu);
bool rcu_cpu_ever_online(unsigned int cpu);
bool rcu_cpu_has_callbacks(void);

// Queries.
unsigned long rcu_get_gp_seq(void);
unsigned long rcu_get_gpwrap_count(int cpu);
int rcu_get_gp_kthreads_prio(void);
void rcu_set_gpwrap_lag(unsigned long lag);
unsigned long rcu_exp_batches_completed(void);
// The batch limit of the current CPU's callback invocation.
long rcu_get_blimit(void);
// The current CPU's queued callback count.
long rcu_get_cb_count(void);
// The grace-period thread's task, or null before it runs.
struct task_struct *rcu_get_gp_kthread(void);
