// PID records: allocation of a number in every namespace level (cyclic, wrapping to 300), the
// initial namespace, attachment of tasks by type, and the lookups by number and by task.
#include <zantor/bug.h>
#include <zantor/capability.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/kmem_cache.h>
#include <zantor/pid.h>
#include <zantor/pid_namespace.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/spinlock.h>

#include "../init/start_calls.h"

struct pid_namespace init_pid_ns = {
	.id_allocator = IDR_INIT(init_pid_ns.id_allocator),
	.allocated_count = PIDNS_ACCEPTING,
	.reaper = nullptr,
	.pid_cache = nullptr,
	.level = 0,
	.pid_max = PID_MAX_CEILING,
	.parent = nullptr,
	.owner_user_ns = nullptr,
};

// Number 0 of the initial namespace: the boot task's process group and session, which PID 1,
// kthreadd and their descendants share until they call setsid or setpgid. No allocator holds
// it, so lookups of 0 never find it, and the boot task is on none of its lists, so no signal
// to the group reaches the boot task. Its count starts at one that is never put, and pid_free
// leaves it alone when its last member moves away.
struct pid init_struct_pid = {
	.refs = { { 1 } },
	.level = 0,
	.fs_stashed = nullptr,
	.fs_ino = 0,
	.tasks_by_type = {},
	.fs_attr = nullptr,
	.wait_pidfd = __WAIT_QUEUE_HEAD_INITIALIZER(init_struct_pid.wait_pidfd),
	.rcu = {},
	.level_numbers = { { 0, &init_pid_ns } },
};

int pid_max_floor = PID_WRAP_FLOOR + 1;

// Guards every namespace's allocator, cursor and allocated_count.
static DEFINE_SPINLOCK(pid_alloc_lock);

// Task links are walked by RCU readers: publish a node only once it is complete, and leave a
// removed node's next pointer for a reader standing on it.
static void pid_link_add(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	if (first)
		first->pprev = &n->next;
	rcu_assign_pointer(h->first, n);
}

static void pid_link_del(struct hlist_node *n)
{
	__hlist_del(n);
	n->pprev = (struct hlist_node **)LIST_POISON2;
}

static void pid_link_replace(struct hlist_node *old_node, struct hlist_node *new_node)
{
	struct hlist_node *next = old_node->next;

	new_node->next = next;
	new_node->pprev = old_node->pprev;
	rcu_assign_pointer(*new_node->pprev, new_node);
	if (next)
		next->pprev = &new_node->next;
	old_node->pprev = (struct hlist_node **)LIST_POISON2;
}

static inline struct hlist_head *pid_list(struct pid *pid, enum pid_type type)
{
	return &pid->tasks_by_type[type];
}

// The PID a task hangs on for a type: its own for threads, the group's for the others.
static struct pid **task_pid_slot(struct task_struct *task, enum pid_type type)
{
	return type == PIDTYPE_PID ? &task->own_pid : &task->group_pids[type];
}

static void pid_free_rcu(struct rcu_head *head)
{
	put_pid(container_of(head, struct pid, rcu));
}

void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	if (!refcount_dec_and_test(&pid->refs))
		return;
	struct pid_namespace *ns = pid->level_numbers[pid->level].ns;
	kmem_cache_free(ns->pid_cache, pid);
	put_pid_ns(ns);
}

// Caller holds pid_alloc_lock. Removes numbers of levels from..level of an unfinished record.
static void pid_numbers_drop(struct pid *pid, unsigned int from)
{
	for (unsigned int i = from; i <= pid->level; i++) {
		struct pid_level_number *lvl = &pid->level_numbers[i];
		(void)idr_remove(&lvl->ns->id_allocator, (u32)lvl->nr);
	}
}

