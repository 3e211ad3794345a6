// Cross-CPU function calls: call records on each CPU's lock-free queue, drained by the
// function-call interrupt; every call form, the hot-plug steps of the per-CPU call records,
// the CPU-count boot options and the start-up step that brings the secondary CPUs up.
#include <asm/apic.h>
#include <asm/processor.h>
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/cpu.h>
#include <zantor/completion.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/irq_work.h>
#include <zantor/irqflags.h>
#include <zantor/kstrtox.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/smpboot.h>
#include <zantor/softirq.h>
#include <zantor/workqueue.h>

#include "smp_internal.h"

unsigned int setup_max_cpus = NR_CPUS;

// Per-CPU queue heads: pushed by any CPU, taken whole by the owner.
static struct csd_record *csd_queues[NR_CPUS];
// Each CPU's record for its own non-waiting single calls.
static struct csd_record csd_single[NR_CPUS];

// Per CPU, for the many-CPU calls it makes (used with preemption disabled).
struct cfd_state {
	struct csd_record *records;   // one per CPU, 16-byte aligned
	struct cpumask mask;
	struct cpumask ipi_mask;
};
static struct cfd_state cfd_states[NR_CPUS];

// Trace events of the call queue (no tracer yet: formats kept for when one exists).
[[maybe_unused]] static constexpr const char csd_queue_cpu_format[] = "cpu=%u callsite=%pS func=%ps csd=%p";
[[maybe_unused]] static constexpr const char csd_function_format[] = "func=%ps, csd=%p";
static inline void trace_csd_queue_cpu(unsigned int, const void *, smp_call_func_t, struct csd_record *) {}
static inline void trace_csd_function_entry(smp_call_func_t, struct csd_record *) {}
static inline void trace_csd_function_exit(smp_call_func_t, struct csd_record *) {}

static inline bool in_task_context(void)
{
	return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET));
}

static inline u32 csd_flags(const struct csd_record *csd)
{
	return __atomic_load_n(&csd->flags, __ATOMIC_ACQUIRE);
}

static void csd_lock_wait(const struct csd_record *csd)
{
	while (csd_flags(csd) & CSD_LOCKED)
		cpu_relax();
}

static void csd_unlock(struct csd_record *csd)
{
	WARN_ON(!(csd_flags(csd) & CSD_LOCKED));
	__atomic_store_n(&csd->flags, 0, __ATOMIC_RELEASE);
}

static void csd_run(smp_call_func_t func, void *info, struct csd_record *csd)
{
	trace_csd_function_entry(func, csd);
	func(info);
	trace_csd_function_exit(func, csd);
}

