// Kernel threads: requests served by kthreadd, the common body of every such thread (creation
// sleep, default affinity, park loop, exit), park/unpark/stop hand-shakes, binding and
// preferred affinity.
#include <zantor/atomic.h>
#include <zantor/bitops.h>
#include <zantor/bug.h>
#include <zantor/completion.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kasprintf.h>
#include <zantor/kthread.h>
#include <zantor/list.h>
#include <zantor/mutex.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/isolation.h>
#include <zantor/sched/prio.h>
#include <zantor/signal.h>
#include <zantor/slab.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>

#include "sched/sched.h"

struct kthread_create_request {
	char *full_name;
	int (*thread_fn)(void *data);
	void *thread_data;
	int node;
	struct task_struct *result;          // task or error pointer
	struct completion_event *done;       // exchanged to null by whichever side gives up first
	struct list_head list_link;
};

static DEFINE_SPINLOCK(kthread_request_lock);
static LIST_HEAD(kthread_request_list);
struct task_struct *thread_creator_task;

static DEFINE_MUTEX(kthread_affinity_lock);
static LIST_HEAD(kthread_affinity_list);

// A thread's record hangs on its task (kthread_record). The thread holds one reference until it
// exits, and a stopper one while it waits for the result; the last put frees the record.
struct kthread_hash_entry {
	struct kernel_thread_record rec;
	int refs;   // under kthread_hash_lock
};
static DEFINE_RAW_SPINLOCK(kthread_hash_lock);

static struct kernel_thread_record *kthread_rec_lookup(struct task_struct *task, bool get)
{
	unsigned long flags;

	if (!task || !(task->task_flags & TF_KTHREAD))
		return nullptr;
	raw_spin_lock_irqsave(&kthread_hash_lock, flags);
	struct kernel_thread_record *found = task->kthread_record;
	if (found && get)
		container_of(found, struct kthread_hash_entry, rec)->refs++;
	raw_spin_unlock_irqrestore(&kthread_hash_lock, flags);
	return found;
}

struct kernel_thread_record *kthread_rec(struct task_struct *task)
{
	return kthread_rec_lookup(task, false);
}

// Drops a reference; the thread's own drop also unhashes the record.
static void kthread_rec_put(struct kernel_thread_record *rec, bool unhash)
{
	struct kthread_hash_entry *e = container_of(rec, struct kthread_hash_entry, rec);
	unsigned long flags;

	raw_spin_lock_irqsave(&kthread_hash_lock, flags);
	if (unhash)
		rec->task->kthread_record = nullptr;
	bool last = --e->refs == 0;
	raw_spin_unlock_irqrestore(&kthread_hash_lock, flags);
	if (!last)
		return;
	WARN_ON_ONCE(rec->blkcg_css);
	kfree(rec->full_name);
	kfree(e);
}

// The calling thread's record; every caller of these helpers is a thread made by kthreadd.
static struct kernel_thread_record *self_rec(void)
{
	return kthread_rec(current);
}

bool kthread_should_stop(void)
{
	struct kernel_thread_record *rec = self_rec();
	return rec && test_bit(KT_SHOULD_STOP, &rec->kt_flags);
}

bool kthread_should_park(void)
{
	struct kernel_thread_record *rec = self_rec();
	return rec && test_bit(KT_SHOULD_PARK, &rec->kt_flags);
}

bool kthread_stop_or_park_requested(void)
{
	struct kernel_thread_record *rec = self_rec();
	return rec && (READ_ONCE(rec->kt_flags) & ((1UL << KT_SHOULD_STOP) | (1UL << KT_SHOULD_PARK)));
}

// No freezer exists yet: a thread is never frozen.
bool kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

void *kthread_data(struct task_struct *task)
{
	struct kernel_thread_record *rec = kthread_rec(task);
	return rec ? rec->thread_data : nullptr;
}

void *kthread_probe_data(struct task_struct *task)
{
	return kthread_data(task);
}

int (*kthread_func(struct task_struct *task))(void *)
{
	struct kernel_thread_record *rec = kthread_rec(task);
	return rec ? rec->thread_fn : nullptr;
}

