// Softirqs: ten per-CPU deferred-work vectors, raised from any context and run with interrupts
// on, lowest number first, on the way out of a hard interrupt, when bottom halves are enabled
// again, or in the CPU's ksoftirqd; with them the hard-interrupt entry and exit accounting.
// Tasklets ride on the HI and TASKLET vectors.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/types.h>

// Vector numbers; lower numbers run first. 8 is the high-resolution timers' (HRTIMER_SOFTIRQ,
// declared with them).
constexpr unsigned int HI_SOFTIRQ = 0;
constexpr unsigned int TIMER_SOFTIRQ = 1;
constexpr unsigned int NET_TX_SOFTIRQ = 2;
constexpr unsigned int NET_RX_SOFTIRQ = 3;
constexpr unsigned int BLOCK_SOFTIRQ = 4;
constexpr unsigned int IRQ_POLL_SOFTIRQ = 5;
constexpr unsigned int TASKLET_SOFTIRQ = 6;
constexpr unsigned int SCHED_SOFTIRQ = 7;
constexpr unsigned int RCU_SOFTIRQ = 9;
constexpr unsigned int NR_SOFTIRQS = 10;

// At most this many passes and this many ticks per inline run; the rest goes to ksoftirqd.
constexpr unsigned int SOFTIRQ_MAX_RESTART = 10;
constexpr unsigned long SOFTIRQ_MAX_JIFFIES = 2;

extern const char *const softirq_to_name[NR_SOFTIRQS];

typedef void (*softirq_action_t)(void);

void softirq_open(unsigned int nr, softirq_action_t action);
void softirq_raise_irqsave(unsigned int nr);
void softirq_raise_irqs_off(unsigned int nr);
void softirq_mark_pending(unsigned int nr);
void softirq_raise_for_timer(unsigned int nr);
// This CPU's pending mask (bit n: vector n).
u16 softirq_pending_mask(void);
// Times vector nr ran on cpu.
unsigned int softirq_run_count(unsigned int cpu, unsigned int nr);
void softirq_do_pending(void);
void _local_bh_enable(void);
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
void hardirq_enter(void);
void hardirq_exit(void);
void softirq_run_pending(bool from_ksoftirqd);
// ksoftirqd's body and should-run test.
bool ksoftirqd_should_run(unsigned int cpu);
void ksoftirqd_run(unsigned int cpu);
// Wakes this CPU's ksoftirqd (nobody until threads exist: the work waits for the next exit).
void ksoftirqd_wake(void);

// Tasklets.
constexpr unsigned long TASKLET_STATE_SCHED = 0;  // queued, not yet started
constexpr unsigned long TASKLET_STATE_RUN = 1;    // running on some CPU

struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;  // non-zero: disabled
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(struct tasklet_struct *t);
	};
	unsigned long data;
};

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *t));
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);

static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!__atomic_fetch_or(&t->state, 1UL << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST))
		__tasklet_hi_schedule(t);
}

static inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline void tasklet_enable(struct tasklet_struct *t)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	atomic_dec(&t->count);
}

void tasklet_unlock(struct tasklet_struct *t);
void tasklet_unlock_wait(struct tasklet_struct *t);
void tasklet_unlock_spin_wait(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);
int tasklet_takeover_dead_cpu(unsigned int cpu);
void tasklets_init(void);
// What the tasklet actions run first: the workqueue core's bottom-half items of that priority.
void workqueue_bh_run(bool highpri);
