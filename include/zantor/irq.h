// Interrupt lines as controllers see them: the per-level irq_data, the irq_chip operation
// table, the status and state bits of a line, the flow handlers and the calls that install
// chips, flow handlers and trigger types.
//
// Lock order of the interrupt layer: a domain's root mutex, then sparse_irq_lock, then a
// descriptor's request_mutex, the chip's bus lock, the descriptor lock, the vector lock; the
// resend lock is innermost.
#pragma once

#include <zantor/compiler.h>
#include <zantor/cpumask.h>
#include <zantor/irqreturn.h>
#include <zantor/types.h>

struct irq_descriptor;
struct irq_domain;
struct irq_chip;
struct msi_desc;
struct msi_msg;
struct seq_file;

// Trigger types (the low four bits of status, state and IRQF flags).
constexpr unsigned int IRQ_TYPE_NONE = 0x0;
constexpr unsigned int IRQ_TYPE_EDGE_RISING = 0x1;
constexpr unsigned int IRQ_TYPE_EDGE_FALLING = 0x2;
constexpr unsigned int IRQ_TYPE_EDGE_BOTH = 0x3;
constexpr unsigned int IRQ_TYPE_LEVEL_HIGH = 0x4;
constexpr unsigned int IRQ_TYPE_LEVEL_LOW = 0x8;
constexpr unsigned int IRQ_TYPE_LEVEL_MASK = 0xc;
constexpr unsigned int IRQ_TYPE_SENSE_MASK = 0xf;
constexpr unsigned int IRQ_TYPE_PROBE = 0x10;

// status: settings drivers and platform code change through irq_modify_status.
constexpr u32 IRQ_LEVEL = 0x100;
constexpr u32 IRQ_PER_CPU = 0x200;
constexpr u32 IRQ_NOPROBE = 0x400;
constexpr u32 IRQ_NOREQUEST = 0x800;
constexpr u32 IRQ_NOAUTOEN = 0x1000;
constexpr u32 IRQ_NO_BALANCING = 0x2000;
constexpr u32 IRQ_NESTED_THREAD = 0x8000;
constexpr u32 IRQ_NOTHREAD = 0x10000;
constexpr u32 IRQ_PER_CPU_DEVID = 0x20000;
constexpr u32 IRQ_IS_POLLED = 0x40000;
constexpr u32 IRQ_DISABLE_UNLAZY = 0x80000;
constexpr u32 IRQ_HIDDEN = 0x100000;
constexpr u32 IRQ_NO_DEBUG = 0x200000;
constexpr u32 IRQF_MODIFY_MASK = 0x1fbf0f;

// state of irq_shared_data.
constexpr u32 IRQD_TRIGGER_MASK = 0xf;
constexpr u32 IRQD_SETAFFINITY_PENDING = 0x100;
constexpr u32 IRQD_ACTIVATED = 0x200;
constexpr u32 IRQD_NO_BALANCING = 0x400;
constexpr u32 IRQD_PER_CPU = 0x800;
constexpr u32 IRQD_AFFINITY_SET = 0x1000;
constexpr u32 IRQD_LEVEL = 0x2000;
constexpr u32 IRQD_WAKEUP_STATE = 0x4000;
constexpr u32 IRQD_IRQ_DISABLED = 0x10000;
constexpr u32 IRQD_IRQ_MASKED = 0x20000;
constexpr u32 IRQD_IRQ_INPROGRESS = 0x40000;
constexpr u32 IRQD_WAKEUP_ARMED = 0x80000;
constexpr u32 IRQD_AFFINITY_MANAGED = 0x200000;
constexpr u32 IRQD_IRQ_STARTED = 0x400000;
constexpr u32 IRQD_MANAGED_SHUTDOWN = 0x800000;
constexpr u32 IRQD_SINGLE_TARGET = 0x1000000;
constexpr u32 IRQD_DEFAULT_TRIGGER_SET = 0x2000000;
constexpr u32 IRQD_HANDLE_ENFORCE_IRQCTX = 0x8000000;
constexpr u32 IRQD_AFFINITY_ON_ACTIVATE = 0x10000000;
constexpr u32 IRQD_RESEND_WHEN_IN_PROGRESS = 0x40000000;

// State shared by every level of a line's hierarchy (the first part of the descriptor).
struct irq_shared_data {
	u32 state;               // IRQD_*; descriptor lock
	void *handler_data;
	struct msi_desc *msi_desc;
	struct cpumask affinity;
	struct cpumask effective_affinity;
};

// One level of a line's hierarchy; the top level lives in the descriptor.
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	struct irq_shared_data *common;
	const struct irq_chip *chip;
	struct irq_domain *domain;
	struct irq_data *parent_data;
	void *chip_data;
};
static_assert(sizeof(struct irq_data) == 32);

