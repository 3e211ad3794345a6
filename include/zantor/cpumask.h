// CPU masks: one 32-bit word, bit n for CPU n. Only bits 0-7 are ever set, and searches
// scan 8 bits, so "no CPU" is NR_CPUS (8). The possible, present, online, active, dying and
// enabled masks and nr_cpu_ids belong to the hot-plug code; this header reads them.
#pragma once

#include <zantor/atomic.h>
#include <zantor/bitops.h>
#include <zantor/find.h>
#include <zantor/percpu.h>
#include <zantor/smp.h>
#include <zantor/types.h>

struct cpumask {
	unsigned long bits[1];
};
typedef struct cpumask cpumask_t;
// Masks are small enough to live in place: "allocating" one never fails.
typedef struct cpumask cpumask_var_t[1];
static_assert(sizeof(cpumask_t) == 4);

constexpr unsigned int nr_cpumask_bits = NR_CPUS;
constexpr unsigned long CPU_BITS_ALL = (1UL << NR_CPUS) - 1;

#define cpumask_bits(maskp) ((maskp)->bits)
#define CPU_MASK_NONE { { 0 } }
#define CPU_MASK_ALL  { { CPU_BITS_ALL } }
#define CPU_MASK_CPU0 { { 1 } }

extern unsigned int nr_cpu_ids;
extern struct cpumask __cpu_possible_mask;
extern struct cpumask __cpu_present_mask;
extern struct cpumask __cpu_online_mask;
extern struct cpumask __cpu_active_mask;
extern struct cpumask __cpu_dying_mask;
extern struct cpumask __cpu_enabled_mask;
extern atomic_t __num_online_cpus;

#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_present_mask  ((const struct cpumask *)&__cpu_present_mask)
#define cpu_online_mask   ((const struct cpumask *)&__cpu_online_mask)
#define cpu_active_mask   ((const struct cpumask *)&__cpu_active_mask)
#define cpu_dying_mask    ((const struct cpumask *)&__cpu_dying_mask)
#define cpu_enabled_mask  ((const struct cpumask *)&__cpu_enabled_mask)

inline constexpr struct cpumask cpu_single_masks[NR_CPUS] = {
	{ { 1UL << 0 } }, { { 1UL << 1 } }, { { 1UL << 2 } }, { { 1UL << 3 } },
	{ { 1UL << 4 } }, { { 1UL << 5 } }, { { 1UL << 6 } }, { { 1UL << 7 } },
};
#define cpumask_of(cpu) (&cpu_single_masks[(cpu)])

static __always_inline unsigned int cpumask_first(const struct cpumask *m)
{
	return find_first_bit(m->bits, nr_cpumask_bits);
}
static __always_inline unsigned int cpumask_first_zero(const struct cpumask *m)
{
	return find_first_zero_bit(m->bits, nr_cpumask_bits);
}
static __always_inline unsigned int cpumask_first_and(const struct cpumask *a, const struct cpumask *b)
{
	return find_first_and_bit(a->bits, b->bits, nr_cpumask_bits);
}
static __always_inline unsigned int cpumask_last(const struct cpumask *m)
{
	return find_last_bit(m->bits, nr_cpumask_bits);
}
// n is the previous CPU, -1 to start.
static __always_inline unsigned int cpumask_next(int n, const struct cpumask *m)
{
	return find_next_bit(m->bits, nr_cpumask_bits, (unsigned long)(n + 1));
}
static __always_inline unsigned int cpumask_next_zero(int n, const struct cpumask *m)
{
	return find_next_zero_bit(m->bits, nr_cpumask_bits, (unsigned long)(n + 1));
}
static __always_inline unsigned int cpumask_next_and(int n, const struct cpumask *a, const struct cpumask *b)
{
	return find_next_and_bit(a->bits, b->bits, nr_cpumask_bits, (unsigned long)(n + 1));
}
static __always_inline unsigned int cpumask_nth(unsigned int n, const struct cpumask *m)
{
	return find_nth_bit(m->bits, nr_cpumask_bits, n);
}
static __always_inline unsigned int cpumask_nth_and(unsigned int n, const struct cpumask *a,
						    const struct cpumask *b)
{
	return find_nth_and_bit(a->bits, b->bits, nr_cpumask_bits, n);
}
#define cpumask_any(m)        cpumask_first(m)
#define cpumask_any_and(a, b) cpumask_first_and(a, b)

