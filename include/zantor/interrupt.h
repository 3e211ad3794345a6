// Drivers' side of interrupts: the handler record, the request flags, requesting and freeing
// handlers, nested disable/enable, wake-up enabling, affinity and chip-state queries.
#pragma once

#include <zantor/compiler.h>
#include <zantor/cpumask.h>
#include <zantor/irq.h>
#include <zantor/irqreturn.h>
#include <zantor/types.h>

struct task_struct;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

// One installed handler of a line (allocated zeroed by the request calls, freed by free_irq).
struct irq_handler_action {
	irq_handler_t handler;        // primary handler
	void *dev_id;                 // identifies the handler on a shared line
	void *percpu_dev_id;          // per-CPU cookie of per-CPU-devid lines
	struct irq_handler_action *next;
	irq_handler_t thread_fn;      // threaded handler
	struct task_struct *thread;   // its thread, with a reference
	struct irq_handler_action *secondary;  // made by forced threading
	unsigned int irq;
	unsigned int flags;           // IRQF_*
	unsigned long thread_flags;   // IRQTF_* bits, atomic
	unsigned long thread_mask;    // this handler's bit in threads_oneshot
	const char *name;
	void *dir;                    // its /proc directory, once procfs exists
};
static_assert(sizeof(struct irq_handler_action) == 52);

// thread_flags bit numbers.
constexpr unsigned int IRQTF_RUNTHREAD = 0;
constexpr unsigned int IRQTF_WARNED = 1;
constexpr unsigned int IRQTF_AFFINITY = 2;
constexpr unsigned int IRQTF_FORCED_THREAD = 3;
constexpr unsigned int IRQTF_READY = 4;

constexpr unsigned int IRQF_TRIGGER_NONE = 0x0;
constexpr unsigned int IRQF_TRIGGER_RISING = 0x1;
constexpr unsigned int IRQF_TRIGGER_FALLING = 0x2;
constexpr unsigned int IRQF_TRIGGER_HIGH = 0x4;
constexpr unsigned int IRQF_TRIGGER_LOW = 0x8;
constexpr unsigned int IRQF_TRIGGER_MASK = 0xf;
constexpr unsigned int IRQF_SHARED = 0x80;
constexpr unsigned int IRQF_PROBE_SHARED = 0x100;
constexpr unsigned int IRQF_TIMER_BIT = 0x200;
constexpr unsigned int IRQF_PERCPU = 0x400;
constexpr unsigned int IRQF_NOBALANCING = 0x800;
constexpr unsigned int IRQF_IRQPOLL = 0x1000;
constexpr unsigned int IRQF_ONESHOT = 0x2000;
constexpr unsigned int IRQF_NO_SUSPEND = 0x4000;
constexpr unsigned int IRQF_FORCE_RESUME = 0x8000;
constexpr unsigned int IRQF_NO_THREAD = 0x10000;
constexpr unsigned int IRQF_COND_SUSPEND = 0x40000;
constexpr unsigned int IRQF_NO_AUTOEN = 0x80000;
constexpr unsigned int IRQF_NO_DEBUG = 0x100000;
constexpr unsigned int IRQF_COND_ONESHOT = 0x200000;
constexpr unsigned int IRQF_TIMER = IRQF_TIMER_BIT | IRQF_NO_SUSPEND | IRQF_NO_THREAD;
static_assert(IRQF_TIMER == 0x14200);

// A line that is not wired.
constexpr unsigned int IRQ_NOTCONNECTED = 0x80000000u;

// Requesting and freeing (may sleep).
[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				       unsigned long flags, const char *name, void *dev_id);
[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					    const char *name, void *dev_id)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev_id);
}
[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					  const char *name, void *dev_id);
[[nodiscard]] int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *devname, void *percpu_dev_id);
[[nodiscard]] int setup_percpu_irq(unsigned int irq, struct irq_handler_action *act);
// Returns the handler's name, or null when nothing was freed.
const void *free_irq(unsigned int irq, void *dev_id);
void free_percpu_irq(unsigned int irq, void *percpu_dev_id);

// Not built yet: NMI lines, autoprobing, affinity notifiers; each returns -ENOSYS.
[[nodiscard]] int irq_request_nmi_line(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *name, void *dev_id);
[[nodiscard]] int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
				     void *percpu_dev_id);
struct irq_affinity_notify;
[[nodiscard]] int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);

// Nested disable and enable.
[[nodiscard]] int disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
void irq_wake_thread(unsigned int irq, void *dev_id);

[[nodiscard]] int irq_set_irq_wake(unsigned int irq, unsigned int on);
static inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
static inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }

[[nodiscard]] int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
[[nodiscard]] int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask);
[[nodiscard]] int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity);
bool irq_can_set_affinity(unsigned int irq);
struct irq_affinity_desc;
[[nodiscard]] int irq_affinity_desc_update(unsigned int irq, const struct irq_affinity_desc *affinity);
// Before a kernel hand-over: acknowledges lines in flight and shuts every started line down.
void irq_kexec_mask_all(void);
bool irq_can_set_affinity_usr(unsigned int irq);

[[nodiscard]] int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
[[nodiscard]] int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);
[[nodiscard]] int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);
[[nodiscard]] int irq_set_parent(int irq, int parent_irq);

// "threadirqs": every handler that allows it runs in a thread.
extern bool force_irqthreads;
