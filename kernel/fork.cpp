// Process creation: the "task_struct" cache and 8 KiB kernel stacks, the reference rules of the
// record, the creation core (copy_task) with its undo path, the front end (task_clone), the
// creation system calls, and kernel and user threads made through the same core.
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <zantor/bug.h>
#include <zantor/capability.h>
#include <zantor/completion.h>
#include <zantor/cred.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/fs_struct.h>
#include <zantor/gfp.h>
#include <zantor/kmem_cache.h>
#include <zantor/mm_struct.h>
#include <zantor/mmzone.h>
#include <zantor/nsproxy.h>
#include <zantor/panic.h>
#include <zantor/pid.h>
#include <zantor/resource.h>
#include <zantor/random.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/signal_deliver.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>
#include <zantor/syscalls.h>
#include <zantor/timekeeping.h>
#include <zantor/ucount.h>

#include "../init/start_calls.h"
#include "sched/sched.h"

static kmem_cache *task_struct_cachep;
static kmem_cache *sighand_cachep;
static kmem_cache *signal_cachep;
// Handler tables and signal records allocated here and not yet freed (start-up checks).
int sighand_tables_live;
int signal_records_live;
queued_rw_lock task_tree_lock = QUEUED_RW_LOCK_UNLOCKED;
// Live tasks, the boot task included (task_tree_lock).
int task_count = 1;
unsigned long forks_total;
int copy_task_fail_after_step;
struct task_struct *copy_task_hook_owner;
// Records allocated and not yet freed (start-up checks compare it across failed creations).
int task_records_live;
static int process_count;

constexpr unsigned int TASK_STACK_ORDER = 1;

unsigned int arch_task_struct_size(void);

int process_count_sum(void)
{
	return __atomic_load_n(&process_count, __ATOMIC_RELAXED);
}

void process_count_dec(void)
{
	__atomic_fetch_sub(&process_count, 1, __ATOMIC_RELAXED);
}

void fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", arch_task_struct_size(), 64,
					       SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT, nullptr);
	if (!task_struct_cachep)
		panic("fork_init: no task_struct cache");
	threads_max = threads_max_for_pages((u64)atomic_long_read(&_totalram_pages));
	// The first task's process and pending-signal limits follow the thread ceiling.
	rlimit_thread_ceiling_set(init_task.signal_rec->limits, (u32)threads_max);

	// The boot task heads the task list and is its own group's leader.
	struct task_struct *t = &init_task;
	INIT_LIST_HEAD(&t->children);
	INIT_LIST_HEAD(&t->sibling_link);
	INIT_LIST_HEAD(&t->group_link);
	INIT_LIST_HEAD(&t->all_tasks_link);
	INIT_LIST_HEAD(&t->tracees);
	INIT_LIST_HEAD(&t->tracee_link_node);
	t->leader = t;
	t->natural_parent = t;
	t->notify_parent = t;
	t->exit_notify_signal = SIGCHLD;
	spin_lock_init(&t->task_self_lock);
	t->fs = &init_fs;
	t->loaded_mm = &init_mm;
}

// The lock and wait queue of a handler table are set up once per object: a reader under RCU may
// take the lock of a table being freed and then recheck the task's pointer.
static void sighand_table_ctor(void *obj)
{
	struct sighand_table *sighand = (struct sighand_table *)obj;

	spin_lock_init(&sighand->sighand_lock);
	init_waitqueue_head(&sighand->signalfd_wqh);
}

void proc_caches_init(void)
{
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(struct sighand_table), 64,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT | SLAB_DESTROY_BY_RCU,
					   sighand_table_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(struct signal_record), 64,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	fs_cache_init();
	mm_cache_init();
}

void sighand_table_put(struct sighand_table *sighand)
{
	if (!refcount_dec_and_test(&sighand->refs))
		return;
	// No signalfd exists yet: nobody polls the table's wait queue.
	kmem_cache_free(sighand_cachep, sighand);
	__atomic_fetch_sub(&sighand_tables_live, 1, __ATOMIC_RELAXED);
}