void kthread_full_name_get(char *buf, size_t size, struct task_struct *task)
{
	struct kernel_thread_record *rec = kthread_rec(task);
	const char *name = rec && rec->full_name ? rec->full_name : task->comm;

	if (!size)
		return;
	memset(buf, 0, size);
	strscpy(buf, name, size);
}

void kthread_set_per_cpu(struct task_struct *task, int cpu)
{
	struct kernel_thread_record *rec = kthread_rec(task);

	if (!rec)
		return;
	WARN_ON_ONCE(!(task->task_flags & TF_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_bit(KT_PER_CPU, &rec->kt_flags);
		return;
	}
	rec->bound_cpu = cpu;
	set_bit(KT_PER_CPU, &rec->kt_flags);
}

bool kthread_is_per_cpu(struct task_struct *task)
{
	struct kernel_thread_record *rec = kthread_rec(task);
	return rec && test_bit(KT_PER_CPU, &rec->kt_flags);
}

// Writes a task's allowed CPUs under its pi_lock and run-queue lock.
static void kthread_allowed_set(struct task_struct *p, const struct cpumask *mask)
{
	struct affinity_request req = { mask, nullptr, 0 };
	unsigned long flags;
	struct run_queue *rq = task_run_queue_lock_pi(p, &flags);

	p->class_ops->set_cpus_allowed(p, &req);
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

// Waits until p is off its CPU in `state`; false (nothing waited for) when it is in another.
static bool kthread_wait_inactive(struct task_struct *p, unsigned int state)
{
	for (;;) {
		if (READ_ONCE(p->state) != state)
			return false;
		if (!READ_ONCE(p->running_flag) && !task_on_queue(p))
			return true;
		schedule();
	}
}

static void kthread_bind_mask_state(struct task_struct *p, const struct cpumask *mask, unsigned int state)
{
	if (!kthread_wait_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	kthread_allowed_set(p, mask);
	p->task_flags |= TF_NO_SETAFFINITY;
}

void kthread_bind_mask(struct task_struct *p, const struct cpumask *mask)
{
	struct kernel_thread_record *rec = kthread_rec(p);

	kthread_bind_mask_state(p, mask, STATE_UNINTERRUPTIBLE);
	WARN_ON_ONCE(rec && rec->started);
}

void kthread_bind(struct task_struct *p, unsigned int cpu)
{
	kthread_bind_mask(p, cpumask_of(cpu));
}

void kthread_set_nice(struct task_struct *p, int nice)
{
	unsigned long flags;
	struct run_queue *rq = task_run_queue_lock_pi(p, &flags);

	// A queued entity is reweighted in place, which charges its run time first.
	if (task_on_queue(p))
		run_queue_clock_update(rq);
	p->nice_prio = DEFAULT_PRIO + nice;
	if (p->policy == SCHED_NORMAL) {
		p->policy_prio = p->nice_prio;
		p->prio = p->nice_prio;
	}
	task_weight_set(p, true);
	run_queue_unlock(rq);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

// The preferred mask (or the node's CPUs) within the kernel-thread housekeeping CPUs; all of
// those when nothing is left.
static void kthread_fetch_affinity(struct kernel_thread_record *rec, struct cpumask *out)
{
	const struct cpumask *hk = housekeeping_cpumask(HK_TYPE_KERNEL_NOISE);
	const struct cpumask *pref = rec->preferred_affinity ? rec->preferred_affinity : cpu_possible_mask;

	cpumask_and(out, pref, hk);
	cpumask_and(out, out, cpu_online_mask);
	if (cpumask_empty(out))
		cpumask_copy(out, hk);
}

static void kthread_affinity_apply(struct kernel_thread_record *rec)
{
	struct cpumask mask;

	kthread_fetch_affinity(rec, &mask);
	kthread_allowed_set(rec->task, &mask);
}

int kthread_affine_preferred(struct task_struct *p, const struct cpumask *mask)
{
	struct kernel_thread_record *rec = kthread_rec(p);

	if (WARN_ON_ONCE(!rec))
		return -EINVAL;
	if (WARN_ON(rec->started || !kthread_wait_inactive(p, STATE_UNINTERRUPTIBLE)))
		return -EINVAL;
	WARN_ON_ONCE(rec->preferred_affinity);
	if (!rec->preferred_affinity) {
		rec->preferred_affinity = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
		if (!rec->preferred_affinity)
			return -ENOMEM;
	}
	cpumask_copy(rec->preferred_affinity, mask);
	mutex_lock(&kthread_affinity_lock);
	if (list_empty(&rec->affinity_link))
		list_add_tail(&rec->affinity_link, &kthread_affinity_list);
	kthread_affinity_apply(rec);
	mutex_unlock(&kthread_affinity_lock);
	return 0;
}

int kthreads_online_cpu(unsigned int cpu)
{
	struct kernel_thread_record *rec;
	int ret = 0;

	(void)cpu;
	mutex_lock(&kthread_affinity_lock);
	list_for_each_entry(rec, &kthread_affinity_list, affinity_link) {
		if (WARN_ON_ONCE((rec->task->task_flags & TF_NO_SETAFFINITY) ||
				 test_bit(KT_PER_CPU, &rec->kt_flags))) {
			ret = -EINVAL;
			continue;
		}
		kthread_affinity_apply(rec);
	}
	mutex_unlock(&kthread_affinity_lock);
	return ret;
}

static void kthread_affinity_leave(struct kernel_thread_record *rec)
{
	if (!list_empty(&rec->affinity_link)) {
		mutex_lock(&kthread_affinity_lock);
		list_del_init(&rec->affinity_link);
		mutex_unlock(&kthread_affinity_lock);
	}
	kfree(rec->preferred_affinity);
	rec->preferred_affinity = nullptr;
}

// The end of every thread made through kthreadd. A stopper holds its own reference on the
// record, so it can still read `result`.
[[noreturn]] void kthread_exit(long result)
{
	struct kernel_thread_record *rec = self_rec();

	current->task_flags |= TF_EXITING;
	if (rec) {
		rec->result = (int)result;
		kthread_affinity_leave(rec);
		complete_all(&rec->exited);
		kthread_rec_put(rec, true);
	}
	do_exit(result);
}

[[noreturn]] void kthread_complete_and_exit(struct completion_event *comp, long code)
{
	if (comp)
		complete(comp);
	kthread_exit(code);
}

static void __kthread_parkme(struct kernel_thread_record *rec)
{
	for (;;) {
		unsigned long flags;

		raw_spin_lock_irqsave(&current->pi_lock, flags);
		WRITE_ONCE(current->state, STATE_PARKED);
		raw_spin_unlock_irqrestore(&current->pi_lock, flags);
		smp_mb();
		if (!test_bit(KT_SHOULD_PARK, &rec->kt_flags))
			break;
		// Preemption stays off from the completion to the sleep, so the parker never sees
		// `parked` while this thread still runs.
		preempt_disable();
		complete(&rec->parked);
		schedule_from_preempt_off();
		preempt_enable();
	}
	__set_current_state(STATE_RUNNING);
}

void kthread_parkme(void)
{
	struct kernel_thread_record *rec = self_rec();

	if (rec)
		__kthread_parkme(rec);
}

static int kthread_body(void *arg)
{
	struct kthread_create_request *req = (struct kthread_create_request *)arg;
	int (*fn)(void *) = req->thread_fn;
	void *data = req->thread_data;
	struct completion_event *done = xchg(&req->done, (struct completion_event *)nullptr);

	if (!done) {
		// The creator gave up: nobody will read the result.
		kfree(req->full_name);
		kfree(req);
		kthread_exit(-EINTR);
	}

	struct kthread_hash_entry *e = (struct kthread_hash_entry *)kzalloc(sizeof(*e), GFP_KERNEL);
	if (!e) {
		kfree(req->full_name);
		req->result = (struct task_struct *)ERR_PTR(-ENOMEM);
		complete(done);
		kthread_exit(-ENOMEM);
	}
	struct kernel_thread_record *rec = &e->rec;
	rec->node = req->node;
	rec->bound_cpu = -1;
	rec->full_name = req->full_name;
	rec->thread_fn = fn;
	rec->thread_data = data;
	rec->task = current;
	e->refs = 1;
	init_completion(&rec->parked);
	init_completion(&rec->exited);
	INIT_LIST_HEAD(&rec->affinity_link);
	unsigned long flags;
	raw_spin_lock_irqsave(&kthread_hash_lock, flags);
	current->kthread_record = rec;
	raw_spin_unlock_irqrestore(&kthread_hash_lock, flags);

	if (current->policy != SCHED_NORMAL || current->nice_prio != DEFAULT_PRIO)
		kthread_set_nice(current, 0);

	// The creator configures this thread and wakes it; preemption stays off so that it finds
	// the thread asleep.
	__set_current_state(STATE_UNINTERRUPTIBLE);
	req->result = current;
	preempt_disable();
	complete(done);
	schedule_from_preempt_off();
	preempt_enable();

	rec->started = 1;
	if (!(current->task_flags & TF_NO_SETAFFINITY) && !rec->preferred_affinity) {
		if (rec->node == -1) {
			kthread_allowed_set(current, housekeeping_cpumask(HK_TYPE_KERNEL_NOISE));
		} else {
			mutex_lock(&kthread_affinity_lock);
			if (list_empty(&rec->affinity_link))
				list_add_tail(&rec->affinity_link, &kthread_affinity_list);
			kthread_affinity_apply(rec);
			mutex_unlock(&kthread_affinity_lock);
		}
	}

	if (test_bit(KT_SHOULD_STOP, &rec->kt_flags))
		kthread_exit(-EINTR);
	__kthread_parkme(rec);
	kthread_exit(fn(data));
}

static void create_kthread(struct kthread_create_request *req)
{
	struct task_struct *p = task_spawn_ref(kthread_body, req, req->full_name, 0, true);

	if (!IS_ERR(p)) {
		task_ref_put(p);
		return;
	}
	struct completion_event *done = xchg(&req->done, (struct completion_event *)nullptr);
	kfree(req->full_name);
	if (!done) {
		kfree(req);
		return;
	}
	req->result = p;
	complete(done);
}

int kthreadd(void *unused)
{
	(void)unused;
	strscpy(current->comm, "kthreadd", sizeof(current->comm));
	signals_ignore_all(current);
	kthread_allowed_set(current, housekeeping_cpumask(HK_TYPE_KERNEL_NOISE));
	current->task_flags |= TF_NO_FREEZE;

	for (;;) {
		set_current_state(STATE_INTERRUPTIBLE);
		if (list_empty(&kthread_request_list))
			schedule();
		__set_current_state(STATE_RUNNING);

		spin_lock(&kthread_request_lock);
		while (!list_empty(&kthread_request_list)) {
			struct kthread_create_request *req =
				list_first_entry(&kthread_request_list, struct kthread_create_request, list_link);
			list_del_init(&req->list_link);
			spin_unlock(&kthread_request_lock);
			create_kthread(req);
			spin_lock(&kthread_request_lock);
		}
		spin_unlock(&kthread_request_lock);
	}
}

static struct task_struct *kthread_create_core(int (*fn)(void *), void *data, int node,
					       const char *namefmt, va_list args)
{
	DECLARE_COMPLETION(done);
	struct kthread_create_request *req =
		(struct kthread_create_request *)kzalloc(sizeof(*req), GFP_KERNEL);

	if (!req)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	req->full_name = kvasprintf(GFP_KERNEL, namefmt, args);
	if (!req->full_name) {
		kfree(req);
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	req->thread_fn = fn;
	req->thread_data = data;
	req->node = node;
	req->done = &done;

	spin_lock(&kthread_request_lock);
	list_add_tail(&req->list_link, &kthread_request_list);
	spin_unlock(&kthread_request_lock);
	if (WARN_ON_ONCE(!thread_creator_task)) {
		// Nobody serves requests before kthreadd exists: take the request back.
		spin_lock(&kthread_request_lock);
		list_del(&req->list_link);
		spin_unlock(&kthread_request_lock);
		kfree(req->full_name);
		kfree(req);
		return (struct task_struct *)ERR_PTR(-EAGAIN);
	}
	wake_up_process(thread_creator_task);

	if (wait_for_completion_killable(&done)) {
		// Killed: if kthreadd has not taken `done` yet, the request is its to free.
		if (xchg(&req->done, (struct completion_event *)nullptr))
			return (struct task_struct *)ERR_PTR(-EINTR);
		wait_for_completion(&done);
	}
	struct task_struct *task = req->result;
	kfree(req);
	return task;
}

struct task_struct *kthread_create_on_node(int (*fn)(void *), void *data, int node,
					   const char *namefmt, ...)
{
	va_list args;

	va_start(args, namefmt);
	struct task_struct *task = kthread_create_core(fn, data, node, namefmt, args);
	va_end(args);
	return task;
}

struct task_struct *kthread_create_on_cpu(int (*fn)(void *), void *data, unsigned int cpu,
					  const char *namefmt)
{
	struct task_struct *p = kthread_create_on_node(fn, data, 0, namefmt, cpu);

	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	kthread_set_per_cpu(p, (int)cpu);
	return p;
}

int kthread_park(struct task_struct *k)
{
	struct kernel_thread_record *rec = kthread_rec(k);

	if (k->task_flags & TF_EXITING)
		return -ENOSYS;
	if (WARN_ON_ONCE(!rec))
		return -EINVAL;
	if (test_bit(KT_SHOULD_PARK, &rec->kt_flags))
		return -EBUSY;
	reinit_completion(&rec->parked);
	set_bit(KT_SHOULD_PARK, &rec->kt_flags);
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&rec->parked);
		WARN_ON_ONCE(!kthread_wait_inactive(k, STATE_PARKED));
	}
	return 0;
}

void kthread_unpark(struct task_struct *k)
{
	struct kernel_thread_record *rec = kthread_rec(k);

	if (!rec || !test_bit(KT_SHOULD_PARK, &rec->kt_flags))
		return;
	// A per-CPU thread's CPU may have changed while it was parked.
	if (test_bit(KT_PER_CPU, &rec->kt_flags) && kthread_wait_inactive(k, STATE_PARKED))
		kthread_allowed_set(k, cpumask_of(rec->bound_cpu));
	clear_bit(KT_SHOULD_PARK, &rec->kt_flags);
	task_wake_in_state(k, STATE_PARKED);
}

int kthread_stop(struct task_struct *k)
{
	struct kernel_thread_record *rec = kthread_rec_lookup(k, true);

	if (WARN_ON_ONCE(!rec))
		return -EINVAL;
	task_ref_get(k);
	set_bit(KT_SHOULD_STOP, &rec->kt_flags);
	kthread_unpark(k);
	__atomic_fetch_or(&k->thread_flags, (unsigned long)THREAD_NOTIFY_SIGNAL, __ATOMIC_SEQ_CST);
	wake_up_process(k);
	wait_for_completion(&rec->exited);
	int ret = rec->result;
	kthread_rec_put(rec, false);
	task_ref_put(k);
	return ret;
}

int kthread_stop_put(struct task_struct *k)
{
	int ret = kthread_stop(k);

	task_ref_put(k);
	return ret;
}

// Address spaces arrive later; until then a kernel thread has none to borrow.
void kthread_use_mm(struct mm_struct *mm)
{
	WARN_ON_ONCE(!(current->task_flags & TF_KTHREAD));
	WARN_ON_ONCE(current->mm);
	current->mm = mm;
}

void kthread_unuse_mm(struct mm_struct *mm)
{
	WARN_ON_ONCE(current->mm != mm);
	current->mm = nullptr;
}

void kthread_associate_blkcg(void *css)
{
	struct kernel_thread_record *rec = self_rec();

	if (rec)
		rec->blkcg_css = css;
}

void *kthread_blkcg_get(void)
{
	struct kernel_thread_record *rec = self_rec();
	return rec ? rec->blkcg_css : nullptr;
}

// Threads that follow a node or a preferred mask are re-placed when a CPU comes online.
static int __init kthreads_init(void)
{
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "kthreads:online", kthreads_online_cpu, nullptr);

	return ret < 0 ? ret : 0;
}
core_initcall(kthreads_init);
