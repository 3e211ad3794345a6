// Host fakes for the interrupt-layer tests: the architecture's descriptor hooks, the tick
// counter, and a controller whose operations count their calls.
#pragma once

#include <string>
#include <vector>

#include <zantor/interrupt.h>
#include <zantor/irq.h>
#include <zantor/irqdesc.h>

extern unsigned int fake_bad_irq_acks;
// What local_clock returns.
extern u64 fake_clock_ns;

struct fake_chip_calls {
	unsigned int startup, shutdown, mask, unmask, ack, eoi, set_type, retrigger, request_res, release_res;
	unsigned int last_type;
	int set_type_result;
	int retrigger_result;
};
extern fake_chip_calls fake_calls;

// Chips over the counting operations: with mask/unmask/ack/eoi/set_type; flags vary.
extern const irq_chip fake_chip;
extern const irq_chip fake_chip_eoi_if_handled;
extern const irq_chip fake_chip_oneshot_safe;

// The fake handler-thread layer: names of the threads made, calls counted; a non-zero
// create_result fails every creation with it.
struct fake_thread_layer {
	std::vector<std::string> names;
	unsigned int started, stopped, kicks, waits, wakes;
	int create_result;
};
extern fake_thread_layer fake_threads;

// Resets the counters, the CPU masks (CPU 0 online, interrupts off on this thread) and the
// shim's records.
void fake_irq_reset();
// A fresh line with chip and flow handler.
unsigned int fake_irq_line(const irq_chip *chip, irq_flow_handler_t flow);
// Frees every handler still installed and the line itself.
void fake_irq_drop(unsigned int irq);
// Number of occurrences of needle in the captured log.
unsigned int log_count(const std::string &needle);
