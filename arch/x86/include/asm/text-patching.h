// Writing kernel text: the early writer, live writes, serialisation on every CPU, the
// breakpoint batch that replaces instructions other CPUs may be running, and its handler.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/cpumask.h>
#include <zantor/types.h>
#include "ptrace.h"  // quoted: host tests see a C library header of that name

struct mutex;

void *text_write_early(void *addr, const void *bytes, size_t len);
void text_serialize(void);
void text_sync_all_cpus(void);
void *kernel_text_write(void *addr, const void *bytes, size_t len);
void *kernel_text_write_nolock(void *addr, const void *bytes, size_t len);
void text_poke_area_init(void);

// One queued site of the breakpoint batch (16 bytes).
struct poke_batch_entry {
	s32 rel_addr;   // site minus the start of kernel text
	s32 disp;       // displacement the handler emulates
	u8 len;         // 1-5, or 6 for a 0F 8x conditional jump
	u8 opcode;      // emulated opcode; conditional jumps in their 70-7F form
	u8 text[5];     // new bytes (for length 6, those after the 0F)
	u8 old;         // the site's first byte before the breakpoint
};
static_assert(sizeof(struct poke_batch_entry) == 16);

constexpr int POKE_BATCH_MAX = 256;

struct poke_batch {
	struct poke_batch_entry entries[POKE_BATCH_MAX];
	s32 nr_entries;
};

// The one batch, used under text_patch_mutex; entries sorted by address.
extern struct poke_batch poke_batch;
// Per CPU: non-zero only while a batch is applied; the handler holds one while it reads the batch.
extern atomic_t poke_batch_refs[NR_CPUS];

void poke_batch_add(void *addr, const void *bytes, size_t len, const void *emulate);
void poke_batch_finish(void);
void text_poke_single_sync(void *addr, const void *bytes, size_t len, const void *emulate);
// Called first by the breakpoint trap: 1 when it emulated the instruction at the site.
int poke_breakpoint_handler(struct pt_regs *regs);

// Serialises every run-time text change.
extern struct mutex text_patch_mutex;
