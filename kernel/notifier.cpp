// Notifier chains: ordered insertion and removal, the call walk with its stop verdict, the
// robust up/down call, and the four locking variants around them.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/notifier.h>
#include <zantor/rcupdate.h>
#include <zantor/start.h>

static int notifier_chain_insert(struct notifier_entry **nl, struct notifier_entry *n, bool unique)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			WARN(1, "notifier callback %ps already registered", (void *)n->notifier_call);
			return -EEXIST;
		}
		if (n->priority > (*nl)->priority)
			break;
		if (n->priority == (*nl)->priority && unique)
			return -EBUSY;
		nl = &(*nl)->next;
	}
	// next first, so that a concurrent reader never sees a cut list.
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

static int notifier_chain_remove(struct notifier_entry **nl, struct notifier_entry *n)
{
	while (*nl) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

static int notifier_chain_run(struct notifier_entry **nl, unsigned long val, void *v,
			      int nr_to_call, int *nr_calls)
{
	int ret = NOTIFY_DONE;
	struct notifier_entry *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		// The callback may unregister itself.
		struct notifier_entry *next_nb = rcu_dereference_raw(nb->next);
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

static int notifier_chain_run_robust(struct notifier_entry **nl, unsigned long val_up,
				     unsigned long val_down, void *v)
{
	int nr = 0;
	int ret = notifier_chain_run(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		(void)notifier_chain_run(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

// Atomic chains.
static int atomic_register(struct atomic_notifier_head *nh, struct notifier_entry *n, bool unique)
{
	unsigned long flags;
	spin_lock_irqsave(&nh->lock, flags);
	int ret = notifier_chain_insert(&nh->head, n, unique);
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_entry *n)
{
	return atomic_register(nh, n, false);
}

int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_entry *n)
{
	return atomic_register(nh, n, true);
}

int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_entry *n)
{
	unsigned long flags;
	spin_lock_irqsave(&nh->lock, flags);
	int ret = notifier_chain_remove(&nh->head, n);
	spin_unlock_irqrestore(&nh->lock, flags);
	// The caller may free the entry once no reader can still be walking it.
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_chain_run(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

bool atomic_notifier_chain_is_empty(struct atomic_notifier_head *nh)
{
	return !rcu_dereference_raw(nh->head);
}

// Blocking chains. While booting only one context runs, and the lock may not be usable yet.
static int blocking_register(struct blocking_notifier_head *nh, struct notifier_entry *n, bool unique)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_insert(&nh->head, n, unique);
	mutex_lock(&nh->rwsem);
	int ret = notifier_chain_insert(&nh->head, n, unique);
	mutex_unlock(&nh->rwsem);
	return ret;
}

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_entry *n)
{
	return blocking_register(nh, n, false);
}

int blocking_notifier_chain_register_unique_prio(struct blocking_notifier_head *nh,
						 struct notifier_entry *n)
{
	return blocking_register(nh, n, true);
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_entry *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_remove(&nh->head, n);
	mutex_lock(&nh->rwsem);
	int ret = notifier_chain_remove(&nh->head, n);
	mutex_unlock(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	if (!rcu_dereference_raw(nh->head))
		return NOTIFY_DONE;
	mutex_lock(&nh->rwsem);
	int ret = notifier_chain_run(&nh->head, val, v, -1, nullptr);
	mutex_unlock(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain_robust(struct blocking_notifier_head *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	if (!rcu_dereference_raw(nh->head))
		return NOTIFY_DONE;
	mutex_lock(&nh->rwsem);
	int ret = notifier_chain_run_robust(&nh->head, val_up, val_down, v);
	mutex_unlock(&nh->rwsem);
	return ret;
}

// Raw chains: the owner provides all locking.
int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_entry *n)
{
	return notifier_chain_insert(&nh->head, n, false);
}

int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_entry *n)
{
	return notifier_chain_remove(&nh->head, n);
}

int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_chain_run(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up,
				   unsigned long val_down, void *v)
{
	return notifier_chain_run_robust(&nh->head, val_up, val_down, v);
}

// SRCU chains.
void srcu_init_notifier_head(struct srcu_notifier_head *nh)
{
	mutex_init(&nh->mutex);
	nh->srcu = 0;
	nh->head = nullptr;
}

int srcu_notifier_chain_register(struct srcu_notifier_head *nh, struct notifier_entry *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_insert(&nh->head, n, false);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_insert(&nh->head, n, false);
	mutex_unlock(&nh->mutex);
	return ret;
}

int srcu_notifier_chain_unregister(struct srcu_notifier_head *nh, struct notifier_entry *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_remove(&nh->head, n);
	mutex_lock(&nh->mutex);
	int ret = notifier_chain_remove(&nh->head, n);
	mutex_unlock(&nh->mutex);
	synchronize_rcu();
	return ret;
}

int srcu_notifier_call_chain(struct srcu_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_chain_run(&nh->head, val, v, -1, nullptr);
}

// The chain of trap events.
static ATOMIC_NOTIFIER_HEAD(die_notifier_chain);

int register_die_notifier(struct notifier_entry *n)
{
	return atomic_notifier_chain_register(&die_notifier_chain, n);
}

int unregister_die_notifier(struct notifier_entry *n)
{
	return atomic_notifier_chain_unregister(&die_notifier_chain, n);
}

int die_notify(unsigned long val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_args args = { regs, str, err, trap, sig };
	return atomic_notifier_call_chain(&die_notifier_chain, val, &args);
}
