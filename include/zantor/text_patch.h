// Code-patching entry points of the core kernel: queue or apply one instruction change,
// rewrite a static-call site, change a function-tracer call site.
#pragma once

#include <zantor/types.h>

void poke_batch_add(void *addr, const void *bytes, size_t len, const void *emulate);
void text_poke_single_sync(void *addr, const void *bytes, size_t len, const void *emulate);
// kind: 0 call, 1 nop, 2 jump, 3 return (asm/static_call.h).
void static_call_site_write(void *site, int kind, void *func);
[[nodiscard]] int ftrace_code_modify(unsigned long addr, const u8 *old_bytes, const u8 *new_bytes);

// Function-tracer state the entry point consults: late patching queues into the batch that the
// tracer applies; a site holding unexpected bytes is remembered for its report.
extern bool ftrace_late_patching;
extern unsigned long ftrace_unexpected_code;
