// Start-up cases of device interrupts (test image only): "boottest.run=irq" makes the CMOS
// clock raise its periodic interrupt on ISA line 8 and checks that a requested handler sees it
// on the hard-interrupt stack, that sharing rules hold and that the line is freed again;
// "irq-thread" runs a threaded one-shot handler on the same line (and, under "threadirqs", a
// plain handler forced into its thread); "irq-selfipi" sends the boot CPU interrupts through
// its local APIC.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <zantor/errno.h>
#include <zantor/hrtimer.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/irq_work.h>
#include <zantor/irqflags.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include <asm/io_apic.h>
#include <asm/vector.h>
#include <zantor/irq.h>
#include <zantor/seq_file.h>
#include "../../../../kernel/boottest/boottest.h"

// The interrupt view's row writer (kernel/irq/proc.cpp).
int show_interrupts(struct seq_file *p, unsigned int i);

constexpr u16 RTC_INDEX = 0x70;
constexpr u16 RTC_DATA = 0x71;
constexpr u8 RTC_REG_A = 0x0a;
constexpr u8 RTC_REG_B = 0x0b;
constexpr u8 RTC_REG_C = 0x0c;
constexpr u8 RTC_PIE = 0x40;
constexpr u8 RTC_RATE_1024HZ = 0x06;
constexpr unsigned int RTC_IRQ = 8;
constexpr unsigned int WANTED = 8;

static u8 rtc_read(u8 reg)
{
	outb(reg, RTC_INDEX);
	return inb(RTC_DATA);
}

static void rtc_write(u8 reg, u8 value)
{
	outb(reg, RTC_INDEX);
	outb(value, RTC_DATA);
}

struct rtc_probe {
	volatile unsigned int count;
	volatile bool off_irq_stack;
	volatile bool dumped;
};

static bool sp_on_hardirq_stack(unsigned long sp)
{
	unsigned long *base = this_cpu_read(cpu_hardirq_stack);
	return base && sp - (uintptr_t)base < IRQ_STACK_SIZE;
}

static irqreturn_t rtc_test_handler(int irq, void *dev_id)
{
	auto *probe = (struct rtc_probe *)dev_id;
	unsigned long sp;

	(void)irq;
	__asm__ __volatile__("movl %%esp, %0" : "=r"(sp));
	// Reading register C acknowledges the clock: it raises nothing more until then.
	(void)rtc_read(RTC_REG_C);
	if (!sp_on_hardirq_stack(sp))
		probe->off_irq_stack = true;
	if (!probe->dumped) {
		probe->dumped = true;
		dump_stack();
	}
	probe->count = probe->count + 1;
	return IRQ_HANDLED;
}

static irqreturn_t rtc_other_handler(int, void *)
{
	return IRQ_NONE;
}

static void rtc_periodic(bool on)
{
	unsigned long flags;

	local_irq_save(flags);
	rtc_write(RTC_REG_A, (u8)((rtc_read(RTC_REG_A) & 0xf0) | RTC_RATE_1024HZ));
	u8 b = rtc_read(RTC_REG_B);
	rtc_write(RTC_REG_B, on ? (u8)(b | RTC_PIE) : (u8)(b & ~RTC_PIE));
	(void)rtc_read(RTC_REG_C);
	local_irq_restore(flags);
}

// At 1,024 Hz eight interrupts take about 8 ms; the wait gives up after a generous bound.
static bool wait_for_count(struct rtc_probe *probe, unsigned int wanted)
{
	for (unsigned int i = 0; i < 200000 && probe->count < wanted; i++)
		udelay(10);
	return probe->count >= wanted;
}

// Line 8's row of the interrupt view, printed for the boot test to match: 0, or what is wrong.
static const char *rtc_row_check(void)
{
	static char row[256];
	struct seq_file m;
	seq_file_buffer_init(&m, row, sizeof(row) - 1);
	(void)show_interrupts(&m, RTC_IRQ);
	if (seq_has_overflowed(&m))
		return "row overflowed";
	row[m.count] = 0;
	pr_info("irq: row %s", row);
	if (strncmp(row, "  8:", 4) || !strstr(row, "rtc-test"))
		return "row lacks its number or its handler";
	return nullptr;
}

// Through an I/O APIC, pin 8's entry as the hardware holds it: unmasked, edge, and the vector
// and destination the vector domain gave the line.
static const char *rtc_pin_check(void)
{
	struct irq_data *d = irq_get_irq_data(RTC_IRQ);
	if (!d || !d->chip || strcmp(d->chip->name, "IO-APIC"))
		return nullptr;
	int idx = 0;
	while (idx < ioapic_count && ioapic_table[idx].domain != d->domain)
		idx++;
	if (idx == ioapic_count)
		return "line 8 has no I/O APIC";
	struct ioapic_entry e = ioapic_read_entry((unsigned int)idx, (unsigned int)d->hwirq);
	struct vector_cfg *cfg = irqd_cfg(d);
	pr_info("irq: pin %lu entry %08x %08x, cfg vector 0x%x dest 0x%x\n", d->hwirq, e.hi, e.lo, cfg->vector,
		cfg->dest_apicid);
	if (e.lo & (IOAPIC_ENTRY_MASKED | IOAPIC_ENTRY_LEVEL))
		return "pin 8 masked or level";
	if (ioapic_entry_vector(e) != cfg->vector || ioapic_entry_dest(e) != (cfg->dest_apicid & 0xff))
		return "pin 8's vector or destination differs from the line's";
	return nullptr;
}

