// The least of task creation that tasks need now: the "task_struct" cache, 8 KiB kernel stacks
// from the page allocator, the reference rules of the record, and kthread_spawn /
// user_thread_spawn over a minimal creation core (no PID, credentials or signals yet).
#include <zantor/bug.h>
#include <zantor/panic.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/kmem_cache.h>
#include <zantor/pid.h>
#include <zantor/rcupdate.h>
#include <zantor/rcutree.h>
#include <zantor/sched.h>
#include <zantor/string.h>

#include "../init/start_calls.h"
#include "sched/sched.h"

static kmem_cache *task_struct_cachep;
// Live tasks (the boot task included); creation refuses past the limit.
static int task_count = 1;
static int threads_max = 4096;
unsigned long forks_total;

constexpr unsigned int TASK_STACK_ORDER = 1;

void thread_copy_kernel(struct task_struct *p, int (*fn)(void *), void *arg);
// The record with the architecture's per-task state appended (the FPU record on x86).
unsigned int arch_task_struct_size(void);

void fork_init(void)
{
	task_struct_cachep = kmem_cache_create("task_struct", arch_task_struct_size(), 64,
					       SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT, nullptr);
	if (!task_struct_cachep)
		panic("fork_init: no task_struct cache");
}

static void task_record_free_rcu(struct rcu_head *head)
{
	struct task_struct *p = container_of(head, struct task_struct, rcu_link);

	kmem_cache_free(task_struct_cachep, p);
	__atomic_fetch_sub(&task_count, 1, __ATOMIC_RELAXED);
}

// The last holder's put frees the record after a grace period.
void task_ref_put(struct task_struct *p)
{
	if (!refcount_dec_and_test(&p->ref_count))
		return;
	WARN_ON_ONCE(p == current);
	WARN_ON_ONCE(refcount_read(&p->stack_ref_count));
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
static struct task_struct *task_record_dup(struct task_struct *orig)
{
	struct task_struct *p = (struct task_struct *)kmem_cache_alloc(task_struct_cachep, GFP_KERNEL);
	if (!p)
		return nullptr;
	unsigned long stack = __get_free_pages(GFP_KERNEL, TASK_STACK_ORDER);
	if (!stack) {
		kmem_cache_free(task_struct_cachep, p);
		return nullptr;
	}
	memcpy(p, orig, sizeof(*p));
	p->kernel_stack = (void *)stack;
	*(unsigned long *)stack = STACK_END_MAGIC;
	refcount_set(&p->ref_count, 1);
	refcount_set(&p->rcu_ref_count, 2);
	refcount_set(&p->stack_ref_count, 1);
	p->wake_node.next = nullptr;
	raw_spin_lock_init(&p->pi_lock);
	p->thread_flags = 0;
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
	p->mm = nullptr;
	p->loaded_mm = nullptr;
	p->tid_store_address = nullptr;
	p->pending_works = nullptr;
	p->task_flags &= ~(TF_IDLE | TF_WQ_WORKER | TF_SUPERPRIV | TF_NO_SETAFFINITY | 0x20000000u);
	p->task_flags |= TF_FORKED_NO_EXEC;
	return p;
}

static void task_record_free(struct task_struct *p)
{
	free_pages((unsigned long)p->kernel_stack, TASK_STACK_ORDER);
	kmem_cache_free(task_struct_cachep, p);
}

struct task_struct *task_spawn_ref(int (*fn)(void *), void *arg, const char *name,
				   unsigned long flags, bool kthread)
{
	if (!task_struct_cachep)
		return (struct task_struct *)ERR_PTR(-EAGAIN);
	if (__atomic_load_n(&task_count, __ATOMIC_RELAXED) >= threads_max)
		return (struct task_struct *)ERR_PTR(-EAGAIN);

	struct task_struct *p = task_record_dup(current);
	if (!p)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	rcu_task_init(p);
	if (kthread)
		p->task_flags |= TF_KTHREAD;
	else
		p->task_flags &= ~TF_KTHREAD;
	if (name)
		strscpy(p->comm, name, sizeof(p->comm));

	int err = task_pid_assign(p);
	if (err) {
		task_record_free(p);
		return (struct task_struct *)ERR_PTR(err);
	}
	err = sched_task_fork_prepare(flags, p);
	if (err) {
		task_pid_release(p);
		task_record_free(p);
		return (struct task_struct *)ERR_PTR(err);
	}
	thread_copy_kernel(p, fn, arg);
	(void)sched_task_fork_attach(p);
	__atomic_fetch_add(&task_count, 1, __ATOMIC_RELAXED);
	forks_total++;
	// The caller's reference: taken before the task can run and end.
	task_ref_get(p);
	task_first_wake(p);
	return p;
}

int kthread_spawn(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	struct task_struct *p = task_spawn_ref(fn, arg, name, flags, true);

	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	int pid = p->pid;
	task_ref_put(p);
	return pid;
}

int user_thread_spawn(int (*fn)(void *), void *arg, unsigned long flags)
{
	struct task_struct *p = task_spawn_ref(fn, arg, nullptr, flags, false);

	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	int pid = p->pid;
	task_ref_put(p);
	return pid;
}