enum irqchip_irq_state {
	IRQCHIP_STATE_PENDING,
	IRQCHIP_STATE_ACTIVE,
	IRQCHIP_STATE_MASKED,
	IRQCHIP_STATE_LINE_LEVEL,
};

// Result of irq_set_type and irq_set_affinity beyond 0 and an errno.
constexpr int IRQ_SET_MASK_OK = 0;
constexpr int IRQ_SET_MASK_OK_NOCOPY = 1;
constexpr int IRQ_SET_MASK_OK_DONE = 2;

// A controller's operations on one line; an absent one is null.
struct irq_chip {
	const char *name;
	unsigned int (*irq_startup)(struct irq_data *data);
	void (*irq_shutdown)(struct irq_data *data);
	void (*irq_enable)(struct irq_data *data);
	void (*irq_disable)(struct irq_data *data);
	void (*irq_ack)(struct irq_data *data);
	void (*irq_mask)(struct irq_data *data);
	void (*irq_mask_ack)(struct irq_data *data);
	void (*irq_unmask)(struct irq_data *data);
	void (*irq_eoi)(struct irq_data *data);
	int (*irq_set_affinity)(struct irq_data *data, const struct cpumask *dest, bool force);
	int (*irq_retrigger)(struct irq_data *data);
	int (*irq_set_type)(struct irq_data *data, unsigned int flow_type);
	int (*irq_set_wake)(struct irq_data *data, unsigned int on);
	void (*irq_bus_lock)(struct irq_data *data);
	void (*irq_bus_sync_unlock)(struct irq_data *data);
	void (*irq_suspend)(struct irq_data *data);
	void (*irq_resume)(struct irq_data *data);
	void (*irq_pm_shutdown)(struct irq_data *data);
	void (*irq_calc_mask)(struct irq_data *data);
	void (*irq_print_chip)(struct irq_data *data, struct seq_file *p);
	int (*irq_request_resources)(struct irq_data *data);
	void (*irq_release_resources)(struct irq_data *data);
	void (*irq_compose_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	void (*irq_write_msi_msg)(struct irq_data *data, struct msi_msg *msg);
	int (*irq_get_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool *state);
	int (*irq_set_irqchip_state)(struct irq_data *data, enum irqchip_irq_state which, bool state);
	int (*irq_set_vcpu_affinity)(struct irq_data *data, void *vcpu_info);
	void (*ipi_send_single)(struct irq_data *data, unsigned int cpu);
	void (*ipi_send_mask)(struct irq_data *data, const struct cpumask *dest);
	int (*irq_nmi_setup)(struct irq_data *data);
	void (*irq_nmi_teardown)(struct irq_data *data);
	void (*irq_force_complete_move)(struct irq_data *data);
	unsigned long flags;  // IRQCHIP_*
};
static_assert(__builtin_offsetof(struct irq_chip, irq_force_complete_move) == 32 * 4);

constexpr unsigned long IRQCHIP_SET_TYPE_MASKED = 0x1;
constexpr unsigned long IRQCHIP_EOI_IF_HANDLED = 0x2;
constexpr unsigned long IRQCHIP_MASK_ON_SUSPEND = 0x4;
constexpr unsigned long IRQCHIP_SKIP_SET_WAKE = 0x10;
constexpr unsigned long IRQCHIP_ONESHOT_SAFE = 0x20;
constexpr unsigned long IRQCHIP_EOI_THREADED = 0x40;
constexpr unsigned long IRQCHIP_SUPPORTS_NMI = 0x100;
constexpr unsigned long IRQCHIP_AFFINITY_PRE_STARTUP = 0x400;
constexpr unsigned long IRQCHIP_MOVE_DEFERRED = 0x800;

// The placeholder chip of new lines, and the chip of lines that need no controller action.
extern const struct irq_chip no_irq_chip;
extern const struct irq_chip dummy_irq_chip;

typedef void (*irq_flow_handler_t)(struct irq_descriptor *desc);

// State accessors (callers hold the descriptor lock for a consistent view).
static inline u32 irqd_get(const struct irq_data *d) { return READ_ONCE(d->common->state); }
static inline bool irqd_test(const struct irq_data *d, u32 bits) { return (irqd_get(d) & bits) != 0; }
static inline void irqd_set(struct irq_data *d, u32 bits) { d->common->state |= bits; }
static inline void irqd_clear(struct irq_data *d, u32 bits) { d->common->state &= ~bits; }
static inline u32 irqd_get_trigger_type(const struct irq_data *d) { return irqd_get(d) & IRQD_TRIGGER_MASK; }
static inline bool irqd_irq_disabled(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_DISABLED); }
static inline bool irqd_irq_masked(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_MASKED); }
static inline bool irqd_irq_inprogress(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_INPROGRESS); }
static inline bool irqd_is_started(const struct irq_data *d) { return irqd_test(d, IRQD_IRQ_STARTED); }
static inline bool irqd_is_activated(const struct irq_data *d) { return irqd_test(d, IRQD_ACTIVATED); }
static inline bool irqd_affinity_is_managed(const struct irq_data *d) { return irqd_test(d, IRQD_AFFINITY_MANAGED); }
static inline bool irqd_is_level_type(const struct irq_data *d) { return irqd_test(d, IRQD_LEVEL); }
static inline struct cpumask *irq_data_get_affinity_mask(struct irq_data *d) { return &d->common->affinity; }
static inline struct cpumask *irq_data_get_effective_affinity_mask(struct irq_data *d)
{
	return &d->common->effective_affinity;
}
static inline void *irq_data_get_irq_chip_data(const struct irq_data *d) { return d->chip_data; }

