// Shared inside kernel/irq: line primitives, the handler-list runner, the detector hooks and
// the descriptor dump. Callers hold the descriptor lock where a comment says so.
#pragma once

#include <zantor/interrupt.h>
#include <zantor/irq.h>
#include <zantor/irqdesc.h>
#include <zantor/irqdomain.h>

// Line primitives (descriptor lock held).
[[nodiscard]] int irq_startup(struct irq_descriptor *desc, bool resend, bool force);
void irq_startup_managed(struct irq_descriptor *desc);
[[nodiscard]] int irq_activate(struct irq_descriptor *desc);
void irq_activate_and_startup(struct irq_descriptor *desc, bool resend);
void irq_shutdown(struct irq_descriptor *desc);
void irq_shutdown_and_deactivate(struct irq_descriptor *desc);
void irq_enable(struct irq_descriptor *desc);
void irq_disable(struct irq_descriptor *desc);
void irq_percpu_enable(struct irq_descriptor *desc, unsigned int cpu);
void irq_percpu_disable(struct irq_descriptor *desc, unsigned int cpu);
void mask_irq(struct irq_descriptor *desc);
void unmask_irq(struct irq_descriptor *desc);
void unmask_threaded_irq(struct irq_descriptor *desc);
[[nodiscard]] int irq_set_trigger(struct irq_descriptor *desc, unsigned int type);
// The nested disable and enable steps of disable_irq/enable_irq.
void __disable_irq(struct irq_descriptor *desc);
void __enable_irq(struct irq_descriptor *desc);


// Affinity (descriptor lock held).
[[nodiscard]] int irq_setup_affinity(struct irq_descriptor *desc);
[[nodiscard]] int irq_do_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);

// Software resend of lost edges.
[[nodiscard]] int check_irq_resend(struct irq_descriptor *desc, bool inject);
void irq_resend_clear(struct irq_descriptor *desc);
// Runs the resend list (the deferred context: interrupts off).
void irq_resend_run(void);

// Running the handler list.
irqreturn_t handle_irq_event(struct irq_descriptor *desc);  // lock held, dropped inside
irqreturn_t handle_irq_event_percpu(struct irq_descriptor *desc);
irqreturn_t __handle_irq_event_percpu(struct irq_descriptor *desc);
void irq_wake_handler_thread(struct irq_descriptor *desc, struct irq_handler_action *action);
// Parses the handler-duration threshold in microseconds (the boot option's text).
int irqhandler_duration_parse(const char *arg);
// One pass of a handler thread's loop body for action: runs thread_fn if RUNTHREAD was set.
void irq_thread_run_once(struct irq_descriptor *desc, struct irq_handler_action *action);

// The handler threads' link to the kernel's threads and wait queues (irq_thread.cpp; host
// tests supply a fake layer). irq_thread_create makes action's thread, unstarted, and keeps a
// reference in action->thread; irq_thread_start wakes it and waits until it is READY;
// irq_thread_stop stops it and drops the reference (nothing without a thread).
[[nodiscard]] int irq_thread_create(struct irq_handler_action *action, unsigned int irq, bool secondary);
void irq_thread_start(struct irq_descriptor *desc, struct irq_handler_action *action);
void irq_thread_stop(struct irq_handler_action *action);
void irq_thread_kick(struct task_struct *thread);
void irq_threads_waitq_init(struct irq_descriptor *desc);
// Sleeps until threads_active is 0; irq_threads_wake wakes such sleepers.
void irq_threads_wait(struct irq_descriptor *desc);
void irq_threads_wake(struct irq_descriptor *desc);

// The unhandled-interrupt detector.
void note_interrupt(struct irq_descriptor *desc, irqreturn_t action_ret);
bool try_one_irq(struct irq_descriptor *desc, bool force);
bool misrouted_irq(unsigned int irq);
// One pass over the lines the detector disabled (the poll timer's work).
void poll_spurious_irqs(void);
extern int irqfixup;
extern bool noirqdebug;
extern unsigned int irq_poll_cpu;
extern atomic_t irq_poll_active;

// The rate-limited descriptor report of stray interrupts.
void print_irq_desc(unsigned int irq, struct irq_descriptor *desc);
void irq_count_full(struct irq_descriptor *desc);
void irq_count_percpu(struct irq_descriptor *desc);

static inline void irq_state_set_masked(struct irq_descriptor *desc) { irqd_set(&desc->irq_data, IRQD_IRQ_MASKED); }
static inline void irq_state_clr_masked(struct irq_descriptor *desc) { irqd_clear(&desc->irq_data, IRQD_IRQ_MASKED); }
static inline void irq_state_set_disabled(struct irq_descriptor *desc)
{
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
}
static inline void irq_state_clr_disabled(struct irq_descriptor *desc)
{
	irqd_clear(&desc->irq_data, IRQD_IRQ_DISABLED);
}

// True for the placeholder action that a chained flow handler installs.
bool irq_action_is_chained(const struct irq_handler_action *action);

// Interrupt files (proc.cpp): one row of the statistics listing per position, the affinity
// writes (bytes consumed or an errno), and the directories once procfs exists.
int show_interrupts(struct seq_file *p, unsigned int i);
ssize_t irq_affinity_write(unsigned int irq, const char *text, size_t count, bool list);
ssize_t irq_default_affinity_write(const char *text, size_t count);
extern bool no_irq_affinity;
void init_irq_proc(void);
void register_irq_proc(unsigned int irq, struct irq_descriptor *desc);
