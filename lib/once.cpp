// Run-once blocks: the start/done pair that lets exactly one caller run the block, and the
// deferred switch-off of the block's key.
#include <zantor/bug.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/llist.h>
#include <zantor/mutex.h>
#include <zantor/once.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/workqueue.h>

static DEFINE_SPINLOCK(run_once_lock);
static DEFINE_MUTEX(run_once_mutex);

// A queued switch-off of one block's key.
struct once_switch_off {
	struct ll_node link;
	struct work_item work;
	struct static_key_true *key;
	struct module *module;
};

// Switch-offs from before the system workqueue exists wait here until once_switch_off_run.
static LLIST_HEAD(once_switch_off_queue);

static void once_switch_off_work(struct once_switch_off *work)
{
	BUG_ON(!static_key_enabled(&work->key->key));
	static_branch_disable(work->key);
	// Module references are no-ops for built-in code.
	kfree(work);
}

static void once_switch_off_item(struct work_item *item)
{
	once_switch_off_work(container_of(item, struct once_switch_off, work));
}

// Called with no lock held. Failure to allocate only leaves the key on: later passes take
// the lock, see done set and skip the block.
static void once_disable_jump(struct static_key_true *key, struct module *mod)
{
	struct once_switch_off *work = (struct once_switch_off *)kmalloc(sizeof(*work), GFP_ATOMIC);
	if (!work)
		return;
	work->key = key;
	work->module = mod;
	if (system_wq) {
		INIT_WORK(&work->work, once_switch_off_item);
		(void)queue_work(system_wq, &work->work);
		return;
	}
	llist_add(&work->link, &once_switch_off_queue);
}

void once_switch_off_run(void)
{
	struct ll_node *node = llist_reverse_order(llist_del_all(&once_switch_off_queue));
	while (node) {
		struct ll_node *next = node->next;
		once_switch_off_work(llist_entry(node, struct once_switch_off, link));
		node = next;
	}
}

// The blocks that ran before the system workqueue existed.
static int once_switch_off_start(void)
{
	once_switch_off_run();
	return 0;
}
core_initcall(once_switch_off_start);

bool __do_once_start(bool *done, unsigned long *flags)
{
	spin_lock_irqsave(&run_once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&run_once_lock, *flags);
		return false;
	}
	return true;
}

void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod)
{
	*done = true;
	spin_unlock_irqrestore(&run_once_lock, *flags);
	once_disable_jump(once_key, mod);
}

bool __do_once_sleepable_start(bool *done)
{
	mutex_lock(&run_once_mutex);
	if (*done) {
		mutex_unlock(&run_once_mutex);
		return false;
	}
	return true;
}

void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod)
{
	*done = true;
	mutex_unlock(&run_once_mutex);
	once_disable_jump(once_key, mod);
}