// Flow handlers.
void handle_level_irq(struct irq_descriptor *desc);
void handle_edge_irq(struct irq_descriptor *desc);
void handle_fasteoi_irq(struct irq_descriptor *desc);
void handle_simple_irq(struct irq_descriptor *desc);
void handle_untracked_irq(struct irq_descriptor *desc);
void handle_percpu_irq(struct irq_descriptor *desc);
void handle_percpu_devid_irq(struct irq_descriptor *desc);
void handle_fasteoi_nmi(struct irq_descriptor *desc);
void handle_percpu_devid_fasteoi_nmi(struct irq_descriptor *desc);
void handle_bad_irq(struct irq_descriptor *desc);
void handle_nested_irq(unsigned int irq);

// Installing chips, flow handlers and data; -EINVAL for a number without descriptor.
[[nodiscard]] int irq_set_chip(unsigned int irq, const struct irq_chip *chip);
[[nodiscard]] int irq_set_irq_type(unsigned int irq, unsigned int type);
[[nodiscard]] int irq_set_handler_data(unsigned int irq, void *data);
[[nodiscard]] int irq_set_chip_data(unsigned int irq, void *data);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, bool is_chained, const char *name);
void irq_set_chip_and_handler_name(unsigned int irq, const struct irq_chip *chip, irq_flow_handler_t handle,
				   const char *name);
static inline void irq_set_chip_and_handler(unsigned int irq, const struct irq_chip *chip,
					    irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
static inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle)
{
	__irq_set_handler(irq, handle, false, nullptr);
}
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_modify_status(unsigned int irq, u32 clear, u32 set);
static inline void irq_set_status_flags(unsigned int irq, u32 set) { irq_modify_status(irq, 0, set); }
static inline void irq_clear_status_flags(unsigned int irq, u32 clear) { irq_modify_status(irq, clear, 0); }
[[nodiscard]] int irq_set_msi_desc(unsigned int irq, struct msi_desc *entry);
[[nodiscard]] int irq_set_msi_desc_off(unsigned int base, unsigned int offset, struct msi_desc *entry);

struct irq_data *irq_get_irq_data(unsigned int irq);

// Hierarchy helpers: forward one operation to the next level towards the root.
void irq_chip_enable_parent(struct irq_data *data);
void irq_chip_disable_parent(struct irq_data *data);
void irq_chip_ack_parent(struct irq_data *data);
void irq_chip_mask_parent(struct irq_data *data);
void irq_chip_mask_ack_parent(struct irq_data *data);
void irq_chip_unmask_parent(struct irq_data *data);
void irq_chip_eoi_parent(struct irq_data *data);
unsigned int irq_chip_startup_parent(struct irq_data *data);
void irq_chip_shutdown_parent(struct irq_data *data);
[[nodiscard]] int irq_chip_set_affinity_parent(struct irq_data *data, const struct cpumask *dest, bool force);
[[nodiscard]] int irq_chip_set_type_parent(struct irq_data *data, unsigned int type);
[[nodiscard]] int irq_chip_set_vcpu_affinity_parent(struct irq_data *data, void *vcpu_info);
[[nodiscard]] int irq_chip_set_wake_parent(struct irq_data *data, unsigned int on);
[[nodiscard]] int irq_chip_request_resources_parent(struct irq_data *data);
void irq_chip_release_resources_parent(struct irq_data *data);
[[nodiscard]] int irq_chip_get_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool *state);
[[nodiscard]] int irq_chip_set_parent_state(struct irq_data *data, enum irqchip_irq_state which, bool val);
int irq_chip_retrigger_hierarchy(struct irq_data *data);
[[nodiscard]] int irq_chip_compose_msi_msg(struct irq_data *data, struct msi_msg *msg);
[[nodiscard]] int irq_chip_pm_get(struct irq_data *data);
int irq_chip_pm_put(struct irq_data *data);
