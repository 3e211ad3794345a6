// Internal interface of the initcall code to the start-up sequence.
#pragma once

// Whether "initcall_debug" was given, and the registration of its three probes (step 20).
bool initcall_debug_requested(void);
void initcall_debug_enable(void);

// Signalled by the boot task once kthreadd exists; the first thread waits for it.
struct completion_event;
extern struct completion_event kthreadd_ready;
