// Per-CPU kernel threads: a family of threads, one bound to each CPU, created when the CPU is
// prepared, unparked when it comes online and parked when it goes down; and the idle tasks.
#pragma once

#include <zantor/list.h>

struct task_struct;

// One per family (static in practice).
struct percpu_thread_spec {
	// Per CPU: the CPU's thread, null while none; CPU n's slot lies n * slot_stride bytes
	// after slot_base.
	struct task_struct **slot_base;
	unsigned int slot_stride;
	struct list_head node;            // on smpboot_family_list
	int (*should_run)(unsigned int cpu);
	void (*run)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool self_parking;
	const char *name_format;          // one unsigned CPU number, e.g. "cpuhp/%u"
};

static inline struct task_struct **smpboot_slot(const struct percpu_thread_spec *family, unsigned int cpu)
{
	return (struct task_struct **)((char *)family->slot_base + cpu * family->slot_stride);
}

[[nodiscard]] int smpboot_register_percpu_thread(struct percpu_thread_spec *family);
void smpboot_unregister_percpu_thread(struct percpu_thread_spec *family);

// Hot-plug steps "threads:prepare" and "smpboot/threads:online".
int smpboot_prepare_cpu(unsigned int cpu);
int smpboot_unpark_cpu(unsigned int cpu);
int smpboot_park_cpu(unsigned int cpu);

// Idle tasks: the boot CPU's is the boot task; the others come from fork_idle.
struct task_struct *idle_task_of(unsigned int cpu);
void idle_task_set_boot(void);
void idle_tasks_create(void);