// Pushes at the head; returns whether the queue was empty before.
static bool csd_queue_push(int cpu, struct csd_record *node)
{
	struct csd_record *first = __atomic_load_n(&csd_queues[cpu], __ATOMIC_RELAXED);

	do {
		node->next = first;
	} while (!__atomic_compare_exchange_n(&csd_queues[cpu], &first, node, true, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	return first == nullptr;
}

void csd_enqueue_and_kick(int cpu, struct csd_record *node)
{
	trace_csd_queue_cpu((unsigned int)cpu, __builtin_return_address(0), node->func, node);
	if (!csd_queue_push(cpu, node))
		return;  // an interrupt is already on its way
	if (idle_ipi_needed(cpu))
		native_send_call_func_single_ipi((unsigned int)cpu);
}

static int csd_exec_single(int cpu, struct csd_record *csd)
{
	if ((unsigned int)cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		unsigned long flags;

		csd_unlock(csd);
		local_irq_save(flags);
		csd_run(func, info, nullptr);
		local_irq_restore(flags);
		return 0;
	}
	if ((unsigned int)cpu >= nr_cpu_ids || !cpu_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}
	csd_enqueue_and_kick(cpu, csd);
	return 0;
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, bool wait)
{
	struct csd_record stack_csd = { nullptr, CSD_LOCKED | CSD_KIND_SYNC, func, info };
	struct csd_record *csd = &stack_csd;
	int ret;

	preempt_disable();
	unsigned int this_cpu = smp_processor_id();
	WARN_ON_ONCE(cpu_online(this_cpu) && irqs_disabled() && !oops_in_progress);
	WARN_ON_ONCE(!in_task_context());

	if (!wait) {
		csd = &csd_single[this_cpu];
		csd_lock_wait(csd);
		csd->func = func;
		csd->info = info;
		__atomic_store_n(&csd->flags, CSD_LOCKED | CSD_KIND_ASYNC, __ATOMIC_SEQ_CST);
	}
	ret = csd_exec_single(cpu, csd);
	if (wait)
		csd_lock_wait(csd);
	preempt_enable();
	return ret;
}

int smp_call_function_single_async(int cpu, struct csd_record *csd)
{
	int ret;

	preempt_disable();
	if (csd_flags(csd) & CSD_LOCKED) {
		ret = -EBUSY;
	} else {
		__atomic_store_n(&csd->flags, CSD_LOCKED, __ATOMIC_SEQ_CST);
		ret = csd_exec_single(cpu, csd);
	}
	preempt_enable();
	return ret;
}

int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	preempt_enable();
	// No online CPU in the mask: cpu is NR_CPUS, refused as out of range.
	return smp_call_function_single((int)cpu, func, info, wait);
}

static void smp_call_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
			       unsigned int flags, smp_cond_func_t cond)
{
	unsigned int this_cpu = smp_processor_id();
	bool wait = flags & CALL_WAIT;
	unsigned int cpu, nr_queued = 0, nr_ipi = 0, last_ipi = 0;

	WARN_ON_ONCE(!in_task_context());

	bool run_remote = false;
	for_each_cpu_and(cpu, mask, cpu_online_mask) {
		if (cpu != this_cpu && cpu < nr_cpu_ids) {
			run_remote = true;
			break;
		}
	}
	bool run_local = (flags & CALL_LOCAL_TOO) && cpumask_test_cpu(this_cpu, mask);

	struct cfd_state *cfd = &cfd_states[this_cpu];
	if (run_remote && cfd->records) {
		cpumask_and(&cfd->mask, mask, cpu_online_mask);
		__cpumask_clear_cpu(this_cpu, &cfd->mask);
		cpumask_clear(&cfd->ipi_mask);
		for_each_cpu(cpu, &cfd->mask) {
			if (cond && !cond((int)cpu, info)) {
				__cpumask_clear_cpu(cpu, &cfd->mask);
				continue;
			}
			struct csd_record *csd = &cfd->records[cpu];
			csd_lock_wait(csd);
			csd->func = func;
			csd->info = info;
			__atomic_store_n(&csd->flags, CSD_LOCKED | (wait ? CSD_KIND_SYNC : CSD_KIND_ASYNC),
					 __ATOMIC_SEQ_CST);
			trace_csd_queue_cpu(cpu, __builtin_return_address(0), func, csd);
			nr_queued++;
			if (csd_queue_push((int)cpu, csd)) {
				__cpumask_set_cpu(cpu, &cfd->ipi_mask);
				nr_ipi++;
				last_ipi = cpu;
			}
		}
		if (nr_ipi == 1) {
			if (idle_ipi_needed((int)last_ipi))
				native_send_call_func_single_ipi(last_ipi);
		} else if (nr_ipi > 1) {
			native_send_call_func_ipi(&cfd->ipi_mask);
		}
	}

	if (run_local && (!cond || cond((int)this_cpu, info))) {
		unsigned long irqflags;

		local_irq_save(irqflags);
		csd_run(func, info, nullptr);
		local_irq_restore(irqflags);
	}

	if (run_remote && wait && nr_queued) {
		for_each_cpu(cpu, &cfd->mask)
			csd_lock_wait(&cfd->records[cpu]);
	}
}

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_many_cond(mask, func, info, wait ? CALL_WAIT : 0, nullptr);
}

