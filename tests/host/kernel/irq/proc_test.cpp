// Rows of the interrupt statistics listing and the affinity writes over the fake chip.
#include <gtest/gtest.h>

#include <string>

#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>

#include "core_shim.h"
#include "format_shim.h"
#include "internals.h"
#include "irq_fakes.h"
#include "shim.h"

static int arch_rows_prec = -1;
void show_arch_interrupts(struct seq_file *, int prec)
{
	arch_rows_prec = prec;
}

namespace {

irqreturn_t handler_a(int, void *) { return IRQ_HANDLED; }
int dev_a, dev_b;
const irq_chip nameless_chip = { .name = nullptr };
int set_affinity_ok(irq_data *, const cpumask *, bool) { return IRQ_SET_MASK_OK; }
const irq_chip affinity_chip = { .name = "AFF", .irq_set_affinity = set_affinity_ok };

struct Proc : ::testing::Test {
	unsigned int irq = 0;
	unsigned int saved_nr = 0;
	void SetUp() override
	{
		fake_irq_reset();
		saved_nr = irq_get_nr_irqs();
		irq = fake_irq_line(&fake_chip, handle_fasteoi_irq);
		shim_seq_file_reset(4096);
		no_irq_affinity = false;
	}
	void TearDown() override
	{
		fake_irq_drop(irq);
		irq_set_nr_irqs(saved_nr);
	}
};

} // namespace

TEST_F(Proc, HeaderWidthFollowsTheNumberOfLines)
{
	struct {
		unsigned int nr;
		const char *header;
	} rows[] = {
		{ 24, "           CPU0       \n" },
		{ 2304, "            CPU0       \n" },
	};
	for (const auto &r : rows) {
		irq_set_nr_irqs(r.nr);
		shim_seq_file_reset(4096);
		ASSERT_EQ(show_interrupts(nullptr, 0), 0);
		EXPECT_EQ(shim_seq_file_text(), r.header) << r.nr;
		ASSERT_EQ(show_interrupts(nullptr, r.nr), 0);
		EXPECT_EQ(arch_rows_prec, r.nr == 24 ? 3 : 4);
	}
}

TEST_F(Proc, RowShowsCountsChipFlowNameAndHandlers)
{
	irq_set_nr_irqs(24 > irq + 1 ? 24 : irq + 1);
	ASSERT_EQ(request_irq(irq, handler_a, IRQF_SHARED, "first", &dev_a), 0);
	ASSERT_EQ(request_irq(irq, handler_a, IRQF_SHARED, "second", &dev_b), 0);
	irq_descriptor_lookup(irq)->name = "fasteoi";
	(void)generic_handle_irq(irq);
	(void)show_interrupts(nullptr, 0);
	shim_seq_file_reset(4096);

	ASSERT_EQ(show_interrupts(nullptr, irq), 0);
	char expect[128];
	snprintf(expect, sizeof(expect), "%3u:          1     FAKE    -fasteoi   first, second\n", irq);
	EXPECT_EQ(shim_seq_file_text(), expect);
}

TEST_F(Proc, NamelessChipShowsDashAndHandlerlessLinePrintsNothing)
{
	(void)show_interrupts(nullptr, 0);
	shim_seq_file_reset(4096);
	ASSERT_EQ(show_interrupts(nullptr, irq), 0);
	EXPECT_EQ(shim_seq_file_text(), "");

	irq_set_chip_and_handler(irq, &nameless_chip, handle_simple_irq);
	ASSERT_EQ(request_irq(irq, handler_a, 0, "timer", &dev_a), 0);
	ASSERT_EQ(show_interrupts(nullptr, irq), 0);
	EXPECT_NE(shim_seq_file_text().find("        -    "), std::string::npos) << shim_seq_file_text();
}

TEST_F(Proc, AffinityWrites)
{
	irq_set_chip_and_handler(irq, &affinity_chip, handle_simple_irq);
	EXPECT_EQ(irq_affinity_write(irq, "1", 1, false), 1);
	cpumask before = irq_descriptor_lookup(irq)->irq_common_data.affinity;
	// CPU 1 is possible but offline.
	EXPECT_EQ(irq_affinity_write(irq, "2", 1, false), -EINVAL);
	EXPECT_TRUE(cpumask_equal(&before, &irq_descriptor_lookup(irq)->irq_common_data.affinity));
	EXPECT_EQ(irq_affinity_write(irq, "1", 1, true), -EINVAL);  // list form: CPU 1 only
	no_irq_affinity = true;
	EXPECT_EQ(irq_affinity_write(irq, "1", 1, false), -EPERM);
	EXPECT_EQ(irq_default_affinity_write("2", 1), -EINVAL);
}
