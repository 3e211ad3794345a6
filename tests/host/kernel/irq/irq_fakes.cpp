// Host fakes for the interrupt-layer tests (see irq_fakes.h).
#include "irq_fakes.h"

#include <gtest/gtest.h>

#include <zantor/bitops.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/maple_tree.h>
#include <zantor/radix-tree.h>

#include "../../../../kernel/irq/internals.h"
#include "core_shim.h"
#include "shim.h"


unsigned int fake_bad_irq_acks;
u64 fake_clock_ns;

u64 local_clock(void)
{
	return fake_clock_ns;
}
fake_chip_calls fake_calls;

unsigned int arch_irq_prealloc_count(void) { return 16; }
int arch_irq_early_init(void) { return 0; }
unsigned int arch_irq_dynamic_base(unsigned int from) { return from < 16 ? 16 : from; }
void ack_bad_irq(unsigned int irq)
{
	(void)irq;
	fake_bad_irq_acks++;
}

static unsigned int fk_startup(irq_data *d) { (void)d; fake_calls.startup++; return 0; }
static void fk_shutdown(irq_data *d) { (void)d; fake_calls.shutdown++; }
static void fk_mask(irq_data *d) { (void)d; fake_calls.mask++; }
static void fk_unmask(irq_data *d) { (void)d; fake_calls.unmask++; }
static void fk_ack(irq_data *d) { (void)d; fake_calls.ack++; }
static void fk_eoi(irq_data *d) { (void)d; fake_calls.eoi++; }
static int fk_set_type(irq_data *d, unsigned int type)
{
	(void)d;
	fake_calls.set_type++;
	fake_calls.last_type = type;
	return fake_calls.set_type_result;
}
static int fk_retrigger(irq_data *d) { (void)d; fake_calls.retrigger++; return fake_calls.retrigger_result; }
static int fk_request_res(irq_data *d) { (void)d; fake_calls.request_res++; return 0; }
static void fk_release_res(irq_data *d) { (void)d; fake_calls.release_res++; }

#define FAKE_CHIP(flags_)                                                                          \
	{ .name = "FAKE", .irq_startup = fk_startup, .irq_shutdown = fk_shutdown, .irq_ack = fk_ack,   \
	  .irq_mask = fk_mask, .irq_unmask = fk_unmask, .irq_eoi = fk_eoi, .irq_retrigger = fk_retrigger, \
	  .irq_set_type = fk_set_type, .irq_request_resources = fk_request_res,                         \
	  .irq_release_resources = fk_release_res, .flags = (flags_) }

const irq_chip fake_chip = FAKE_CHIP(0);
const irq_chip fake_chip_eoi_if_handled = FAKE_CHIP(IRQCHIP_EOI_IF_HANDLED);
const irq_chip fake_chip_oneshot_safe = FAKE_CHIP(IRQCHIP_ONESHOT_SAFE);

void fake_irq_reset()
{
	shim_reset();
	shim_reset_cpus();
	shim_set_cpu_masks(0x3, 0x3, 0x1, 2);
	local_irq_disable();
	fake_calls = fake_chip_calls{};
	fake_threads = fake_thread_layer{};
	fake_bad_irq_acks = 0;
	jiffies = 1000;
	static bool cache_ready;
	if (!cache_ready) {
		maple_tree_cache_init();
		radix_tree_cache_init();
		cache_ready = true;
	}
	if (cpumask_empty(&irq_default_affinity))
		cpumask_setall(&irq_default_affinity);
}

unsigned int fake_irq_line(const irq_chip *chip, irq_flow_handler_t flow)
{
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	EXPECT_GE(irq, 16);
	irq_set_chip_and_handler(irq, chip, flow);
	return (unsigned int)irq;
}

void fake_irq_drop(unsigned int irq)
{
	irq_descriptor *desc = irq_descriptor_lookup(irq);
	while (desc && desc->action)
		free_irq(irq, desc->action->dev_id);
	irq_free_descs(irq, 1);
}

unsigned int log_count(const std::string &needle)
{
	const std::string &text = shim_printk_text();
	unsigned int n = 0;
	for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
		n++;
	return n;
}

// The handler-thread layer: threads are records in a table; a wait for the line's threads runs
// the pending passes of every live thread in the caller, as the threads would.
fake_thread_layer fake_threads;
// Stand-ins for the threads' task records: only their addresses are used.
alignas(64) static unsigned char fake_tasks[16][64];
static irq_handler_action *fake_task_actions[16];

int irq_thread_create(irq_handler_action *action, unsigned int irq, bool secondary)
{
	if (fake_threads.create_result)
		return fake_threads.create_result;
	for (unsigned int i = 0; i < 16; i++) {
		if (fake_task_actions[i])
			continue;
		fake_task_actions[i] = action;
		action->thread = (task_struct *)fake_tasks[i];
		set_bit(IRQTF_AFFINITY, &action->thread_flags);
		fake_threads.names.push_back("irq/" + std::to_string(irq) + (secondary ? "-s-" : "-") + action->name);
		return 0;
	}
	ADD_FAILURE() << "out of fake threads";
	return -ENOMEM;
}

void irq_thread_start(irq_descriptor *desc, irq_handler_action *action)
{
	(void)desc;
	set_bit(IRQTF_READY, &action->thread_flags);
	fake_threads.started++;
}

void irq_thread_stop(irq_handler_action *action)
{
	if (!action->thread)
		return;
	for (unsigned int i = 0; i < 16; i++)
		if (fake_task_actions[i] == action)
			fake_task_actions[i] = nullptr;
	action->thread = nullptr;
	fake_threads.stopped++;
}

void irq_thread_kick(task_struct *thread)
{
	(void)thread;
	fake_threads.kicks++;
}

void irq_threads_waitq_init(irq_descriptor *desc)
{
	(void)desc;
}

void irq_threads_wait(irq_descriptor *desc)
{
	fake_threads.waits++;
	for (unsigned int pass = 0; pass < 4 && atomic_read(&desc->threads_active); pass++)
		for (unsigned int i = 0; i < 16; i++)
			if (fake_task_actions[i] && irq_descriptor_lookup(fake_task_actions[i]->irq) == desc)
				irq_thread_run_once(desc, fake_task_actions[i]);
	EXPECT_EQ(atomic_read(&desc->threads_active), 0) << "threads that never finish";
}

void irq_threads_wake(irq_descriptor *desc)
{
	(void)desc;
	fake_threads.wakes++;
}
