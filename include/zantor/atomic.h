// Atomic 32-bit counters and the memory barriers of the SMP memory model (x86: TSO, so the
// read and write barriers only stop the compiler).
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

#define mb()   __asm__ __volatile__("lock; addl $0,0(%%esp)" ::: "memory", "cc")
#define rmb()  barrier()
#define wmb()  barrier()
#define smp_mb()  mb()
#define smp_rmb() barrier()
#define smp_wmb() barrier()
#define smp_mb__before_atomic() barrier()
#define smp_mb__after_atomic()  barrier()

#define smp_load_acquire(p)     __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define smp_store_release(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)

// Word-sized exchange helpers on plain variables (at most 32 bits wide).
#define xchg(p, v)              __atomic_exchange_n((p), (v), __ATOMIC_SEQ_CST)
#define cmpxchg(p, o, n)        __sync_val_compare_and_swap((p), (o), (n))
#define try_cmpxchg(p, po, n)   __atomic_compare_exchange_n((p), (po), (n), false, \
					__ATOMIC_SEQ_CST, __ATOMIC_RELAXED)

struct atomic_t {
	int counter;
};
typedef atomic_t atomic_long_t;
static_assert(sizeof(atomic_t) == 4);

#define ATOMIC_INIT(i) { (i) }

static __always_inline int atomic_read(const atomic_t *v) { return READ_ONCE(v->counter); }
static __always_inline int atomic_read_acquire(const atomic_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE);
}
static __always_inline void atomic_set(atomic_t *v, int i) { WRITE_ONCE(v->counter, i); }
static __always_inline void atomic_set_release(atomic_t *v, int i)
{
	__atomic_store_n(&v->counter, i, __ATOMIC_RELEASE);
}

static __always_inline void atomic_add(int i, atomic_t *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); }
static __always_inline void atomic_sub(int i, atomic_t *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED); }
static __always_inline void atomic_inc(atomic_t *v) { atomic_add(1, v); }
static __always_inline void atomic_dec(atomic_t *v) { atomic_sub(1, v); }
static __always_inline void atomic_or(int i, atomic_t *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED); }
static __always_inline void atomic_and(int i, atomic_t *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED); }

// x86 locked instructions are full barriers: the ordered variants cost nothing extra.
static __always_inline int atomic_fetch_add(int i, atomic_t *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST); }
static __always_inline int atomic_fetch_sub(int i, atomic_t *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST); }
static __always_inline int atomic_fetch_or(int i, atomic_t *v) { return __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST); }
static __always_inline int atomic_fetch_and(int i, atomic_t *v) { return __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST); }
static __always_inline int atomic_add_return(int i, atomic_t *v) { return atomic_fetch_add(i, v) + i; }
static __always_inline int atomic_sub_return(int i, atomic_t *v) { return atomic_fetch_sub(i, v) - i; }
static __always_inline int atomic_inc_return(atomic_t *v) { return atomic_add_return(1, v); }
static __always_inline int atomic_dec_return(atomic_t *v) { return atomic_sub_return(1, v); }
static __always_inline bool atomic_dec_and_test(atomic_t *v) { return atomic_dec_return(v) == 0; }
static __always_inline bool atomic_inc_and_test(atomic_t *v) { return atomic_inc_return(v) == 0; }
static __always_inline bool atomic_sub_and_test(int i, atomic_t *v) { return atomic_sub_return(i, v) == 0; }
static __always_inline bool atomic_add_negative(int i, atomic_t *v) { return atomic_add_return(i, v) < 0; }
static __always_inline int atomic_xchg(atomic_t *v, int n) { return __atomic_exchange_n(&v->counter, n, __ATOMIC_SEQ_CST); }
static __always_inline int atomic_cmpxchg(atomic_t *v, int o, int n)
{
	return __sync_val_compare_and_swap(&v->counter, o, n);
}
// On failure *old is updated to the value found.
static __always_inline bool atomic_try_cmpxchg(atomic_t *v, int *old, int n)
{
	return __atomic_compare_exchange_n(&v->counter, old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

#define atomic_fetch_add_relaxed  atomic_fetch_add
#define atomic_fetch_add_release  atomic_fetch_add
#define atomic_fetch_sub_relaxed  atomic_fetch_sub
#define atomic_fetch_sub_release  atomic_fetch_sub
#define atomic_add_return_relaxed atomic_add_return
#define atomic_sub_return_release atomic_sub_return
#define atomic_add_negative_relaxed atomic_add_negative
#define atomic_try_cmpxchg_relaxed atomic_try_cmpxchg
#define atomic_try_cmpxchg_acquire atomic_try_cmpxchg
#define atomic_try_cmpxchg_release atomic_try_cmpxchg
#define atomic_cmpxchg_relaxed    atomic_cmpxchg

// Adds a unless the counter equals u; returns the value seen before.
static __always_inline int atomic_fetch_add_unless(atomic_t *v, int a, int u)
{
	int c = atomic_read(v);
	do {
		if (unlikely(c == u))
			break;
	} while (!atomic_try_cmpxchg(v, &c, c + a));
	return c;
}
static __always_inline bool atomic_add_unless(atomic_t *v, int a, int u) { return atomic_fetch_add_unless(v, a, u) != u; }
static __always_inline bool atomic_inc_not_zero(atomic_t *v) { return atomic_add_unless(v, 1, 0); }
// Decrements unless the result would be negative; returns the would-be result either way.
static __always_inline int atomic_dec_if_positive(atomic_t *v)
{
	int c = atomic_read(v);
	do {
		if (unlikely(c - 1 < 0))
			return c - 1;
	} while (!atomic_try_cmpxchg(v, &c, c - 1));
	return c - 1;
}

#define atomic_long_read       atomic_read
#define atomic_long_set        atomic_set
#define atomic_long_inc        atomic_inc
#define atomic_long_dec        atomic_dec
#define atomic_long_add        atomic_add
#define atomic_long_sub        atomic_sub
#define atomic_long_add_return atomic_add_return
#define atomic_long_cmpxchg    atomic_cmpxchg
#define atomic_long_try_cmpxchg atomic_try_cmpxchg
#define ATOMIC_LONG_INIT       ATOMIC_INIT

// cpu_relax, the busy-wait hint of spin loops, belongs to the processor header.
#include <asm/processor.h>