void signal_record_put(struct signal_record *sig)
{
	if (!refcount_dec_and_test(&sig->record_refs))
		return;
	signal_record_queues_release(sig);
	kmem_cache_free(signal_cachep, sig);
	__atomic_fetch_sub(&signal_records_live, 1, __ATOMIC_RELAXED);
}

// Where the children of a task that ends without a reaper of its own go.
static struct task_struct *interim_reaper(struct task_struct *task)
{
	struct task_struct *reaper = init_pid_ns.reaper;

	return reaper && reaper != task ? reaper : &init_task;
}

// The end of a task until exit and reaping release it: PIDs detached, the task unlinked from
// its parent and the task list, its children handed to the reaper, the counts lowered.
// Idempotent: the task's end and the last put of its record may both call it.
void task_pid_release(struct task_struct *task)
{
	struct pid *slots[PIDTYPE_MAX] = {};
	unsigned long flags = _raw_write_lock_irqsave(&task_tree_lock);

	if (!task->own_pid) {
		_raw_write_unlock_irqrestore(&task_tree_lock, flags);
		return;
	}
	bool leader = task->leader == task;
	if (leader) {
		for (int type = PIDTYPE_SID; type >= PIDTYPE_TGID; type--)
			if (task->group_pids[type] && !hlist_unhashed(&task->pid_type_links[type]) &&
			    task->pid_type_links[type].pprev != (struct hlist_node **)LIST_POISON2)
				pid_detach(slots, task, (enum pid_type)type);
		process_count_dec();
	}
	pid_detach(slots, task, PIDTYPE_PID);
	if (!list_empty(&task->sibling_link))
		list_del_init(&task->sibling_link);
	if (!list_empty(&task->all_tasks_link))
		list_del_init(&task->all_tasks_link);
	if (!list_empty(&task->group_link))
		list_del_init(&task->group_link);
	struct task_struct *reaper = interim_reaper(task);
	while (!list_empty(&task->children)) {
		struct task_struct *child = list_first_entry(&task->children, struct task_struct, sibling_link);
		child->natural_parent = reaper;
		child->notify_parent = reaper;
		list_move_tail(&child->sibling_link, &reaper->children);
	}
	if (init_pid_ns.reaper == task)
		init_pid_ns.reaper = nullptr;
	task_count--;
	_raw_write_unlock_irqrestore(&task_tree_lock, flags);
	pids_free(slots);
	if (task->objective_cred)
		(void)ucount_rlimit_sub(task->objective_cred->counts, UCOUNT_RLIMIT_NPROC, 1);
}

static void task_record_free_rcu(struct rcu_head *head)
{
	struct task_struct *p = container_of(head, struct task_struct, rcu_link);

	task_creds_release(p);
	if (p->signal_rec)
		signal_record_put(p->signal_rec);
	kmem_cache_free(task_struct_cachep, p);
	__atomic_fetch_sub(&task_records_live, 1, __ATOMIC_RELAXED);
}

// The last holder's put frees the record after a grace period.
void task_ref_put(struct task_struct *p)
{
	if (!refcount_dec_and_test(&p->ref_count))
		return;
	WARN_ON_ONCE(p == current);
	WARN_ON_ONCE(refcount_read(&p->stack_ref_count));
	// An exited task left the PID tables at its release; this put may run in an RCU callback,
	// which must not take task_tree_lock (an interrupted reader may hold it on this CPU).
	if (!READ_ONCE(p->exit_state))
		task_pid_release(p);
	call_rcu(&p->rcu_link, task_record_free_rcu);
}

static void task_rcu_ref_drop_rcu(struct rcu_head *head)
{
	task_ref_put(container_of(head, struct task_struct, rcu_link));
}

// Drops the task's own RCU-visible reference; the last drop defers the final put a grace period.
void task_rcu_user_unref(struct task_struct *p)
{
	if (refcount_dec_and_test(&p->rcu_ref_count))
		call_rcu(&p->rcu_link, task_rcu_ref_drop_rcu);
}

