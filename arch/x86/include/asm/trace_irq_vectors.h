// Trace events of the x86 interrupt vectors and of vector management: their names and output
// formats as the trace output will print them, and emission points that do nothing until a
// tracing core exists to attach probes (each call compiles away).
#pragma once

#include <zantor/types.h>

struct irq_trace_event {
	const char *name;
	const char *format;
};

// Each system vector has an "<name>_entry" and an "<name>_exit" event recording the vector.
inline constexpr const char *x86_vector_trace_names[] = {
	"local_timer", "spurious_apic", "error_apic", "x86_platform_ipi", "irq_work", "reschedule",
	"call_function", "call_function_single", "thermal_apic", "threshold_apic", "deferred_error_apic",
};
inline constexpr const char x86_vector_trace_format[] = "vector=%d\n";

inline constexpr irq_trace_event vector_trace_events[] = {
	{ "vector_config", "irq=%u vector=%u cpu=%u apicdest=0x%08x\n" },
	{ "vector_update", "irq=%u vector=%u cpu=%u prev_vector=%u prev_cpu=%u\n" },
	{ "vector_clear", "irq=%u vector=%u cpu=%u prev_vector=%u prev_cpu=%u\n" },
	{ "vector_reserve_managed", "irq=%u ret=%d\n" },
	{ "vector_reserve", "irq=%u ret=%d\n" },
	{ "vector_alloc", "irq=%u vector=%u reserved=%d ret=%d\n" },
	{ "vector_alloc_managed", "irq=%u vector=%u ret=%d\n" },
	{ "vector_activate", "irq=%u is_managed=%d can_reserve=%d reserve=%d\n" },
	{ "vector_deactivate", "irq=%u is_managed=%d can_reserve=%d reserve=%d\n" },
	{ "vector_teardown", "irq=%u is_managed=%d has_reserved=%d\n" },
	{ "vector_setup", "irq=%u is_legacy=%d ret=%d\n" },
	{ "vector_free_moved", "irq=%u cpu=%u vector=%u is_managed=%d\n" },
};

static inline void trace_x86_vector_entry(unsigned int) {}
static inline void trace_x86_vector_exit(unsigned int) {}

static inline void trace_vector_config(unsigned int, unsigned int, unsigned int, u32) {}
static inline void trace_vector_update(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int) {}
static inline void trace_vector_clear(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int) {}
static inline void trace_vector_reserve_managed(unsigned int, int) {}
static inline void trace_vector_reserve(unsigned int, int) {}
static inline void trace_vector_alloc(unsigned int, unsigned int, bool, int) {}
static inline void trace_vector_alloc_managed(unsigned int, unsigned int, int) {}
static inline void trace_vector_activate(unsigned int, bool, bool, bool) {}
static inline void trace_vector_deactivate(unsigned int, bool, bool, bool) {}
static inline void trace_vector_teardown(unsigned int, bool, bool) {}
static inline void trace_vector_setup(unsigned int, bool, int) {}
static inline void trace_vector_free_moved(unsigned int, unsigned int, unsigned int, bool) {}
