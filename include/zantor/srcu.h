// Sleepable RCU: readers of a domain may block; a grace period of a domain waits only for that
// domain's readers. Readers count themselves on their CPU: one counter on entry, another on exit.
#pragma once

#include <zantor/compiler.h>
#include <zantor/percpu.h>
#include <zantor/rcupdate.h>
#include <zantor/srcutree.h>

// 0, or -ENOMEM.
[[nodiscard]] int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);

void __srcu_check_read_flavor(struct srcu_struct *ssp, int read_flavor);
void call_srcu(struct srcu_struct *ssp, rcu_head *rhp, rcu_callback_t func);
void synchronize_srcu(struct srcu_struct *ssp);
void synchronize_srcu_expedited(struct srcu_struct *ssp);
void srcu_barrier(struct srcu_struct *ssp);
unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp);
unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp);
bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie);
unsigned long srcu_batches_completed(struct srcu_struct *ssp);
void srcutorture_get_gp_data(struct srcu_struct *ssp, int *flags, unsigned long *gp_seq);
void srcu_torture_stats_print(struct srcu_struct *ssp, const char *tt, const char *tf);

// This CPU's copy of a domain's counter pair (preemption off).
#ifdef ZANTOR_HOST
static inline struct srcu_ctr *srcu_ctr_this_cpu(struct srcu_ctr *scp)
{
	return scp;
}
#else
static inline struct srcu_ctr *srcu_ctr_this_cpu(struct srcu_ctr *scp)
{
	return this_cpu_ptr(scp);
}
#endif

// The reader index (0 or 1): the pair of the domain's current counter.
static inline int __srcu_read_lock(struct srcu_struct *ssp)
{
	struct srcu_ctr *scp = READ_ONCE(ssp->current_counter);
	int idx = (int)(scp - &ssp->per_cpu_data->counters[0]);

	preempt_disable();
	// Atomic against a reader in an interrupt on this CPU.
	__atomic_fetch_add(&srcu_ctr_this_cpu(scp)->lock_count, 1, __ATOMIC_RELAXED);
	preempt_enable();
	// Orders the count before the read section (pairs with the scan's barriers).
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return idx;
}

static inline void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	preempt_disable();
	__atomic_fetch_add(&srcu_ctr_this_cpu(&ssp->per_cpu_data->counters[idx])->unlock_count, 1,
			  __ATOMIC_RELAXED);
	preempt_enable();
}

static inline int srcu_read_lock(struct srcu_struct *ssp)
{
	__srcu_check_read_flavor(ssp, SRCU_READ_FLAVOR_NORMAL);
	return __srcu_read_lock(ssp);
}

static inline void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	__srcu_read_unlock(ssp, idx);
}

#define srcu_dereference(p, ssp) READ_ONCE(p)