void smp_call_function(smp_call_func_t func, void *info, bool wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

void on_each_cpu_cond_mask(smp_cond_func_t cond, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask)
{
	unsigned int flags = CALL_LOCAL_TOO | (wait ? CALL_WAIT : 0);

	preempt_disable();
	smp_call_many_cond(mask, func, info, flags, cond);
	preempt_enable();
}

void on_each_cpu(smp_call_func_t func, void *info, bool wait)
{
	on_each_cpu_cond_mask(nullptr, func, info, wait, cpu_online_mask);
}

static void smp_call_nothing(void *)
{
}

void kick_all_cpus_sync(void)
{
	smp_mb();
	smp_call_function(smp_call_nothing, nullptr, true);
}

void wake_up_all_idle_cpus(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		preempt_disable();
		if (cpu != smp_processor_id() && cpu_online(cpu))
			cpu_wake_if_idle((int)cpu);
		preempt_enable();
	}
}

// A function run in process context on a CPU through the system workqueue.
struct call_on_cpu_request {
	struct work_item work;
	struct completion_event done;
	int (*func)(void *);
	void *par;
	int ret;
	int pin_cpu;    // the physical CPU to pin the virtual one to, or -1
};

static void call_on_cpu_work_fn(struct work_item *work)
{
	struct call_on_cpu_request *req = container_of(work, struct call_on_cpu_request, work);

	// No hypervisor interface pins virtual CPUs yet: pin_cpu is recorded, nothing more.
	req->ret = req->func(req->par);
	complete(&req->done);
}

int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	struct call_on_cpu_request req = {};

	req.func = func;
	req.par = par;
	req.pin_cpu = phys ? (int)cpu : -1;
	INIT_WORK(&req.work, call_on_cpu_work_fn);
	init_completion(&req.done);
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;
	(void)queue_work_on((int)cpu, system_wq, &req.work);
	wait_for_completion(&req.done);
	return req.ret;
}

static void csd_offline_report(struct csd_record *list)
{
	pr_warn("IPI on offline CPU %d\n", (int)smp_processor_id());
	for (struct csd_record *csd = list; csd; csd = csd->next) {
		u32 kind = csd_flags(csd) & CSD_KIND_MASK;
		if (kind == CSD_KIND_ASYNC || kind == CSD_KIND_SYNC || kind == CSD_KIND_IRQ_WORK)
			pr_warn("smp: IPI callback %pS sent to offline CPU\n", (void *)csd->func);
		else if (kind == CSD_KIND_WAKEUP)
			pr_warn("smp: IPI task-wakeup sent to offline CPU\n");
		else
			pr_warn("smp: IPI callback, unknown type %d, sent to offline CPU\n", (int)kind);
	}
}

void csd_queue_drain(bool warn_offline)
{
	static bool offline_warned;
	unsigned int cpu = smp_processor_id();

	// Taken whole and turned around: records run in the order they were queued.
	struct csd_record *taken = __atomic_exchange_n(&csd_queues[cpu], nullptr, __ATOMIC_ACQUIRE);
	struct csd_record *list = nullptr;
	while (taken) {
		struct csd_record *next = taken->next;
		taken->next = list;
		list = taken;
		taken = next;
	}

	if (warn_offline && !cpu_online(cpu) && list && !offline_warned) {
		offline_warned = true;
		csd_offline_report(list);
	}

	// Waiters first: they are released only after their function has returned.
	struct csd_record **link = &list;
	while (*link) {
		struct csd_record *csd = *link;
		if ((csd_flags(csd) & CSD_KIND_MASK) != CSD_KIND_SYNC) {
			link = &csd->next;
			continue;
		}
		*link = csd->next;
		csd_run(csd->func, csd->info, csd);
		csd_unlock(csd);
	}

	// Then everything but wake-ups: an async record is released before its function runs, so
	// its sender may reuse it at once.
	link = &list;
	while (*link) {
		struct csd_record *csd = *link;
		u32 kind = csd_flags(csd) & CSD_KIND_MASK;
		if (kind == CSD_KIND_WAKEUP) {
			link = &csd->next;
			continue;
		}
		*link = csd->next;
		if (kind == CSD_KIND_IRQ_WORK) {
			irq_work_run_item((struct irq_work *)csd);
		} else {
			smp_call_func_t func = csd->func;
			void *info = csd->info;
			csd_unlock(csd);
			csd_run(func, info, csd);
		}
	}

	if (list) {
		trace_csd_function_entry((smp_call_func_t)remote_wakeups_run, nullptr);
		remote_wakeups_run(list);
		trace_csd_function_exit((smp_call_func_t)remote_wakeups_run, nullptr);
	}
}