static __always_inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *m) { set_bit(cpu, m->bits); }
static __always_inline void __cpumask_set_cpu(unsigned int cpu, struct cpumask *m) { __set_bit(cpu, m->bits); }
static __always_inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *m) { clear_bit(cpu, m->bits); }
static __always_inline void __cpumask_clear_cpu(unsigned int cpu, struct cpumask *m) { __clear_bit(cpu, m->bits); }
static __always_inline bool cpumask_test_cpu(unsigned int cpu, const struct cpumask *m)
{
	return cpu < nr_cpumask_bits && test_bit(cpu, m->bits);
}
static __always_inline bool cpumask_test_and_set_cpu(unsigned int cpu, struct cpumask *m)
{
	return test_and_set_bit(cpu, m->bits);
}
static __always_inline bool cpumask_test_and_clear_cpu(unsigned int cpu, struct cpumask *m)
{
	return test_and_clear_bit(cpu, m->bits);
}
static __always_inline void cpumask_setall(struct cpumask *m) { m->bits[0] = CPU_BITS_ALL; }
static __always_inline void cpumask_clear(struct cpumask *m) { m->bits[0] = 0; }
static __always_inline void cpumask_copy(struct cpumask *d, const struct cpumask *s) { d->bits[0] = s->bits[0]; }
// Returns whether the result has a CPU.
static __always_inline bool cpumask_and(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	return (d->bits[0] = a->bits[0] & b->bits[0] & CPU_BITS_ALL) != 0;
}
static __always_inline void cpumask_or(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	d->bits[0] = a->bits[0] | b->bits[0];
}
static __always_inline void cpumask_xor(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	d->bits[0] = a->bits[0] ^ b->bits[0];
}
static __always_inline bool cpumask_andnot(struct cpumask *d, const struct cpumask *a, const struct cpumask *b)
{
	return (d->bits[0] = a->bits[0] & ~b->bits[0] & CPU_BITS_ALL) != 0;
}
static __always_inline void cpumask_complement(struct cpumask *d, const struct cpumask *s)
{
	d->bits[0] = ~s->bits[0] & CPU_BITS_ALL;
}
static __always_inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	return ((a->bits[0] ^ b->bits[0]) & CPU_BITS_ALL) == 0;
}
static __always_inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	return (a->bits[0] & b->bits[0] & CPU_BITS_ALL) != 0;
}
static __always_inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	return (a->bits[0] & ~b->bits[0] & CPU_BITS_ALL) == 0;
}
static __always_inline bool cpumask_empty(const struct cpumask *m) { return (m->bits[0] & CPU_BITS_ALL) == 0; }
static __always_inline bool cpumask_full(const struct cpumask *m)
{
	return (m->bits[0] & CPU_BITS_ALL) == CPU_BITS_ALL;
}
static __always_inline unsigned int cpumask_weight(const struct cpumask *m)
{
	return hweight32(m->bits[0] & CPU_BITS_ALL);
}
static __always_inline unsigned int cpumask_weight_and(const struct cpumask *a, const struct cpumask *b)
{
	return hweight32(a->bits[0] & b->bits[0] & CPU_BITS_ALL);
}

static __always_inline bool alloc_cpumask_var(cpumask_var_t *, unsigned int) { return true; }
static __always_inline bool zalloc_cpumask_var(cpumask_var_t *m, unsigned int)
{
	cpumask_clear(*m);
	return true;
}
static __always_inline void free_cpumask_var(cpumask_var_t) {}

#define for_each_cpu(cpu, mask) for_each_set_bit(cpu, cpumask_bits(mask), nr_cpumask_bits)
#define for_each_cpu_and(cpu, a, b) for_each_and_bit(cpu, cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits)
#define for_each_cpu_andnot(cpu, a, b) \
	for_each_andnot_bit(cpu, cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits)
#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_present_cpu(cpu)  for_each_cpu((cpu), cpu_present_mask)
#define for_each_online_cpu(cpu)   for_each_cpu((cpu), cpu_online_mask)

#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_present(cpu)  cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_online(cpu)   cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_active(cpu)   cpumask_test_cpu((cpu), cpu_active_mask)
static __always_inline unsigned int num_online_cpus(void) { return (unsigned int)atomic_read(&__num_online_cpus); }
#define num_possible_cpus() cpumask_weight(cpu_possible_mask)
#define num_present_cpus()  cpumask_weight(cpu_present_mask)

// The i-th CPU spread over the online mask, preferring CPUs of the given memory node.
unsigned int cpumask_local_spread(unsigned int i, int node);
// Round-robin picks from a mask, remembered per CPU.
unsigned int cpumask_any_distribute(const struct cpumask *srcp);
unsigned int cpumask_any_and_distribute(const struct cpumask *src1p, const struct cpumask *src2p);

// The hyper-thread siblings of each CPU (each CPU is its own only sibling until the topology
// code fills the map).
DECLARE_PER_CPU(cpumask_t, cpu_sibling_map);
#define topology_sibling_cpumask(cpu) (&per_cpu(cpu_sibling_map, (cpu)))