static void task_stack_free_rcu(struct rcu_head *head)
{
	struct task_struct *p = container_of(head, struct task_struct, stack_rcu_link);
	unsigned long stack = (unsigned long)p->kernel_stack;

	p->kernel_stack = nullptr;
	free_pages(stack, TASK_STACK_ORDER);
	task_ref_put(p);
}

// Only a dead task's stack reaches zero; its pages go back after a grace period. The record
// stays referenced until then (the callback lives in it).
void task_stack_unref(struct task_struct *p)
{
	if (!refcount_dec_and_test(&p->stack_ref_count))
		return;
	WARN_ON_ONCE(p->state != STATE_DEAD);
	task_ref_get(p);
	call_rcu(&p->stack_rcu_link, task_stack_free_rcu);
}

// A copy of the creating task's record with its own stack, reference counts and flags.
static struct task_struct *task_record_alloc(struct task_struct *orig)
{
	struct task_struct *p = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!p)
		return nullptr;
	unsigned long stack = __get_free_pages(GFP_KERNEL, TASK_STACK_ORDER);
	if (!stack) {
		kmem_cache_free(task_struct_cachep, p);
		return nullptr;
	}
	memset((void *)stack, 0, TASK_STACK_SIZE);
	__atomic_fetch_add(&task_records_live, 1, __ATOMIC_RELAXED);
	// The x86 copy also clears the FPU record behind the task record (thread_copy fills it).
	(void)task_record_dup(p, orig);
	p->kernel_stack = (void *)stack;
	*(unsigned long *)stack = STACK_END_MAGIC;
	p->stack_canary = get_random_u32();
	refcount_set(&p->ref_count, 1);
	refcount_set(&p->rcu_ref_count, 2);
	refcount_set(&p->stack_ref_count, 1);
	p->wake_node.next = nullptr;
	raw_spin_lock_init(&p->pi_lock);
	spin_lock_init(&p->task_self_lock);
	p->thread_flags = 0;
	p->entry_work &= ~((1u << 2) | (1u << 3) | (1u << 5));
	pending_signals_init(&p->private_pending);
	p->held_state = STATE_RUNNING;
	p->exit_state = 0;
	p->nr_voluntary_switches = 0;
	p->nr_involuntary_switches = 0;
	cputime_task_init(p);
	p->in_iowait = 0;
	p->migrate_disable_depth = 0;
	p->migrate_flags = 0;
	p->user_allowed_mask = nullptr;
	p->allowed_ptr = task_allowed_mask(p);
	p->pending_works = nullptr;
	p->kthread_record = nullptr;
	p->sigqueue_cache = nullptr;
	p->restore_saved_blocked = 0;
	return p;
}

static void task_record_free(struct task_struct *p)
{
	free_pages((unsigned long)p->kernel_stack, TASK_STACK_ORDER);
	kmem_cache_free(task_struct_cachep, p);
	__atomic_fetch_sub(&task_records_live, 1, __ATOMIC_RELAXED);
}

// The test hook: fail right after `step`.
static bool copy_task_hook(int step)
{
	return READ_ONCE(copy_task_fail_after_step) == step && READ_ONCE(copy_task_hook_owner) == current;
}

// The child's bundle: with CLONE_NEW_PID_NS it holds the namespace just made for the child.
static struct pid_namespace *pid_ns_for_children(struct task_struct *p)
{
	struct nsproxy *bundle = p->nsproxy;
	if (bundle && bundle->pid_ns_for_children)
		return bundle->pid_ns_for_children;
	struct pid_namespace *ns = task_active_pid_ns(current);

	return ns ? ns : &init_pid_ns;
}

