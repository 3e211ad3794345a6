// Start-up test cases of the log's neighbours: self-interrupt work drained by irq_work_run, and
// a log record read back from the ring with its level, text and caller.
#include <zantor/irq_work.h>
#include <zantor/irqflags.h>
#include <zantor/printk.h>
#include <zantor/printk_ringbuffer.h>
#include <zantor/sched.h>
#include <zantor/string.h>

#include "boottest.h"

static char irq_work_order[8];
static unsigned int irq_work_runs;

static void irq_work_record(struct irq_work *work);
static struct irq_work irq_work_items[3] = {
	IRQ_WORK_INIT(irq_work_record), IRQ_WORK_INIT(irq_work_record), IRQ_WORK_INIT(irq_work_record),
};

static void irq_work_record(struct irq_work *work)
{
	if (irq_work_runs < sizeof(irq_work_order) - 1)
		irq_work_order[irq_work_runs] = (char)('a' + (work - irq_work_items));
	irq_work_runs++;
}

static void boottest_irq_work(const char *name)
{
	unsigned long flags;

	// Interrupts off: with a self-interrupt the first item would otherwise run at once.
	local_irq_save(flags);
	bool first = irq_work_queue(&irq_work_items[0]);
	bool again = irq_work_queue(&irq_work_items[0]);
	(void)irq_work_queue(&irq_work_items[1]);
	(void)irq_work_queue(&irq_work_items[2]);
	irq_work_run();
	local_irq_restore(flags);

	if (!first || again)
		boottest_fail(name, "queueing twice gave %d then %d", first, again);
	else if (strcmp(irq_work_order, "cba") != 0)
		boottest_fail(name, "items ran as \"%s\" (%u runs)", irq_work_order, irq_work_runs);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(irq_work, "irq-work", boottest_irq_work, 0);

static void boottest_log_readback(const char *name)
{
	static const char marker[] = "boottest: log read-back marker";
	struct printk_info info;
	struct prb_record_buffers r;
	static char text[256];
	u64 seq, from = prb_end_seq(prb);
	bool found = false;

	pr_info("%s\n", marker);
	prb_record_buffers_init(&r, &info, text, sizeof(text));
	prb_for_each_record(from, prb, seq, &r) {
		if (info.text_len == sizeof(marker) - 1 && memcmp(text, marker, sizeof(marker) - 1) == 0) {
			found = true;
			break;
		}
	}
	if (!found)
		boottest_fail(name, "the record is not in the ring");
	else if (info.level != 6 || info.caller_id != (u32)task_pid_nr(current))
		boottest_fail(name, "level %u, caller id 0x%x", (unsigned int)info.level, info.caller_id);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(log_readback, "log-readback", boottest_log_readback, 0);
