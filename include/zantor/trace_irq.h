// Trace events of the generic interrupt layer: the handler entry and exit, and the vector
// matrix's changes (system "irq_matrix"). Names and output formats are kept for the tracing
// core; until it exists no probe can attach and each emission point compiles away.
#pragma once

#include <zantor/interrupt.h>
#include <zantor/types.h>

struct irq_matrix;

struct irq_trace_event_format {
	const char *name;
	const char *format;
};

// "ret=" prints "handled" for a non-zero result, else "unhandled".
inline constexpr irq_trace_event_format irq_handler_trace_events[] = {
	{ "irq_handler_entry", "irq=%d name=%s\n" },
	{ "irq_handler_exit", "irq=%d ret=%s\n" },
};

// Matrix counters are online_maps, global_avl, global_rsvd and total_alloc; per-CPU events add
// the bit, the CPU and that CPU's online, avl, alloc and managed counts.
inline constexpr irq_trace_event_format irq_matrix_trace_events[] = {
	{ "irq_matrix_online", "online_maps=%d global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_offline", "online_maps=%d global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_reserve", "online_maps=%d global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_remove_reserved", "online_maps=%d global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_assign_system", "bit=%d online_maps=%d global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_reserve_managed", "bit=%d cpu=%u online=%d avl=%u alloc=%u managed=%u online_maps=%u global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_remove_managed", "bit=%d cpu=%u online=%d avl=%u alloc=%u managed=%u online_maps=%u global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_alloc_managed", "bit=%d cpu=%u online=%d avl=%u alloc=%u managed=%u online_maps=%u global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_assign", "bit=%d cpu=%u online=%d avl=%u alloc=%u managed=%u online_maps=%u global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_alloc", "bit=%d cpu=%u online=%d avl=%u alloc=%u managed=%u online_maps=%u global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
	{ "irq_matrix_free", "bit=%d cpu=%u online=%d avl=%u alloc=%u managed=%u online_maps=%u global_avl=%u, global_rsvd=%u, total_alloc=%u\n" },
};

static inline void trace_irq_handler_entry(unsigned int, const struct irq_handler_action *) {}
static inline void trace_irq_handler_exit(unsigned int, const struct irq_handler_action *, irqreturn_t) {}

static inline void trace_irq_matrix_online(const struct irq_matrix *) {}
static inline void trace_irq_matrix_offline(const struct irq_matrix *) {}
static inline void trace_irq_matrix_reserve(const struct irq_matrix *) {}
static inline void trace_irq_matrix_remove_reserved(const struct irq_matrix *) {}
static inline void trace_irq_matrix_assign_system(int, const struct irq_matrix *) {}
static inline void trace_irq_matrix_reserve_managed(int, unsigned int, const struct irq_matrix *) {}
static inline void trace_irq_matrix_remove_managed(int, unsigned int, const struct irq_matrix *) {}
static inline void trace_irq_matrix_alloc_managed(int, unsigned int, const struct irq_matrix *) {}
static inline void trace_irq_matrix_assign(int, unsigned int, const struct irq_matrix *) {}
static inline void trace_irq_matrix_alloc(int, unsigned int, const struct irq_matrix *) {}
static inline void trace_irq_matrix_free(int, unsigned int, const struct irq_matrix *) {}