// The file-system context: shared (refused while an exec takes it over) or copied.
static int copy_task_fs(u64 flags, struct task_struct *p)
{
	struct fs_struct *fs = current->fs;

	if (!fs)
		return 0;
	if (flags & CLONE_SHARE_FS) {
		spin_lock(&fs->lock);
		if (fs->in_exec) {
			spin_unlock(&fs->lock);
			return -EAGAIN;
		}
		fs->users++;
		spin_unlock(&fs->lock);
		return 0;
	}
	p->fs = fs_struct_copy(fs);
	return p->fs ? 0 : -ENOMEM;
}

// The address space: shared by reference, or duplicated (which cannot succeed yet).
static int copy_task_mm(u64 flags, struct task_struct *p)
{
	struct mm_struct *oldmm = current->mm;

	p->mm = nullptr;
	p->loaded_mm = nullptr;
	p->min_faults = 0;
	p->maj_faults = 0;
	p->nr_voluntary_switches = 0;
	p->nr_involuntary_switches = 0;
	if (!oldmm)
		return 0;
	struct mm_struct *mm = oldmm;
	if (flags & CLONE_SHARE_VM) {
		mmget(oldmm);
	} else {
		mm = mm_duplicate(p, oldmm);
		if (IS_ERR(mm))
			return (int)PTR_ERR(mm);
	}
	p->mm = mm;
	p->loaded_mm = mm;
	return 0;
}

static void copy_task_mm_undo(struct task_struct *p)
{
	struct mm_struct *mm = p->mm;

	if (!mm)
		return;
	if (mm->owner == p)
		mm->owner = nullptr;
	p->mm = nullptr;
	p->loaded_mm = nullptr;
	mmput(mm);
}