// Choosing a number in ns takes CAP_RESTORE_PROCESSES or CAP_SYS_ADMIN over the namespace's
// owner; the initial namespace, which records no owner, is owned by the initial user namespace.
static bool pid_choice_permitted(struct pid_namespace *ns)
{
	struct user_namespace *owner = (struct user_namespace *)ns->owner_user_ns;

	if (!owner)
		return capable(CAP_RESTORE_PROCESSES) || capable(CAP_SYS_ADMIN);
	return ns_capable(owner, CAP_RESTORE_PROCESSES) || ns_capable(owner, CAP_SYS_ADMIN);
}

struct pid *pid_alloc(struct pid_namespace *ns, const int *set_tid, size_t set_tid_size)
{
	int retval;
	unsigned int failed_level;

	if (set_tid_size > ns->level + 1)
		return (struct pid *)ERR_PTR(-EINVAL);
	struct pid *pid = (struct pid *)kmem_cache_alloc(ns->pid_cache, GFP_KERNEL);
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);
	pid->level = ns->level;

	struct pid_namespace *tmp = ns;
	for (int i = (int)ns->level; i >= 0; i--) {
		int tid = 0;
		if (set_tid_size) {
			// Requested numbers are consumed innermost first.
			tid = set_tid[ns->level - (unsigned int)i];
			retval = -EINVAL;
			if (tid < 1 || tid >= tmp->pid_max)
				goto out_free;
			if (tid != 1 && !tmp->reaper)
				goto out_free;
			retval = -EPERM;
			if (!pid_choice_permitted(tmp))
				goto out_free;
			set_tid_size--;
		}

		int nr;
		spin_lock_irq(&pid_alloc_lock);
		if (tid) {
			nr = idr_alloc(&tmp->id_allocator, nullptr, tid, tid + 1, GFP_ATOMIC);
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			int lowest = tmp->id_allocator.next_id > (u32)PID_WRAP_FLOOR ? PID_WRAP_FLOOR : 1;
			nr = idr_alloc_cyclic(&tmp->id_allocator, nullptr, lowest, tmp->pid_max, GFP_ATOMIC);
		}
		spin_unlock_irq(&pid_alloc_lock);
		if (nr < 0) {
			retval = nr == -ENOSPC ? -EAGAIN : nr;
			goto out_free;
		}
		pid->level_numbers[i].nr = nr;
		pid->level_numbers[i].ns = tmp;
		tmp = tmp->parent;
		continue;
out_free:
		failed_level = (unsigned int)i + 1;
		goto out_drop;
	}

	refcount_set(&pid->refs, 1);
	pid->fs_stashed = nullptr;
	pid->fs_ino = 0;
	pid->fs_attr = nullptr;
	for (int type = 0; type < PIDTYPE_MAX; type++)
		INIT_HLIST_HEAD(&pid->tasks_by_type[type]);
	spin_lock_init(&pid->wait_pidfd.lock);
	INIT_LIST_HEAD(&pid->wait_pidfd.list);

	spin_lock_irq(&pid_alloc_lock);
	if (!(ns->allocated_count & PIDNS_ACCEPTING)) {
		spin_unlock_irq(&pid_alloc_lock);
		retval = -ENOMEM;
		failed_level = 0;
		goto out_drop;
	}
	for (int i = (int)ns->level; i >= 0; i--) {
		struct pid_level_number *lvl = &pid->level_numbers[i];
		(void)idr_replace(&lvl->ns->id_allocator, pid, (u32)lvl->nr);
		lvl->ns->allocated_count++;
	}
	spin_unlock_irq(&pid_alloc_lock);
	// Every record keeps its namespace alive until its last put: pid_free and the final free
	// still read the namespace after its last task and bundle are gone.
	get_pid_ns(ns);
	return pid;

out_drop:
	// A failed allocation leaves no number reserved; a namespace whose first task never came
	// to be starts again at 1.
	spin_lock_irq(&pid_alloc_lock);
	pid_numbers_drop(pid, failed_level);
	if (ns->allocated_count == PIDNS_ACCEPTING)
		ns->id_allocator.next_id = 0;
	spin_unlock_irq(&pid_alloc_lock);
	kmem_cache_free(ns->pid_cache, pid);
	return (struct pid *)ERR_PTR(retval);
}

