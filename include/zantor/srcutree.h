// Sleepable RCU domains: the per-CPU reader counters, the per-CPU callback lists and the
// domain's grace-period state. Lock order: a CPU's srcu_data lock alone, the domain lock last.
#pragma once

#include <zantor/completion.h>
#include <zantor/mutex.h>
#include <zantor/rcu_segcblist.h>
#include <zantor/spinlock.h>
#include <zantor/timer.h>
#include <zantor/types.h>
#include <zantor/workqueue.h>

// -100 grace periods: a domain's counter passes zero 100 grace periods after set-up.
constexpr unsigned long SRCU_GP_SEQ_INITIAL = (unsigned long)(-100l * 4);
static_assert(SRCU_GP_SEQ_INITIAL == 0xfffffe70ul);
// A statically defined domain is "not set up" while gp_seq_needed has phase bits.
constexpr unsigned long SRCU_GP_SEQ_INITIAL_STATIC = SRCU_GP_SEQ_INITIAL | 1;

// Grace-period phases of gp_seq.
constexpr unsigned int SRCU_STATE_IDLE = 0;
constexpr unsigned int SRCU_STATE_SCAN1 = 1;
constexpr unsigned int SRCU_STATE_SCAN2 = 2;

// Size states.
constexpr int SRCU_SIZE_SMALL = 0;
constexpr int SRCU_SIZE_ALLOC = 1;
constexpr int SRCU_SIZE_WAIT_BARRIER = 2;
constexpr int SRCU_SIZE_WAIT_CALL = 3;
constexpr int SRCU_SIZE_WAIT_CBS1 = 4;
constexpr int SRCU_SIZE_WAIT_CBS4 = 7;
constexpr int SRCU_SIZE_BIG = 8;

// Reader kinds (bits of reader_kind).
constexpr int SRCU_READ_FLAVOR_NORMAL = 0x1;
constexpr int SRCU_READ_FLAVOR_NMI = 0x2;
constexpr int SRCU_READ_FLAVOR_FAST = 0x8;

struct srcu_ctr {
	unsigned long lock_count;
	unsigned long unlock_count;
};
static_assert(sizeof(struct srcu_ctr) == 8);

struct srcu_struct;

struct srcu_data {
	struct srcu_ctr counters[2];     // only this CPU's readers write them
	int reader_kind;                 // set once from 0 by compare-exchange
	spinlock_t lock;                 // everything below
	struct rcu_segcblist cblist;
	unsigned long gp_seq_needed;
	unsigned long exp_gp_seq_needed;
	bool invoking_now;
	struct timer_entry delay_timer;  // queues cb_work on this CPU
	struct work_item cb_work;        // invokes the done callbacks
	struct rcu_head barrier_cb;
	unsigned long group_bit;
	int cpu;
	struct srcu_struct *owner;
};

struct srcu_domain_state {
	spinlock_t lock;                 // gp_seq_needed, exp_gp_seq_needed, size_stage, delays
	int size_stage;
	unsigned long contention_jiffies;
	unsigned long lock_retries;
	struct mutex srcu_cb_mutex;      // from a grace period's end until its callbacks are scheduled
	struct mutex srcu_gp_mutex;      // from a scan's start to the grace period's end
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long exp_gp_seq_needed;
	unsigned long gp_start;
	u64 last_gp_end_ns;
	unsigned long exp_nodelay_count;
	unsigned long nodelay_jiffies;
	unsigned long nodelay_count;
	unsigned long barrier_seq;
	struct mutex srcu_barrier_mutex;
	struct completion_event barrier_done;
	int barrier_pending;             // atomic
	bool is_static;
	struct delayed_work_item gp_work;
	struct srcu_struct *owner;
	struct srcu_domain_state *boot_next;  // queued before "rcu_gp" exists
};

struct srcu_struct {
	struct srcu_ctr *current_counter;   // per-CPU pointer into counters[] of per_cpu_data
	struct srcu_data *per_cpu_data;     // per-CPU
	struct srcu_domain_state *srcu_sup;
};

// A domain defined in place: its per-CPU data and state are static, set up on first use. Host
// test processes have no per-CPU areas: there a static domain has one copy of its data.
#ifdef ZANTOR_HOST
#define __SRCU_DATA_DEFINE(name) static struct srcu_data name##_srcu_data
#else
#define __SRCU_DATA_DEFINE(name) static DEFINE_PER_CPU(struct srcu_data, name##_srcu_data)
#endif
#define __DEFINE_SRCU(name, qual)                                                           \
	__SRCU_DATA_DEFINE(name);                                                            \
	static struct srcu_domain_state name##_srcu_sup = {                                  \
		.gp_seq_needed = SRCU_GP_SEQ_INITIAL_STATIC, .is_static = true,               \
	};                                                                                   \
	qual struct srcu_struct name = { &name##_srcu_data.counters[0], &name##_srcu_data,   \
					 &name##_srcu_sup }
#define DEFINE_SRCU(name)        __DEFINE_SRCU(name, )
#define DEFINE_STATIC_SRCU(name) __DEFINE_SRCU(name, static)