// Handler table and signal record. Kernel threads get neither yet (they end by themselves, never
// as zombies of a parent that does not wait); so does the child of a creator without them.
static int copy_task_signals(u64 flags, struct task_struct *p, const struct clone_request *req)
{
	struct sighand_table *cur_sighand = current->sighand;
	struct signal_record *cur_sig = current->signal_rec;

	p->sighand = nullptr;
	p->signal_rec = nullptr;
	if (req->is_kthread || !cur_sighand || !cur_sig)
		return 0;
	if (flags & CLONE_SHARE_SIGHAND) {
		refcount_inc(&cur_sighand->refs);
		p->sighand = cur_sighand;
	} else {
		struct sighand_table *sighand =
			(struct sighand_table *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
		if (!sighand)
			return -ENOMEM;
		__atomic_fetch_add(&sighand_tables_live, 1, __ATOMIC_RELAXED);
		spin_lock_irq(&cur_sighand->sighand_lock);
		sighand_table_copy(sighand, cur_sighand);
		spin_unlock_irq(&cur_sighand->sighand_lock);
		if (flags & CLONE_RESET_HANDLERS)
			memset(sighand->action, 0, sizeof(sighand->action));
		p->sighand = sighand;
	}
	if (flags & CLONE_SAME_GROUP) {
		// The group's counts and reference are taken when the thread is linked.
		p->signal_rec = cur_sig;
		return 0;
	}
	struct signal_record *sig = (struct signal_record *)kmem_cache_alloc(signal_cachep, GFP_KERNEL);
	if (!sig) {
		sighand_table_put(p->sighand);
		p->sighand = nullptr;
		return -ENOMEM;
	}
	__atomic_fetch_add(&signal_records_live, 1, __ATOMIC_RELAXED);
	INIT_LIST_HEAD(&p->group_link);
	signal_record_init(sig, p, cur_sig);
	p->signal_rec = sig;
	return 0;
}

static void copy_task_signals_undo(u64 flags, struct task_struct *p)
{
	if (p->signal_rec && !(flags & CLONE_SAME_GROUP)) {
		list_del_init(&p->group_link);
		signal_record_put(p->signal_rec);
	}
	p->signal_rec = nullptr;
	if (p->sighand)
		sighand_table_put(p->sighand);
	p->sighand = nullptr;
}

// Links a complete child into the tree; task_tree_lock held for writing.
static void copy_task_link(struct task_struct *p, struct pid *pid, u64 flags)
{
	for (int type = 0; type < PIDTYPE_MAX; type++) {
		INIT_HLIST_NODE(&p->pid_type_links[type]);
		p->group_pids[type] = nullptr;
	}
	p->own_pid = pid;
	if (flags & CLONE_SAME_GROUP) {
		struct task_struct *leader = current->leader;
		for (int type = PIDTYPE_TGID; type < PIDTYPE_MAX; type++)
			p->group_pids[type] = leader->group_pids[type];
		struct signal_record *sig = p->signal_rec;
		if (sig) {
			// The group's stop count and the child's stop request change together.
			struct sighand_table *sighand = current->sighand;
			if (sighand)
				spin_lock(&sighand->sighand_lock);
			sig->thread_count++;
			__atomic_fetch_add(&sig->live_threads, 1, __ATOMIC_RELAXED);
			__atomic_fetch_add(&sig->quick_thread_count, 1, __ATOMIC_RELAXED);
			refcount_inc(&sig->record_refs);
			if (current->signal_rec == sig)
				group_stop_join(p);
			list_add_tail(&p->group_link, &sig->thread_list);
			if (sighand)
				spin_unlock(&sighand->sighand_lock);
		} else {
			list_add_tail(&p->group_link, &leader->group_link);
		}
	} else {
		p->group_pids[PIDTYPE_TGID] = pid;
		p->group_pids[PIDTYPE_PGID] = current->leader->group_pids[PIDTYPE_PGID];
		p->group_pids[PIDTYPE_SID] = current->leader->group_pids[PIDTYPE_SID];
		// Children of the boot task join its group and session 0 (init_struct_pid).

		struct pid_level_number *inner = &pid->level_numbers[pid->level];
		struct signal_record *sig = p->signal_rec;
		if (sig) {
			sig->group_pids[PIDTYPE_TGID] = pid;
			sig->group_pids[PIDTYPE_PGID] = p->group_pids[PIDTYPE_PGID];
			sig->group_pids[PIDTYPE_SID] = p->group_pids[PIDTYPE_SID];
			sig->leader_pid = pid;
		}
		if (inner->nr == 1) {
			inner->ns->reaper = p;
			if (sig)
				sig->group_flags |= SR_UNKILLABLE;
		}
		list_add_tail(&p->sibling_link, &p->natural_parent->children);
		list_add_tail(&p->all_tasks_link, &init_task.all_tasks_link);
		pid_attach(p, PIDTYPE_TGID);
		if (p->group_pids[PIDTYPE_PGID])
			pid_attach(p, PIDTYPE_PGID);
		if (p->group_pids[PIDTYPE_SID])
			pid_attach(p, PIDTYPE_SID);
		__atomic_fetch_add(&process_count, 1, __ATOMIC_RELAXED);
	}
	pid_attach(p, PIDTYPE_PID);
	task_count++;
}

struct task_struct *copy_task(struct pid *pid, int trace, int node, struct clone_request *req)
{
	u64 flags = req->flags;
	struct task_struct *p;
	int err;
	(void)trace;
	(void)node;

	if (!task_struct_cachep)
		return (struct task_struct *)ERR_PTR(-EAGAIN);
	bool unkillable = current->signal_rec && (current->signal_rec->group_flags & SR_UNKILLABLE);
	err = clone_flags_check(flags, unkillable, false);
	if (err)
		return (struct task_struct *)ERR_PTR(err);
	// A signal that arrived before the fork restarts it once handled.
	if (signal_pending(current))
		return (struct task_struct *)ERR_PTR(-ERESTARTNOINTR);

	p = task_record_alloc(current);
	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	rcu_task_init(p);
	if (req->is_kthread)
		p->task_flags |= TF_KTHREAD;
	else
		p->task_flags &= ~TF_KTHREAD;
	if (req->is_user_worker) {
		p->task_flags |= TF_USER_WORKER;
		sigset_fill(&p->blocked_set);
		sigset_del(&p->blocked_set, SIGKILL);
		sigset_del(&p->blocked_set, SIGSTOP);
	}
	if (req->is_io_thread)
		p->task_flags |= TF_IO_WORKER;
	if (req->name) {
		memset(p->comm, 0, sizeof(p->comm));
		strscpy(p->comm, req->name, sizeof(p->comm));
	}
	p->tid_store_address = (flags & CLONE_STORE_CHILD_TID) ? (void *)req->child_tid_addr.addr() : nullptr;
	p->tid_clear_address = (flags & CLONE_CLEAR_CHILD_TID) ? (void *)req->child_tid_addr.addr() : nullptr;
	err = -ENOMEM;
	if (copy_task_hook(1))
		goto out_free_record;

	err = task_creds_copy(p, flags);
	if (err)
		goto out_free_record;
	err = -ENOMEM;
	if (copy_task_hook(2))
		goto out_creds;

	// The real user's process count, just raised for the child, against the caller's soft
	// RLIMIT_NPROC; the initial user and administrators pass.
	err = -EAGAIN;
	if (ucount_rlimit_over(p->objective_cred->counts, UCOUNT_RLIMIT_NPROC,
			       task_rlimit(current, RLIMIT_NPROC))) {
		if (p->objective_cred->owner_user != &root_user && !capable(CAP_SYS_RESOURCE) &&
		    !capable(CAP_SYS_ADMIN))
			goto out_creds;
	}
	if (READ_ONCE(task_count) >= READ_ONCE(threads_max))
		goto out_creds;
	err = -ENOMEM;
	if (copy_task_hook(3))
		goto out_creds;

	p->task_flags &= ~(TF_IDLE | TF_WQ_WORKER | TF_SUPERPRIV | TF_NO_SETAFFINITY | 0x20000000u);
	p->task_flags |= TF_FORKED_NO_EXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling_link);
	INIT_LIST_HEAD(&p->group_link);
	INIT_LIST_HEAD(&p->all_tasks_link);
	INIT_LIST_HEAD(&p->tracees);
	INIT_LIST_HEAD(&p->tracee_link_node);
	p->ptrace_flags = 0;
	p->tracer_cred = nullptr;
	p->vfork_completion = nullptr;
	p->default_timer_slack = current->timer_slack;
	memset(p->io_accounting, 0, sizeof(p->io_accounting));
	p->exit_status = 0;
	p->job_state = 0;

	err = sched_task_fork_prepare((unsigned long)flags, p);
	if (err)
		goto out_creds;
	err = -ENOMEM;
	if (copy_task_hook(4))
		goto out_creds;

	// No descriptor tables exist yet: the pointer is shared as it is (null).
	if (req->no_files)
		p->files = nullptr;

	err = copy_task_fs(flags, p);
	if (err)
		goto out_creds;
	err = -ENOMEM;
	if (copy_task_hook(5))
		goto out_fs;

	err = copy_task_signals(flags, p, req);
	if (err)
		goto out_fs;
	err = -ENOMEM;
	if (copy_task_hook(6))
		goto out_signals;

	err = copy_task_mm(flags, p);
	if (err)
		goto out_signals;
	err = -ENOMEM;
	if (copy_task_hook(7))
		goto out_mm;

	err = nsproxy_copy_for_fork(flags, p);
	if (err)
		goto out_mm;
	err = -ENOMEM;
	if (copy_task_hook(8))
		goto out_ns;

	err = thread_copy(p, req);
	if (err)
		goto out_ns;
	err = -ENOMEM;
	if (copy_task_hook(9))
		goto out_ns;

	if (!pid) {
		struct pid *npid = pid_alloc(pid_ns_for_children(p), req->tid_array, req->tid_array_len);
		if (IS_ERR(npid)) {
			err = (int)PTR_ERR(npid);
			goto out_ns;
		}
		pid = npid;
	} else {
		get_pid(pid);
	}
	err = -ENOMEM;
	if (copy_task_hook(10))
		goto out_pid;

	if ((flags & CLONE_SHARE_VM) && !(flags & CLONE_VFORK_WAIT)) {
		p->altstack_sp = 0;
		p->altstack_size = 0;
		p->altstack_flags = 2;  // disabled
	}
	p->pid = pid_nr(pid);
	if (flags & CLONE_SAME_GROUP) {
		p->tgid = current->tgid;
		p->leader = current->leader;
	} else {
		p->tgid = p->pid;
		p->leader = p;
	}
	(void)sched_task_fork_attach(p);
	p->start_time = ktime_get_mono_fast_ns();
	p->start_boottime = ktime_get_boot_fast_ns();

	_raw_write_lock_irq(&task_tree_lock);
	if (flags & (CLONE_SAME_PARENT | CLONE_SAME_GROUP)) {
		p->natural_parent = current->natural_parent;
		p->parent_exec_seq = current->parent_exec_seq;
		p->exit_notify_signal = (flags & CLONE_SAME_GROUP) ? -1 : current->leader->exit_notify_signal;
	} else {
		p->natural_parent = current;
		p->parent_exec_seq = current->self_exec_seq;
		p->exit_notify_signal = req->exit_signal_nr;
	}
	p->notify_parent = p->natural_parent;
	{
		struct pid_namespace *ns = pid->level_numbers[pid->level].ns;
		err = -ENOMEM;
		if (!(READ_ONCE(ns->allocated_count) & PIDNS_ACCEPTING) || copy_task_hook(11))
			goto out_unlock;
		err = -EINTR;
		if (fatal_signal_pending(current))
			goto out_unlock;
	}
	copy_task_link(p, pid, flags);
	forks_total++;
	_raw_write_unlock_irq(&task_tree_lock);
	return p;

out_unlock:
	_raw_write_unlock_irq(&task_tree_lock);
out_pid:
	// Never attached: the numbers go back at once, the record after a grace period.
	pid_free(pid);
out_ns:
	task_exit_nsproxy(p);
out_mm:
	copy_task_mm_undo(p);
out_signals:
	copy_task_signals_undo(flags, p);
out_fs:
	if (p->fs && (flags & CLONE_SHARE_FS)) {
		spin_lock(&p->fs->lock);
		p->fs->users--;
		spin_unlock(&p->fs->lock);
	} else if (p->fs) {
		fs_struct_free(p->fs);
	}
out_creds:
	(void)ucount_rlimit_sub(p->objective_cred->counts, UCOUNT_RLIMIT_NPROC, 1);
	task_creds_release(p);
out_free_record:
	p->state = STATE_DEAD;
	task_record_free(p);
	return (struct task_struct *)ERR_PTR(err);
}

