// The preemption counter: a per-CPU count that is non-zero while the CPU must not switch
// tasks. Bits 0-7 count preempt_disable nesting, 8-15 softirq (bit 8 set while one runs,
// the rest count bottom-half disabling), 16-19 hard-interrupt nesting, 20-23 NMI nesting.
#pragma once

#include <zantor/compiler.h>

constexpr unsigned int PREEMPT_MASK = 0x000000ff;
constexpr unsigned int SOFTIRQ_MASK = 0x0000ff00;
constexpr unsigned int HARDIRQ_MASK = 0x000f0000;
constexpr unsigned int NMI_MASK = 0x00f00000;
constexpr unsigned int PREEMPT_OFFSET = 0x1;
constexpr unsigned int SOFTIRQ_OFFSET = 0x100;
constexpr unsigned int SOFTIRQ_DISABLE_OFFSET = 2 * SOFTIRQ_OFFSET;
constexpr unsigned int HARDIRQ_OFFSET = 0x10000;
constexpr unsigned int NMI_OFFSET = 0x100000;

// This CPU's counter (host tests: the calling thread's).
int *preempt_count_ptr(void);

static __always_inline int preempt_count(void) { return READ_ONCE(*preempt_count_ptr()); }

void preempt_count_add(int val);
// Lowers the count; when it reaches 0 and preempt_count_reached_zero is linked in, calls it
// (the interim RCU runs its queued callbacks there). No rescheduling yet.
void preempt_count_sub(int val);
extern void preempt_count_reached_zero(void) __attribute__((weak));

#define preempt_disable()              do { preempt_count_add(1); barrier(); } while (0)
#define preempt_enable()               do { barrier(); preempt_count_sub(1); } while (0)
#define preempt_disable_notrace()      preempt_disable()
#define preempt_enable_notrace()       preempt_enable()
#define preempt_enable_no_resched()    preempt_enable()

#define local_bh_disable()  do { preempt_count_add(SOFTIRQ_DISABLE_OFFSET); barrier(); } while (0)
#define local_bh_enable()   do { barrier(); preempt_count_sub(SOFTIRQ_DISABLE_OFFSET); } while (0)

#define hardirq_count()  (preempt_count() & HARDIRQ_MASK)
#define softirq_count()  (preempt_count() & SOFTIRQ_MASK)
#define irq_count()      (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))
#define in_nmi()         (preempt_count() & NMI_MASK)
#define in_hardirq()     hardirq_count()
#define in_irq()         hardirq_count()
#define in_serving_softirq() (softirq_count() & SOFTIRQ_OFFSET)
#define in_softirq()     softirq_count()
#define in_interrupt()   irq_count()
#define in_task()        (!(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)))
#define in_atomic()      (preempt_count() != 0)
