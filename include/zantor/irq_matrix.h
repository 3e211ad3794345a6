// The interrupt vector matrix: per-CPU bookkeeping of system, managed and allocated vectors,
// and the choice of CPU and vector for each allocation. Its one user (the x86 vector domain)
// calls every operation under its vector lock with interrupts off; the matrix has no lock.
#pragma once

#include <zantor/compiler.h>
#include <zantor/cpumask.h>
#include <zantor/types.h>

struct irq_matrix;

// Boot time only; null when the memory is not there.
[[nodiscard]] struct irq_matrix *irq_alloc_matrix(unsigned int matrix_bits, unsigned int alloc_start,
						  unsigned int alloc_end);

// The calling CPU joins or leaves.
void irq_matrix_online(struct irq_matrix *m);
void irq_matrix_offline(struct irq_matrix *m);

// A vector taken by the system on every CPU; replace takes it back from this CPU's allocations.
void irq_matrix_assign_system(struct irq_matrix *m, unsigned int bit, bool replace);

[[nodiscard]] int irq_matrix_reserve_managed(struct irq_matrix *m, const struct cpumask *msk);
void irq_matrix_remove_managed(struct irq_matrix *m, const struct cpumask *msk);
// Returns the vector (the CPU in *mapped_cpu) or a negative errno.
[[nodiscard]] int irq_matrix_alloc_managed(struct irq_matrix *m, const struct cpumask *msk,
					   unsigned int *mapped_cpu);
void irq_matrix_assign(struct irq_matrix *m, unsigned int bit);
void irq_matrix_reserve(struct irq_matrix *m);
void irq_matrix_remove_reserved(struct irq_matrix *m);
[[nodiscard]] int irq_matrix_alloc(struct irq_matrix *m, const struct cpumask *msk, bool reserved,
				   unsigned int *mapped_cpu);
void irq_matrix_release_bit(struct irq_matrix *m, unsigned int cpu, unsigned int bit, bool managed);

unsigned int irq_matrix_vectors_available(struct irq_matrix *m, bool cpudown);
unsigned int irq_matrix_vectors_reserved(struct irq_matrix *m);
unsigned int irq_matrix_vectors_allocated(struct irq_matrix *m);

// Read-only view of the counters, for the vector domain's reports and for tests.
struct irq_matrix_cpu_counts {
	unsigned int avl;
	unsigned int alloc;
	unsigned int managed;
	unsigned int managed_alloc;
	bool online;
};
struct irq_matrix_counts {
	unsigned int global_avl;
	unsigned int global_rsvd;
	unsigned int system_bits_in_alloc;
	unsigned int total_alloc;
	unsigned int online_maps;
};
void irq_matrix_read_counts(const struct irq_matrix *m, struct irq_matrix_counts *out);
void irq_matrix_read_cpu_counts(const struct irq_matrix *m, unsigned int cpu,
				struct irq_matrix_cpu_counts *out);
// Whether bit is allocated on cpu.
bool irq_matrix_bit_allocated(const struct irq_matrix *m, unsigned int cpu, unsigned int bit);
