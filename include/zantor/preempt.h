// The preemption counter: a per-CPU count that is non-zero while the CPU must not switch
// tasks. Bits 0-7 count preempt_disable nesting, 8-15 softirq (bit 8 set while one runs,
// the rest count bottom-half disabling), 16-19 hard-interrupt nesting, 20-23 NMI nesting.
// Bit 31 is the inverted need-to-reschedule bit: set while nothing is due, cleared when the
// running task must reschedule, so that a raw count of 0 alone means "preemptible and due".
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
// The inverted need-resched bit of the raw counter.
constexpr unsigned int PREEMPT_NEED_RESCHED = 0x80000000u;
// Raw counter of a CPU with nothing due and preemption enabled.
constexpr unsigned int PREEMPT_ENABLED = PREEMPT_NEED_RESCHED;

#ifdef ZANTOR_HOST

// The calling thread's counter (host tests keep no need-resched bit in it).
int *preempt_count_ptr(void);
static __always_inline int preempt_count_raw(void) { return READ_ONCE(*preempt_count_ptr()); }
void preempt_count_add(int val);
void preempt_count_sub(int val);
static __always_inline void preempt_count_sub_no_resched(int val) { preempt_count_sub(val); }
static __always_inline void set_preempt_need_resched(void) {}
static __always_inline void clear_preempt_need_resched(void) {}
static __always_inline bool test_preempt_need_resched(void) { return false; }

#else

// This CPU's counter, reached through %fs: every change is one instruction, so an interrupt on
// the same CPU never sees a half-done update.
extern int __preempt_count;

static __always_inline int preempt_count_raw(void)
{
	int v;
	__asm__ __volatile__("movl %%fs:%1, %0" : "=r"(v) : "m"(__preempt_count));
	return v;
}

static __always_inline void preempt_count_add(int val)
{
	__asm__ __volatile__("addl %1, %%fs:%0" : "+m"(__preempt_count) : "ri"(val) : "cc", "memory");
}

// Lowers the count; at nesting 0 runs the interim RCU hook and, when a reschedule is due and
// the preemption model preempts, preempt_schedule.
void preempt_count_sub(int val);
// The same without the preemption check (the RCU hook still runs).
void preempt_count_sub_no_resched(int val);
// This CPU's raw counter, for code that repairs it.
int *preempt_count_ptr(void);

static __always_inline void set_preempt_need_resched(void)
{
	__asm__ __volatile__("andl %1, %%fs:%0" : "+m"(__preempt_count) : "i"((int)~PREEMPT_NEED_RESCHED) : "cc", "memory");
}

static __always_inline void clear_preempt_need_resched(void)
{
	__asm__ __volatile__("orl %1, %%fs:%0" : "+m"(__preempt_count) : "i"((int)PREEMPT_NEED_RESCHED) : "cc", "memory");
}

static __always_inline bool test_preempt_need_resched(void)
{
	return !(preempt_count_raw() & (int)PREEMPT_NEED_RESCHED);
}

#endif

// The nesting part (without the need-resched bit).
static __always_inline int preempt_count(void) { return (int)((unsigned int)preempt_count_raw() & ~PREEMPT_NEED_RESCHED); }

extern void preempt_count_reached_zero(void) __attribute__((weak));

// Preemption when a preemption-disable section ends with a reschedule due.
void preempt_schedule(void);
void preempt_schedule_notrace(void);
// Preemption on an interrupt's return to kernel code that ran with interrupts on: the static call
// irqentry_exit_resched_call, which preempt_static_calls_set points at the model's target.
void irqentry_exit_cond_resched(void);
void preempt_static_calls_set(int model);

#define preempt_disable()              do { preempt_count_add(1); barrier(); } while (0)
#define preempt_enable()               do { barrier(); preempt_count_sub(1); } while (0)
#define preempt_disable_notrace()      preempt_disable()
#define preempt_enable_notrace()       preempt_enable()
#define preempt_enable_no_resched()    do { barrier(); preempt_count_sub_no_resched(1); } while (0)
#define sched_preempt_enable_no_resched() preempt_enable_no_resched()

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
#define preemptible()    (preempt_count() == 0 && !irqs_disabled())
