// Interrupt descriptors: one record per IRQ number with the line's chip, flow handler,
// installed handlers, nesting counts and statistics; the sparse table that maps numbers to
// descriptors; lookup, allocation and the entry points that run a line's flow handler.
#pragma once

#include <zantor/atomic.h>
#include <zantor/cpumask.h>
#include <zantor/irq.h>
#include <zantor/kernel.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/percpu.h>
#include <zantor/rcupdate.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>
#include <zantor/wait.h>

struct irq_handler_action;
struct module_record;
struct irq_affinity_notify;

// The compiled-in count of legacy numbers; only printed (the table has no fixed size).
constexpr int NR_IRQS = 2304;

// core-internal state (istate).
constexpr u32 IRQS_AUTODETECT = 0x1;
constexpr u32 IRQS_SPURIOUS_DISABLED = 0x2;
constexpr u32 IRQS_POLL_INPROGRESS = 0x8;
constexpr u32 IRQS_ONESHOT = 0x20;
constexpr u32 IRQS_REPLAY = 0x40;
constexpr u32 IRQS_WAITING = 0x80;
constexpr u32 IRQS_PENDING = 0x200;
constexpr u32 IRQS_SUSPENDED = 0x800;
constexpr u32 IRQS_NMI = 0x2000;
constexpr u32 IRQS_SYSFS = 0x4000;

struct irq_descriptor {
	struct irq_shared_data irq_common_data;
	struct irq_data irq_data;
	unsigned int *counts;            // one per CPU; only the owning CPU writes its slot
	irq_flow_handler_t handle_irq;
	struct irq_handler_action *action;  // changed with request_mutex and lock held
	u32 status;                      // IRQ_*; lock
	u32 istate;                      // IRQS_*; lock
	unsigned int depth;              // nested disables; lock
	unsigned int wake_depth;         // nested wake enables; lock
	unsigned int total_count;
	unsigned int count;              // detector window (flow handler, lock dropped)
	unsigned long last_unhandled;    // jiffies
	unsigned int unhandled;
	atomic_t threads_handled;
	int threads_handled_last;        // bit 31: a check waits for the threads
	raw_spinlock_t lock;
	struct cpumask *percpu_enabled;
	const struct cpumask *percpu_affinity;
	const struct cpumask *affinity_hint;
	struct irq_affinity_notify *affinity_notify;
	struct cpumask pending_mask;
	unsigned long threads_oneshot;   // lock
	atomic_t threads_active;
	struct wait_list_head wait_for_threads;  // threads_active reaching 0, threads becoming READY
	unsigned int nr_actions;
	unsigned int no_suspend_depth;
	unsigned int cond_suspend_depth;
	unsigned int force_resume_depth;
	struct rcu_head rcu;
	struct mutex request_mutex;
	int parent_irq;
	struct module_record *owner;
	const char *name;
	struct hlist_node resend_node;   // resend lock
} __aligned(64);

constexpr int SPURIOUS_DEFERRED = (int)0x80000000;

static inline struct irq_descriptor *irq_data_to_desc(struct irq_data *data)
{
	return container_of(data->common, struct irq_descriptor, irq_common_data);
}
static inline struct irq_data *irq_desc_get_irq_data(struct irq_descriptor *desc) { return &desc->irq_data; }
static inline const struct irq_chip *irq_desc_get_chip(struct irq_descriptor *desc) { return desc->irq_data.chip; }
static inline unsigned int irq_desc_get_irq(const struct irq_descriptor *desc) { return desc->irq_data.irq; }
static inline void *irq_desc_get_handler_data(const struct irq_descriptor *desc)
{
	return desc->irq_common_data.handler_data;
}
static inline bool irq_desc_has_action(const struct irq_descriptor *desc) { return desc->action != nullptr; }
static inline bool irq_settings_is_level(const struct irq_descriptor *desc) { return desc->status & IRQ_LEVEL; }

extern struct cpumask irq_default_affinity;
// This CPU's interrupt total (all lines), for /proc/stat.
DECLARE_PER_CPU(u64, irq_stat_cpu_total);

// Lookup: the result stays valid under RCU, the sparse lock, or an installed handler.
struct irq_descriptor *irq_descriptor_lookup(unsigned int irq);
unsigned int irq_get_nr_irqs(void);
unsigned int irq_set_nr_irqs(unsigned int nr);
unsigned int irq_descriptor_next(unsigned int from);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, u32 bits);
void irq_sparse_lock(void);
void irq_sparse_unlock(void);

// check bits for irq_descriptor_lock.
constexpr unsigned int IRQ_GET_DESC_CHECK_GLOBAL = 0x1;  // must not be per-CPU-devid
constexpr unsigned int IRQ_GET_DESC_CHECK_PERCPU = 0x3;  // must be per-CPU-devid
struct irq_descriptor *irq_descriptor_lock(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void irq_descriptor_unlock(struct irq_descriptor *desc, unsigned long flags, bool bus);

// Allocation: affinity, when given, is one mask per number.
struct irq_affinity_desc {
	struct cpumask mask;
	bool is_managed;
};
[[nodiscard]] int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node,
				    struct module_record *owner, const struct irq_affinity_desc *affinity);
#define irq_alloc_descs(irq, from, cnt, node) __irq_alloc_descs(irq, from, cnt, node, nullptr, nullptr)
struct irq_descriptor *irq_descriptor_create(unsigned int irq, int node, u32 state_flags,
					     const struct cpumask *affinity, struct module_record *owner);
void irq_free_descs(unsigned int from, unsigned int cnt);
// Start-up: the legacy descriptors, then the architecture's early set-up.
void irq_descriptors_init(void);

[[nodiscard]] int irq_set_percpu_devid_partition(unsigned int irq, const struct cpumask *affinity);
[[nodiscard]] int irq_set_percpu_devid(unsigned int irq);
[[nodiscard]] int irq_get_percpu_devid_partition(unsigned int irq, struct cpumask *affinity);

// Running a line's flow handler.
[[nodiscard]] int irq_descriptor_handle(struct irq_descriptor *desc);
[[nodiscard]] int generic_handle_irq(unsigned int irq);
[[nodiscard]] int generic_handle_irq_safe(unsigned int irq);
irqreturn_t no_action(int irq, void *dev_id);

// Counters.
void irq_count_increment_this_cpu(unsigned int irq);
unsigned int irq_count_on_cpu(unsigned int irq, unsigned int cpu);
unsigned int irq_count_total(unsigned int irq);

// The architecture's hooks: descriptors to preallocate, the step after the early descriptors
// exist, the lowest dynamically allocated number, and what to do with a stray interrupt.
unsigned int arch_irq_prealloc_count(void);
int arch_irq_early_init(void);
unsigned int arch_irq_dynamic_base(unsigned int from);
void ack_bad_irq(unsigned int irq);