long task_clone(struct clone_request *req)
{
	u64 flags = req->flags;
	struct completion_event vfork_done;

	if ((flags & CLONE_WANT_PIDFD) && (flags & CLONE_STORE_PARENT_TID) &&
	    req->pidfd_addr == req->parent_tid_addr)
		return -EINVAL;
	// PID files need the pidfs files and control groups the cgroup tree: neither exists yet.
	if (flags & (CLONE_WANT_PIDFD | CLONE_START_IN_CGROUP))
		return -EINVAL;

	struct task_struct *p = copy_task(nullptr, 0, -1, req);
	if (IS_ERR(p))
		return PTR_ERR(p);
	struct pid *pid = get_task_pid(p, PIDTYPE_PID);
	long nr = pid_vnr(pid);
	if (flags & CLONE_STORE_PARENT_TID)
		(void)put_user((int)nr, req->parent_tid_addr);
	if (flags & CLONE_VFORK_WAIT) {
		init_completion(&vfork_done);
		p->vfork_completion = (struct completion *)&vfork_done;
		task_ref_get(p);
	}
	task_first_wake(p);
	if (flags & CLONE_VFORK_WAIT) {
		if (wait_for_completion_killable(&vfork_done)) {
			spin_lock(&p->task_self_lock);
			p->vfork_completion = nullptr;
			spin_unlock(&p->task_self_lock);
		}
		task_ref_put(p);
	}
	put_pid(pid);
	return nr;
}