void call_function_ipi_handler(void)
{
	csd_queue_drain(true);
}

void csd_queue_flush(void)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;

	if (!__atomic_load_n(&csd_queues[cpu], __ATOMIC_RELAXED))
		return;
	local_irq_save(flags);
	csd_queue_drain(true);
	if (softirq_pending_mask())
		softirq_do_pending();
	local_irq_restore(flags);
}

static int cfd_records_alloc(unsigned int cpu, gfp_t gfp)
{
	struct cfd_state *cfd = &cfd_states[cpu];

	cpumask_clear(&cfd->mask);
	cpumask_clear(&cfd->ipi_mask);
	if (cfd->records)
		return 0;
	// kmalloc's size classes align a 128-byte block to at least 16 bytes.
	cfd->records = (struct csd_record *)kzalloc(sizeof(struct csd_record) * NR_CPUS, gfp);
	if (!cfd->records)
		return -ENOMEM;
	return 0;
}

int cfd_prepare_cpu(unsigned int cpu)
{
	return cfd_records_alloc(cpu, GFP_KERNEL);
}

int cfd_dead_cpu(unsigned int cpu)
{
	kfree(cfd_states[cpu].records);
	cfd_states[cpu].records = nullptr;
	return 0;
}

int cfd_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	// Nothing queued before the CPU went offline is lost.
	csd_queue_drain(false);
	irq_work_run();
	return 0;
}

void nr_cpu_ids_setup(void)
{
	nr_cpu_ids = cpumask_last(cpu_possible_mask) + 1;
}

void csd_queues_setup(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		csd_queues[cpu] = nullptr;
	// Interrupts are still off at this step of start-up: the allocation must not sleep.
	if (cfd_records_alloc(smp_processor_id(), GFP_NOWAIT))
		pr_err("smp: no call records for the boot CPU\n");
}

void smp_bringup_secondaries(void)
{
	idle_tasks_create();
	cpuhp_thread_setup();
	pr_info("smp: Bringing up secondary CPUs ...\n");
	cpuhp_bringup_present(setup_max_cpus);
	unsigned int online = num_online_cpus();
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", 1, "", (int)online, online == 1 ? "" : "s");
	platform_smp_cpus_done(setup_max_cpus);
}

static int __init nr_cpus_option(char *str)
{
	int n;

	if (str && !kstrtoint(str, 0, &n) && n > 0 && (unsigned int)n < nr_cpu_ids)
		nr_cpu_ids = (unsigned int)n;
	return 0;
}
early_param("nr_cpus", nr_cpus_option);

static int __init nosmp_option(char *)
{
	setup_max_cpus = 0;
	smp_support_disable();
	return 0;
}
early_param("nosmp", nosmp_option);

static int __init maxcpus_option(char *str)
{
	unsigned int n;

	if (str && !kstrtouint(str, 0, &n))
		setup_max_cpus = n;
	if (setup_max_cpus == 0)
		smp_support_disable();
	return 0;
}
early_param("maxcpus", maxcpus_option);