void pid_free(struct pid *pid)
{
	unsigned long flags;

	if (pid == &init_struct_pid)
		return;

	spin_lock_irqsave(&pid_alloc_lock, flags);
	for (unsigned int i = 0; i <= pid->level; i++) {
		struct pid_level_number *lvl = &pid->level_numbers[i];
		struct pid_namespace *ns = lvl->ns;
		unsigned int left = --ns->allocated_count;
		if (left == 1 || left == 2) {
			if (ns->reaper)
				wake_up_process(ns->reaper);
		} else if (left == PIDNS_ACCEPTING) {
			// The namespace's first task failed to be created.
			WARN_ON(ns->reaper);
			ns->allocated_count = 0;
		}
		(void)idr_remove(&ns->id_allocator, (u32)lvl->nr);
	}
	spin_unlock_irqrestore(&pid_alloc_lock, flags);
	call_rcu(&pid->rcu, pid_free_rcu);
}

void pids_free(struct pid **slots)
{
	for (int type = PIDTYPE_MAX - 1; type >= 0; type--)
		if (slots[type])
			pid_free(slots[type]);
}

void pid_allocation_disable(struct pid_namespace *ns)
{
	spin_lock_irq(&pid_alloc_lock);
	ns->allocated_count &= ~PIDNS_ACCEPTING;
	spin_unlock_irq(&pid_alloc_lock);
}

void pid_attach(struct task_struct *task, enum pid_type type)
{
	struct pid *pid = *task_pid_slot(task, type);

	pid_link_add(&task->pid_type_links[type], pid_list(pid, type));
}

static void __pid_change(struct pid **slots, struct task_struct *task, enum pid_type type,
			 struct pid *new_pid)
{
	struct pid **slot = task_pid_slot(task, type);
	struct pid *pid = *slot;

	// Children of a task outside any process group or session start without one: nothing to
	// unlink or release.
	if (!pid) {
		*slot = new_pid;
		return;
	}
	pid_link_del(&task->pid_type_links[type]);
	*slot = new_pid;
	for (int t = 0; t < PIDTYPE_MAX; t++)
		if (!hlist_empty(pid_list(pid, (enum pid_type)t)))
			return;
	WARN_ON(slots[type]);
	slots[type] = pid;
}

void pid_detach(struct pid **slots, struct task_struct *task, enum pid_type type)
{
	__pid_change(slots, task, type, nullptr);
}

void pid_replace(struct pid **slots, struct task_struct *task, enum pid_type type, struct pid *pid)
{
	__pid_change(slots, task, type, pid);
	pid_attach(task, type);
}

void pid_transfer(struct task_struct *old_task, struct task_struct *new_task, enum pid_type type)
{
	if (WARN_ON(type == PIDTYPE_PID))
		return;
	*task_pid_slot(new_task, type) = *task_pid_slot(old_task, type);
	pid_link_replace(&old_task->pid_type_links[type], &new_task->pid_type_links[type]);
}

void tids_exchange(struct task_struct *left, struct task_struct *right)
{
	struct pid *pid1 = left->own_pid;
	struct pid *pid2 = right->own_pid;
	struct hlist_head *head1 = pid_list(pid1, PIDTYPE_PID);
	struct hlist_head *head2 = pid_list(pid2, PIDTYPE_PID);

	// Each task is its PID's only thread: the lists trade their single entries.
	pid_link_del(&left->pid_type_links[PIDTYPE_PID]);
	pid_link_del(&right->pid_type_links[PIDTYPE_PID]);
	pid_link_add(&left->pid_type_links[PIDTYPE_PID], head2);
	pid_link_add(&right->pid_type_links[PIDTYPE_PID], head1);

	left->own_pid = pid2;
	right->own_pid = pid1;
	int nr = left->pid;
	left->pid = right->pid;
	right->pid = nr;
}

struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	if (!pid)
		return nullptr;
	struct hlist_node *first = rcu_dereference(pid_list(pid, type)->first);
	if (!first)
		return nullptr;
	return container_of(first - type, struct task_struct, pid_type_links[0]);
}

struct pid_namespace *task_active_pid_ns(struct task_struct *task)
{
	struct pid *pid = rcu_dereference(task->own_pid);

	return pid ? pid->level_numbers[pid->level].ns : nullptr;
}

// The boot task has no PID record: it sees the initial namespace.
static struct pid_namespace *current_pid_ns(void)
{
	struct pid_namespace *ns = task_active_pid_ns(current);

	return ns ? ns : &init_pid_ns;
}

struct pid *find_pid_ns(int nr, struct pid_namespace *ns)
{
	if (nr <= 0)
		return nullptr;
	return (struct pid *)idr_find(&ns->id_allocator, (u32)nr);
}

struct pid *find_vpid(int nr)
{
	return find_pid_ns(nr, current_pid_ns());
}

struct pid *find_get_pid(int nr)
{
	rcu_read_lock();
	struct pid *pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}

struct pid *find_ge_pid(int nr, struct pid_namespace *ns)
{
	if (nr < 1)
		nr = 1;
	return (struct pid *)idr_get_next(&ns->id_allocator, &nr);
}

int pid_nr_ns(struct pid *pid, struct pid_namespace *ns)
{
	if (!pid || !ns || ns->level > pid->level)
		return 0;
	struct pid_level_number *lvl = &pid->level_numbers[ns->level];
	return lvl->ns == ns ? lvl->nr : 0;
}

int pid_vnr(struct pid *pid)
{
	return pid_nr_ns(pid, current_pid_ns());
}

struct pid *get_task_pid(struct task_struct *task, enum pid_type type)
{
	rcu_read_lock();
	struct pid *pid = get_pid(rcu_dereference(*task_pid_slot(task, type)));
	rcu_read_unlock();
	return pid;
}

int __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	rcu_read_lock();
	if (!ns)
		ns = current_pid_ns();
	int nr = pid_nr_ns(rcu_dereference(*task_pid_slot(task, type)), ns);
	rcu_read_unlock();
	return nr;
}

struct task_struct *get_pid_task(struct pid *pid, enum pid_type type)
{
	rcu_read_lock();
	struct task_struct *task = pid_task(pid, type);
	if (task)
		task_ref_get(task);
	rcu_read_unlock();
	return task;
}

struct task_struct *task_by_pid_in_ns(int nr, struct pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

struct task_struct *task_by_local_pid(int nr)
{
	return task_by_pid_in_ns(nr, current_pid_ns());
}

struct task_struct *task_get_by_local_pid(int nr)
{
	rcu_read_lock();
	struct task_struct *task = task_by_local_pid(nr);
	if (task)
		task_ref_get(task);
	rcu_read_unlock();
	return task;
}

int pid_max_for_cpus(unsigned int possible)
{
	int max = PID_MAX_CEILING;
	int per_cpu = 1024 * (int)possible;

	if (per_cpu > max)
		max = per_cpu;
	return max > PID_MAX_CEILING ? PID_MAX_CEILING : max;
}

int pid_max_floor_for_cpus(unsigned int possible)
{
	int floor = 8 * (int)possible;

	return floor > PID_WRAP_FLOOR + 1 ? floor : PID_WRAP_FLOOR + 1;
}

void pid_allocator_init(void)
{
	unsigned int possible = num_possible_cpus();

	init_pid_ns.pid_max = pid_max_for_cpus(possible);
	pid_max_floor = pid_max_floor_for_cpus(possible);
	pr_info("pid_max: default: %u minimum: %u\n", init_pid_ns.pid_max, pid_max_floor);
	init_pid_ns.pid_cache = kmem_cache_create("pid", sizeof(struct pid), 64,
						  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}