// kthread_spawn's and user_thread_spawn's request: the low byte is the exit signal; the address
// space is always shared and the child never traced.
static void spawn_request_fill(struct clone_request *req, int (*fn)(void *), void *arg,
			       unsigned long flags)
{
	*req = {};
	u64 f = (u64)flags & ~(EXIT_SIGNAL_MASK | CLONE_SHARE_VM | CLONE_NO_TRACE);
	req->flags = f | CLONE_SHARE_VM | CLONE_NO_TRACE;
	req->exit_signal_nr = (int)(flags & EXIT_SIGNAL_MASK);
	req->thread_fn = fn;
	req->thread_fn_arg = arg;
}

struct task_struct *task_spawn_ref(int (*fn)(void *), void *arg, const char *name,
				   unsigned long flags, bool kthread)
{
	struct clone_request req;

	spawn_request_fill(&req, fn, arg, flags);
	req.is_kthread = kthread;
	req.name = name;
	struct task_struct *p = copy_task(nullptr, 0, -1, &req);
	if (IS_ERR(p))
		return p;
	// The caller's reference: taken before the task can run and end.
	task_ref_get(p);
	task_first_wake(p);
	return p;
}

int kthread_spawn(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	struct clone_request req;

	spawn_request_fill(&req, fn, arg, flags);
	req.is_kthread = 1;
	req.name = name;
	return (int)task_clone(&req);
}

