// Self-interrupt work items: a function queued from any context (NMI, interrupts off, the log,
// the scheduler) that runs soon in hard-interrupt context on this or a named CPU.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct irq_work;
typedef void (*irq_work_func_t)(struct irq_work *work);

// Four words, embedded in the owner's record. next and flags have the layout of a node of the
// cross-CPU call queue, so the same item can ride another CPU's queue.
struct irq_work {
	struct irq_work *next;
	u32 flags;              // IRQ_WORK_* bits and the call-queue node type; atomic updates only
	irq_work_func_t func;
	void *irqwait;          // the task waiting in irq_work_sync when there is no self-interrupt
};
static_assert(sizeof(struct irq_work) == 16);
static_assert(__builtin_offsetof(struct irq_work, flags) == 4);
static_assert(__builtin_offsetof(struct irq_work, func) == 8);

constexpr u32 IRQ_WORK_PENDING = 0x1;  // queued, not started yet
constexpr u32 IRQ_WORK_BUSY = 0x2;     // claimed until the last run has returned
constexpr u32 IRQ_WORK_LAZY = 0x4;     // may wait for the next tick
constexpr u32 IRQ_WORK_HARD = 0x8;     // needs hard-interrupt context (always true here)
constexpr u32 IRQ_WORK_CLAIMED = IRQ_WORK_PENDING | IRQ_WORK_BUSY;
constexpr u32 IRQ_WORK_NODE_TYPE = 0x20;  // call-queue node type 2: run as an irq_work item

#define IRQ_WORK_INIT_FLAGS(fn, fl) { nullptr, (fl), (fn), nullptr }
#define IRQ_WORK_INIT(fn)      IRQ_WORK_INIT_FLAGS(fn, 0)
#define IRQ_WORK_INIT_LAZY(fn) IRQ_WORK_INIT_FLAGS(fn, IRQ_WORK_LAZY)
#define IRQ_WORK_INIT_HARD(fn) IRQ_WORK_INIT_FLAGS(fn, IRQ_WORK_HARD)

static inline void init_irq_work(struct irq_work *work, irq_work_func_t func)
{
	*work = (struct irq_work)IRQ_WORK_INIT(func);
}

static inline bool irq_work_is_pending(const struct irq_work *work)
{
	return __atomic_load_n(&work->flags, __ATOMIC_ACQUIRE) & IRQ_WORK_PENDING;
}
static inline bool irq_work_is_busy(const struct irq_work *work)
{
	return __atomic_load_n(&work->flags, __ATOMIC_ACQUIRE) & IRQ_WORK_BUSY;
}

// True when this call queued the item, false when it was already pending (it then runs once
// for both requests).
bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_to_cpu(struct irq_work *work, int cpu);
// Drain this CPU's raised list, then its lazy list. Interrupts must be off.
void irq_work_run(void);
// Once per scheduler tick, interrupts off.
void irq_work_tick_run(void);
// Whether this CPU still has work that needs the tick.
bool irq_work_pending_on_cpu(void);
// Returns once the item is no longer BUSY.
void irq_work_sync(struct irq_work *work);
// Runs one item; interrupts off.
void irq_work_run_item(struct irq_work *work);
