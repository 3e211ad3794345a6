// The vector assignment of each interrupt routed through a local APIC: its hardware target and
// the state of a move between CPUs (apic/vector.cpp). Callers hold vector_domain_lock.
#pragma once

#include <zantor/cpumask.h>
#include <zantor/list.h>
#include <zantor/types.h>

struct irq_descriptor;
struct irq_matrix;

// What the parent domains program into the hardware.
struct vector_cfg {
	u32 dest_apicid;
	u32 vector;
};

struct vector_irq_data {
	struct vector_cfg hw;
	u32 vector;       // current vector (0: none, 0xef: parked)
	u32 prev_vector;  // the vector being left during a move (0: none)
	u32 cpu;
	u32 prev_cpu;
	u32 irq;
	struct hlist_node cleanup_node;  // queued on prev_cpu's clean-up list
	bool move_pending;
	bool is_managed;
	bool can_reserve;
	bool has_reserved;
};

extern struct irq_matrix *vector_matrix;
// The matrix of 256 vectors with its allocation range 0x20 to 0xea: 0 or -ENOMEM.
[[nodiscard]] int vector_matrix_create(void);
// No I/O APIC routes the legacy lines: their vectors are marked as system vectors.
void lapic_mark_legacy_vectors(void);

[[nodiscard]] int vector_assign_in_mask(struct vector_irq_data *apicd, struct irq_descriptor *desc,
					const struct cpumask *dest);
// A managed line within dest AND its fixed affinity: 0 (also when the current CPU is in it),
// -EINVAL for an empty intersection, or the matrix's error.
[[nodiscard]] int vector_assign_managed(struct vector_irq_data *apicd, struct irq_descriptor *desc,
					const struct cpumask *dest, const struct cpumask *affinity);
// 0 (nothing to do when the current CPU is in the mask), -EBUSY while a move is unfinished,
// -EINVAL for a mask without an online CPU, or the matrix's error. affinity is read only for a
// managed line.
[[nodiscard]] int vector_set_affinity(struct vector_irq_data *apicd, struct irq_descriptor *desc,
				      const struct cpumask *mask, const struct cpumask *affinity);
// Hardware pointed at the parking vector of the first online CPU; no vector is held.
void vector_park(struct vector_irq_data *apicd);
void vector_reserve(struct vector_irq_data *apicd);
[[nodiscard]] int vector_setup_legacy(struct vector_irq_data *apicd, struct irq_descriptor *desc,
				      unsigned int irq, bool active);
void vector_release(struct vector_irq_data *apicd);
void vector_move_arrived(struct vector_irq_data *apicd);
bool vector_cleanup_run(void);
// A CPU going offline: the old vector of a move from or to cpu is freed now.
void vector_move_force_done(struct vector_irq_data *apicd, unsigned int cpu);
void vector_force_move_done(struct irq_descriptor *desc);
// This CPU coming up: matrix on line, vector table holding only the PIC's legacy lines.
void vector_cpu_online(void);
// This CPU going down: its clean-up list emptied without an IRR check, matrix off line, timer
// cancelled.
void vector_cpu_offline(void);
[[nodiscard]] int vector_cpu_can_unplug(void);

struct irq_domain;
struct irq_data;

// What a child domain asks of the vector domain when it allocates lines (11 words, zeroed and
// copied whole); the I/O APIC part follows the common words.
constexpr u32 X86_IRQ_ALLOC_TYPE_IOAPIC = 1;
constexpr u32 X86_IRQ_ALLOC_LEGACY = 1u << 0;
constexpr u32 IOAPIC_ALLOC_LEVEL = 1u << 0;
constexpr u32 IOAPIC_ALLOC_ACTIVE_LOW = 1u << 1;
constexpr u32 IOAPIC_ALLOC_VALID = 1u << 2;
struct irq_alloc_request {
	u32 type;
	u32 flags;
	u32 devid;
	u32 hwirq;
	const struct cpumask *mask;
	void *desc;
	void *data;
	u32 ioapic_id;
	int ioapic_pin;
	int ioapic_node;
	u32 ioapic_bits;
};
static_assert(sizeof(struct irq_alloc_request) == 11 * 4);

// The root of the interrupt-domain hierarchy ("VECTOR"), the default domain; null until the
// early interrupt set-up created it.
extern struct irq_domain *x86_vector_domain;
// The (destination, vector) of the line whose level d is, taken from its root level.
struct vector_cfg *irqd_cfg(struct irq_data *d);
// The vector chip's acknowledgement of an edge: a move completed by its first arrival, then EOI.
void vector_chip_ack_edge(struct irq_data *d);
void vector_chip_ack(struct irq_data *d);
// Creates the domain and the matrix (early interrupt set-up): 0 or -ENOMEM.
[[nodiscard]] int vector_domain_init(void);

// A real vector (not none, not the parking vector).
static inline bool vector_is_assigned(const struct vector_irq_data *apicd)
{
	return apicd->vector && apicd->vector != 0xef;
}

// The vector table of a CPU going offline (its lines already moved): pending requests
// retriggered and their slots marked, every other slot emptied.
void cpu_fixup_pending_vectors(void);