// Through an I/O APIC, an edge that arrives while the line is lazily disabled is held and
// replayed once by enable_irq (a self-interrupt on the line's vector). On the 8259 the line
// counts as level and the replay is left to the hardware, which sees no new edge: skipped.
static const char *rtc_replay_check(struct rtc_probe *probe)
{
	struct irq_data *d = irq_get_irq_data(RTC_IRQ);
	if (!d || !d->chip || strcmp(d->chip->name, "IO-APIC"))
		return nullptr;
	disable_irq(RTC_IRQ);
	// At 1,024 Hz an interrupt arrives in this time and is held off.
	udelay(5000);
	unsigned int before = probe->count;
	// Register C read: the clock's line drops, so only the replay can run the handler now.
	rtc_periodic(false);
	enable_irq(RTC_IRQ);
	udelay(5000);
	unsigned int after = probe->count;
	rtc_periodic(true);
	pr_info("irq: replay %u -> %u\n", before, after);
	return after == before + 1 ? nullptr : "the held-off interrupt was not replayed exactly once";
}

static void boottest_irq_rtc(const char *name)
{
	static struct rtc_probe probe;
	static int other;

	// In legacy replacement mode the HPET takes the clock's line 8 for its second channel.
	if (is_hpet_enabled()) {
		pr_info("ok - %s # skip: the HPET owns line 8\n", name);
		return;
	}
	probe = {};
	int ret = request_irq(RTC_IRQ, rtc_test_handler, 0, "rtc-test", &probe);
	if (ret) {
		boottest_fail(name, "request_irq(8) = %d", ret);
		return;
	}
	// An unshared line refuses a second handler.
	int second = request_irq(RTC_IRQ, rtc_other_handler, IRQF_SHARED, "rtc-other", &other);

	rtc_periodic(true);
	bool arrived = wait_for_count(&probe, WANTED);
	const char *pin_bad = rtc_pin_check();
	const char *replay_bad = rtc_replay_check(&probe);
	rtc_periodic(false);
	unsigned int total = irq_count_total(RTC_IRQ);
	const char *row_bad = rtc_row_check();
	const char *freed = (const char *)free_irq(RTC_IRQ, &probe);

	if (!arrived)
		boottest_fail(name, "%u interrupts on line 8", probe.count);
	else if (probe.off_irq_stack)
		boottest_fail(name, "handler ran off the hard-interrupt stack");
	else if (second != -EBUSY)
		boottest_fail(name, "second request = %d", second);
	else if (total < WANTED)
		boottest_fail(name, "line count %u", total);
	else if (!freed || strcmp(freed, "rtc-test") != 0)
		boottest_fail(name, "free_irq returned %s", freed ? freed : "nothing");
	else if (pin_bad)
		boottest_fail(name, "%s", pin_bad);
	else if (replay_bad)
		boottest_fail(name, "%s", replay_bad);
	else if (row_bad)
		boottest_fail(name, "%s", row_bad);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(irq_rtc, "irq", boottest_irq_rtc, 0);

struct rtc_thread_probe {
	volatile unsigned int hard;
	volatile unsigned int threaded;
	volatile bool wrong_context;   // a threaded run outside its own thread
	volatile bool unmasked_run;    // a one-shot run with the line unmasked
	struct task_struct *thread;
};

static struct task_struct *rtc_line_thread(void)
{
	struct irq_descriptor *desc = irq_descriptor_lookup(RTC_IRQ);
	return desc && desc->action ? desc->action->thread : nullptr;
}

static irqreturn_t rtc_thread_primary(int, void *dev_id)
{
	auto *probe = (struct rtc_thread_probe *)dev_id;

	(void)rtc_read(RTC_REG_C);
	probe->hard = probe->hard + 1;
	return IRQ_WAKE_THREAD;
}

static irqreturn_t rtc_thread_fn(int, void *dev_id)
{
	auto *probe = (struct rtc_thread_probe *)dev_id;

	if (in_interrupt() || current != probe->thread)
		probe->wrong_context = true;
	// Level flows (the 8259's) keep a one-shot line masked until the thread ends; edge flows
	// never mask it.
	struct irq_data *d = irq_get_irq_data(RTC_IRQ);
	if (irqd_is_level_type(d) && !irqd_irq_masked(d))
		probe->unmasked_run = true;
	probe->threaded = probe->threaded + 1;
	return IRQ_HANDLED;
}

// A plain handler: in hard-interrupt context, or in its own thread under "threadirqs".
static irqreturn_t rtc_plain_handler(int, void *dev_id)
{
	auto *probe = (struct rtc_thread_probe *)dev_id;

	(void)rtc_read(RTC_REG_C);
	bool threaded = !in_hardirq();
	if (threaded != force_irqthreads || (threaded && current != probe->thread))
		probe->wrong_context = true;
	probe->threaded = probe->threaded + 1;
	return IRQ_HANDLED;
}

// The thread sleeps between runs: the case sleeps too so that it can run.
static bool wait_for_threaded(struct rtc_thread_probe *probe, unsigned int wanted)
{
	for (unsigned int i = 0; i < 2000 && probe->threaded < wanted; i++)
		msleep(1);
	return probe->threaded >= wanted;
}

static const char *rtc_thread_run(struct rtc_thread_probe *probe, irq_handler_t handler, irq_handler_t thread_fn,
				  unsigned long flags, const char *devname, const char *thread_name)
{
	static char why[96];

	*probe = {};
	int ret = request_threaded_irq(RTC_IRQ, handler, thread_fn, flags, devname, probe);
	if (ret) {
		snprintf(why, sizeof(why), "request_threaded_irq(%s) = %d", devname, ret);
		return why;
	}
	probe->thread = rtc_line_thread();
	bool named = thread_name ? probe->thread && !strcmp(probe->thread->comm, thread_name) : !probe->thread;
	rtc_periodic(true);
	bool arrived = wait_for_threaded(probe, WANTED);
	rtc_periodic(false);
	const char *freed = (const char *)free_irq(RTC_IRQ, probe);
	struct irq_descriptor *desc = irq_descriptor_lookup(RTC_IRQ);

	if (!named)
		snprintf(why, sizeof(why), "%s: the thread is not \"%s\"", devname, thread_name ? thread_name : "none");
	else if (!arrived)
		snprintf(why, sizeof(why), "%s: %u threaded runs of %u", devname, probe->threaded, probe->hard);
	else if (probe->wrong_context)
		snprintf(why, sizeof(why), "%s: a run in the wrong context", devname);
	else if (probe->unmasked_run)
		snprintf(why, sizeof(why), "%s: a one-shot run with the line unmasked", devname);
	else if (!freed || strcmp(freed, devname))
		snprintf(why, sizeof(why), "%s: free_irq returned %s", devname, freed ? freed : "nothing");
	else if (atomic_read(&desc->threads_active))
		snprintf(why, sizeof(why), "%s: threads still active after free_irq", devname);
	else
		return nullptr;
	return why;
}

static void boottest_irq_thread(const char *name)
{
	static struct rtc_thread_probe probe;

	if (is_hpet_enabled()) {
		pr_info("ok - %s # skip: the HPET owns line 8\n", name);
		return;
	}
	const char *bad = rtc_thread_run(&probe, rtc_thread_primary, rtc_thread_fn, IRQF_ONESHOT, "rtc-thr",
					 "irq/8-rtc-thr");
	if (!bad)
		bad = rtc_thread_run(&probe, rtc_plain_handler, nullptr, 0, "rtc-plain",
				     force_irqthreads ? "irq/8-rtc-plain" : nullptr);
	if (bad)
		boottest_fail(name, "%s", bad);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(irq_thread, "irq-thread", boottest_irq_thread, 0);

static volatile unsigned int selfipi_work_runs;

static void selfipi_work_fn(struct irq_work *)
{
	selfipi_work_runs = selfipi_work_runs + 1;
}

// Waits until the interrupt sent to this CPU was taken (interrupts on).
static void selfipi_send(unsigned int vector)
{
	apic->send_IPI_self(vector);
	for (unsigned int i = 0; i < 1000; i++)
		udelay(1);
}

static void boottest_irq_selfipi(const char *name)
{
	static struct irq_work work = IRQ_WORK_INIT_HARD(selfipi_work_fn);

	if (apic == &apic_noop_driver) {
		pr_info("ok - %s # skip: no local APIC\n", name);
		return;
	}
	// A vector without descriptor is reported and acknowledged: the next one still arrives.
	selfipi_send(0x41);

	unsigned int iwi_before = raw_cpu_ptr(&irq_stat)->apic_irq_work_irqs;
	selfipi_work_runs = 0;
	unsigned long flags;
	// The queue raises the self-interrupt itself; it is taken once interrupts are back on.
	local_irq_save(flags);
	bool queued = irq_work_queue(&work);
	local_irq_restore(flags);
	for (unsigned int i = 0; i < 1000 && !selfipi_work_runs; i++)
		udelay(1);
	unsigned int iwi_after = raw_cpu_ptr(&irq_stat)->apic_irq_work_irqs;

	if (!queued)
		boottest_fail(name, "irq_work_queue refused the item");
	else if (selfipi_work_runs != 1)
		boottest_fail(name, "irq work ran %u times", selfipi_work_runs);
	else if (iwi_after != iwi_before + 1)
		boottest_fail(name, "IWI count %u -> %u", iwi_before, iwi_after);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(irq_selfipi, "irq-selfipi", boottest_irq_selfipi, 0);
