// The number of the running CPU and cross-CPU function calls: a function run on another CPU
// (or several) from its function-call interrupt, with or without waiting for it.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr unsigned int NR_CPUS = 8;

// Out of line for now: 0 until the secondary CPUs come up (host tests: a per-thread number).
unsigned int raw_smp_processor_id(void);

#define smp_processor_id() raw_smp_processor_id()

struct cpumask;

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

// A call record on a CPU's queue. The link and flags words also head irq_work items and the
// scheduler's remote wake-up links, which ride the same queue.
struct csd_record {
	struct csd_record *next;
	u32 flags;              // CSD_LOCKED and the kind; released by storing 0 (release order)
	smp_call_func_t func;
	void *info;
};
static_assert(sizeof(struct csd_record) == 16);
static_assert(__builtin_offsetof(struct csd_record, flags) == 4);

constexpr u32 CSD_LOCKED = 0x01;
constexpr u32 CSD_KIND_MASK = 0xf0;
constexpr u32 CSD_KIND_ASYNC = 0x00;
constexpr u32 CSD_KIND_SYNC = 0x10;
constexpr u32 CSD_KIND_IRQ_WORK = 0x20;
constexpr u32 CSD_KIND_WAKEUP = 0x30;

// Flags of a many-CPU call.
constexpr unsigned int CALL_WAIT = 1;
constexpr unsigned int CALL_LOCAL_TOO = 2;

extern unsigned int setup_max_cpus;

[[nodiscard]] int smp_call_function_single(int cpu, smp_call_func_t func, void *info, bool wait);
[[nodiscard]] int smp_call_function_single_async(int cpu, struct csd_record *csd);
[[nodiscard]] int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info,
					bool wait);
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, bool wait);
void on_each_cpu_cond_mask(smp_cond_func_t cond, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask);
void on_each_cpu(smp_call_func_t func, void *info, bool wait);
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);
// Runs func(par) in process context on cpu and returns its result; may sleep.
[[nodiscard]] int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);

// The queue's entry points for the idle loop, the interrupt entry, irq work and wake-ups.
void csd_queue_flush(void);
void call_function_ipi_handler(void);
void csd_enqueue_and_kick(int cpu, struct csd_record *node);
void csd_queue_drain(bool warn_offline);

// Hot-plug steps "smpcfd:prepare" and "smpcfd:dying".
int cfd_prepare_cpu(unsigned int cpu);
int cfd_dead_cpu(unsigned int cpu);
int cfd_dying_cpu(unsigned int cpu);

// Start-up.
void nr_cpu_ids_setup(void);
void csd_queues_setup(void);
void smp_bringup_secondaries(void);
