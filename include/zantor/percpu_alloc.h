// Start-up interface of the per-CPU allocator: the architecture's per-CPU set-up builds the first
// chunk with one of these allocators and reads where each CPU's unit landed.
#pragma once

#include <zantor/smp.h>
#include <zantor/types.h>

// First-chunk allocators, chosen by the early option "percpu_alloc=".
enum percpu_fc { PCPU_FC_AUTO, PCPU_FC_EMBED, PCPU_FC_PAGE, PCPU_FC_NR };
extern const char *const percpu_fc_names[PCPU_FC_NR];
extern enum percpu_fc percpu_chosen_fc;

// Distance between two CPUs' memory (10 = local); CPUs farther apart get separate groups.
typedef int (*percpu_distance_fn)(unsigned int from, unsigned int to);

// The first chunk in the direct map, one block of units per group: 0 or a negative errno.
[[nodiscard]] int percpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
					   percpu_distance_fn distance);
// The first chunk page by page, mapped in kernel virtual space: 0 or a negative errno.
[[nodiscard]] int percpu_page_first_chunk(size_t reserved_size);

// Where the first chunk starts, and each CPU's unit offset from there.
extern void *percpu_base_addr;
extern unsigned long percpu_unit_offsets[NR_CPUS];