int user_thread_spawn(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct clone_request req;

	spawn_request_fill(&req, fn, arg, flags);
	return (int)task_clone(&req);
}

long sys_fork(void)
{
	struct clone_request req = {};

	req.exit_signal_nr = SIGCHLD;
	return task_clone(&req);
}

long sys_vfork(void)
{
	struct clone_request req = {};

	req.flags = CLONE_VFORK_WAIT | CLONE_SHARE_VM;
	req.exit_signal_nr = SIGCHLD;
	return task_clone(&req);
}

long sys_clone(unsigned long clone_flags, unsigned long newsp, user_ptr<int> parent_tidptr,
	       unsigned long tls, user_ptr<int> child_tidptr)
{
	struct clone_request req = {};

	req.flags = (u64)(clone_flags & ~(unsigned long)EXIT_SIGNAL_MASK);
	req.exit_signal_nr = (int)(clone_flags & EXIT_SIGNAL_MASK);
	req.pidfd_addr = parent_tidptr;
	req.parent_tid_addr = parent_tidptr;
	req.child_tid_addr = child_tidptr;
	req.stack_base = newsp;
	req.tls = tls;
	return task_clone(&req);
}

long sys_clone3(user_ptr<struct clone_args> uargs, size_t size)
{
	struct clone_request req;

	int err = clone3_args_read(&req, uargs, size);
	if (err)
		return err;
	err = clone3_args_valid(&req);
	if (err)
		return err;
	return task_clone(&req);
}

long sys_set_tid_address(user_ptr<int> tidptr)
{
	current->tid_clear_address = (void *)tidptr.addr();
	return pid_vnr(current->own_pid);
}

void process_tree_walk(struct task_struct *top, int (*visitor)(struct task_struct *child, void *data),
		       void *data)
{
	// Depth first without recursion: a child's subtree is entered by moving `parent` down,
	// and left by continuing from the parent's next sibling.
	_raw_read_lock(&task_tree_lock);
	struct task_struct *parent = top;
	struct task_struct *child = nullptr;
	for (;;) {
		struct list_head *next = child ? child->sibling_link.next : parent->children.next;
		if (next == &parent->children) {
			if (parent == top)
				break;
			child = parent;
			parent = parent->natural_parent;
			continue;
		}
		child = list_entry(next, struct task_struct, sibling_link);
		int ret = visitor(child, data);
		if (ret < 0)
			break;
		if (ret > 0 && !list_empty(&child->children)) {
			parent = child;
			child = nullptr;
		}
	}
	_raw_read_unlock(&task_tree_lock);
}
