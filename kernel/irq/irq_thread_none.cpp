// The handler-thread layer of host builds without kernel threads: no thread is ever made, so
// no wait for threads can find one running. The interrupt-layer tests link a fake layer that
// overrides these.
#include <zantor/compiler.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>

#include "internals.h"

__attribute__((weak)) int irq_thread_create(struct irq_handler_action *, unsigned int, bool) { return -ENOSYS; }
__attribute__((weak)) void irq_thread_start(struct irq_descriptor *, struct irq_handler_action *) {}
__attribute__((weak)) void irq_thread_stop(struct irq_handler_action *action) { action->thread = nullptr; }
__attribute__((weak)) void irq_thread_kick(struct task_struct *) {}
__attribute__((weak)) void irq_threads_waitq_init(struct irq_descriptor *) {}
__attribute__((weak)) void irq_threads_wait(struct irq_descriptor *) {}
__attribute__((weak)) void irq_threads_wake(struct irq_descriptor *) {}
