// 64-bit atomic variables on a 32-bit CPU: out-of-line CMPXCHG8B loops with a register
// interface (arch/x86/lib/atomic64_cx8.cpp), called from the inline wrappers below. Values
// travel in register pairs, high word first: EDX:EAX and ECX:EBX. Each helper keeps every
// register it does not return in.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct atomic64_t {
	s64 counter;
} __aligned(8);
static_assert(sizeof(atomic64_t) == 8 && alignof(atomic64_t) == 8);

#define ATOMIC64_INIT(i) { (i) }

extern "C" {
// Register-interface helpers: never called as C functions.
void atomic64_read_cx8(void);
void atomic64_set_cx8(void);
void atomic64_xchg_cx8(void);
void atomic64_add_return_cx8(void);
void atomic64_sub_return_cx8(void);
void atomic64_inc_return_cx8(void);
void atomic64_dec_return_cx8(void);
void atomic64_dec_if_positive_cx8(void);
void atomic64_add_unless_cx8(void);
void atomic64_inc_not_zero_cx8(void);
// ESI = per-CPU offset (FS segment), EDX:EAX = expected, ECX:EBX = new; ZF and EDX:EAX as
// CMPXCHG8B leaves them. For processors without CMPXCHG8B (patched in place of it).
void percpu_cmpxchg8b_emulate(void);
}

static inline s64 atomic64_read(const atomic64_t *v)
{
	s64 r;
	__asm__ __volatile__("call atomic64_read_cx8" : "=A"(r) : "c"(v) : "memory");
	return r;
}

static inline void atomic64_set(atomic64_t *v, s64 i)
{
	__asm__ __volatile__("call atomic64_set_cx8"
			     : : "S"(v), "b"((u32)i), "c"((u32)((u64)i >> 32)) : "memory");
}

static inline s64 atomic64_xchg(atomic64_t *v, s64 i)
{
	s64 old;
	__asm__ __volatile__("call atomic64_xchg_cx8"
			     : "=A"(old) : "S"(v), "b"((u32)i), "c"((u32)((u64)i >> 32)) : "memory");
	return old;
}

static inline s64 atomic64_cmpxchg(atomic64_t *v, s64 old, s64 new_value)
{
	__asm__ __volatile__("lock; cmpxchg8b %1"
			     : "+A"(old), "+m"(v->counter)
			     : "b"((u32)new_value), "c"((u32)((u64)new_value >> 32))
			     : "memory");
	return old;
}

static inline s64 atomic64_add_return(s64 i, atomic64_t *v)
{
	__asm__ __volatile__("call atomic64_add_return_cx8" : "+A"(i) : "c"(v) : "memory");
	return i;
}

static inline s64 atomic64_sub_return(s64 i, atomic64_t *v)
{
	__asm__ __volatile__("call atomic64_sub_return_cx8" : "+A"(i) : "c"(v) : "memory");
	return i;
}

static inline s64 atomic64_inc_return(atomic64_t *v)
{
	s64 r;
	__asm__ __volatile__("call atomic64_inc_return_cx8" : "=A"(r) : "S"(v) : "memory");
	return r;
}

static inline s64 atomic64_dec_return(atomic64_t *v)
{
	s64 r;
	__asm__ __volatile__("call atomic64_dec_return_cx8" : "=A"(r) : "S"(v) : "memory");
	return r;
}

static inline void atomic64_add(s64 i, atomic64_t *v) { (void)atomic64_add_return(i, v); }
static inline void atomic64_sub(s64 i, atomic64_t *v) { (void)atomic64_sub_return(i, v); }
static inline void atomic64_inc(atomic64_t *v) { (void)atomic64_inc_return(v); }
static inline void atomic64_dec(atomic64_t *v) { (void)atomic64_dec_return(v); }

// old - 1, stored only when it is not negative.
static inline s64 atomic64_dec_if_positive(atomic64_t *v)
{
	s64 r;
	__asm__ __volatile__("call atomic64_dec_if_positive_cx8" : "=A"(r) : "S"(v) : "memory");
	return r;
}

// Adds a unless the value is u; true when it added.
static inline bool atomic64_add_unless(atomic64_t *v, s64 a, s64 u)
{
	s64 t = a;
	__asm__ __volatile__("call atomic64_add_unless_cx8"
			     : "+A"(t) : "S"(v), "b"((u32)u), "c"((u32)((u64)u >> 32)) : "memory");
	return (u32)t != 0;
}

// Increments unless the whole 64-bit value is 0; true when it incremented.
static inline bool atomic64_inc_not_zero(atomic64_t *v)
{
	u32 r;
	__asm__ __volatile__("call atomic64_inc_not_zero_cx8" : "=a"(r) : "S"(v) : "memory");
	return r != 0;
}
