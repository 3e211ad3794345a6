// Notifier chains: priority-ordered lists of callbacks that a subsystem publishes for its
// events. Atomic chains may be called from any context; blocking chains may sleep; raw chains
// leave locking to their owner; SRCU chains let callers sleep without a reader lock.
//
// Lock order: a chain's change lock is taken alone; callbacks run without it (atomic, SRCU) or
// under the read side (blocking).
#pragma once

#include <zantor/compiler.h>
#include <zantor/mutex.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

struct notifier_entry;
typedef int (*notifier_fn_t)(struct notifier_entry *nb, unsigned long action, void *data);

struct notifier_entry {
	notifier_fn_t notifier_call;
	struct notifier_entry *next;
	int priority;  // higher runs first
};

struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_entry *head;
};

// The reader-writer semaphore is the interim sleeping lock until one with shared readers
// exists: callers are serialised, which is correct but narrower.
struct blocking_notifier_head {
	struct mutex rwsem;
	struct notifier_entry *head;
};

struct raw_notifier_head {
	struct notifier_entry *head;
};

struct srcu_notifier_head {
	struct mutex mutex;
	int srcu;  // grace-period state: waits are RCU waits until sleepable RCU exists
	struct notifier_entry *head;
};

#define ATOMIC_NOTIFIER_HEAD(name)   struct atomic_notifier_head name = { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) struct blocking_notifier_head name = { __MUTEX_INITIALIZER(name.rwsem), nullptr }
#define RAW_NOTIFIER_HEAD(name)      struct raw_notifier_head name = { nullptr }

// Verdicts.
constexpr int NOTIFY_DONE = 0x0000;
constexpr int NOTIFY_OK = 0x0001;
constexpr int NOTIFY_STOP_MASK = 0x8000;
constexpr int NOTIFY_BAD = NOTIFY_STOP_MASK | 0x0002;
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;

[[nodiscard]] int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_entry *n);
[[nodiscard]] int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh,
							    struct notifier_entry *n);
[[nodiscard]] int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_entry *n);
[[nodiscard]] int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
							      struct notifier_entry *n);
[[nodiscard]] int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_entry *n);
[[nodiscard]] int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_entry *n);

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_entry *n);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_entry *n);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_entry *n);
int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_entry *n);

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v);

// Calls with val_up; when an entry refuses (stop bit), the entries before it are called again
// with val_down, in the same order. Returns the up pass's verdict.
int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
				   unsigned long val_down, void *v);

void srcu_init_notifier_head(struct srcu_notifier_head *nh);
bool atomic_notifier_chain_is_empty(struct atomic_notifier_head *nh);

// Trap events.
struct pt_regs;
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};
[[nodiscard]] int register_die_notifier(struct notifier_entry *n);
int unregister_die_notifier(struct notifier_entry *n);
int die_notify(unsigned long val, const char *str, struct pt_regs *regs, long err, int trap, int sig);
