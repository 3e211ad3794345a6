// Grace-period sequence numbers shared by every RCU flavour: the low two bits are a phase (0 idle,
// non-zero in progress), the upper 30 count grace periods. The words wrap soon after boot by
// design, so they are only ever compared by signed difference.
#pragma once

#include <zantor/bug.h>
#include <zantor/compiler.h>

constexpr unsigned int RCU_SEQ_CTR_SHIFT = 2;
constexpr unsigned long RCU_SEQ_STATE_MASK = (1ul << RCU_SEQ_CTR_SHIFT) - 1;
// -300 grace periods: the global counter passes zero 300 grace periods after boot.
constexpr unsigned long RCU_GP_SEQ_BOOT = (unsigned long)(-300l * 4);
static_assert(RCU_GP_SEQ_BOOT == 0xfffffb50ul);
// A cookie that always reads as a completed grace period.
constexpr unsigned long RCU_GET_STATE_COMPLETED = 1;

static inline bool rcu_seq_lt(unsigned long a, unsigned long b)
{
	return (long)(a - b) < 0;
}

static inline bool rcu_seq_ge(unsigned long a, unsigned long b)
{
	return (long)(a - b) >= 0;
}

static inline unsigned long rcu_seq_state(unsigned long s)
{
	return s & RCU_SEQ_STATE_MASK;
}

static inline unsigned long rcu_seq_ctr(unsigned long s)
{
	return s >> RCU_SEQ_CTR_SHIFT;
}

static inline bool rcu_seq_in_progress(unsigned long s)
{
	return rcu_seq_state(s) != 0;
}

static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}

// The value *sp takes when the grace period now in progress ends.
static inline unsigned long rcu_seq_endval(unsigned long s)
{
	return (s | RCU_SEQ_STATE_MASK) + 1;
}

static inline void rcu_seq_end(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(*sp));
}

// The value whose end guarantees a full grace period after now.
static inline unsigned long rcu_seq_snap_value(unsigned long s)
{
	return (s + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
}

static inline unsigned long rcu_seq_snap(const unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap_value(READ_ONCE(*sp));
}

static inline bool rcu_seq_done_value(unsigned long cur, unsigned long s)
{
	return rcu_seq_ge(cur, s);
}

static inline bool rcu_seq_done(const unsigned long *sp, unsigned long s)
{
	return rcu_seq_done_value(READ_ONCE(*sp), s);
}

// Done unless the counter lies 1 to 8 below the snapshot: a cookie kept so long that the
// counter went half-way round and more still reads as completed, never as pending.
static inline bool rcu_seq_done_exact_value(unsigned long cur, unsigned long s)
{
	return rcu_seq_ge(cur, s) || s - cur > 2 * (RCU_SEQ_STATE_MASK + 1);
}

static inline bool rcu_seq_done_exact(const unsigned long *sp, unsigned long s)
{
	return rcu_seq_done_exact_value(READ_ONCE(*sp), s);
}

// The ended value of the grace period that the snapshot s belongs to waited on.
static inline unsigned long rcu_seq_current(const unsigned long *sp)
{
	return READ_ONCE(*sp);
}
