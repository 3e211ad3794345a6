// Vector assignment over the real vector matrix and a fake APIC page: moves, the clean-up that
// waits for a pending old vector, legacy and reserved set-up, and the CPU-unplug check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <asm/vector.h>
#include <zantor/bitops.h>
#include <zantor/errno.h>
#include <zantor/irq.h>
#include <zantor/irq_matrix.h>
#include <zantor/irqdesc.h>
#include <zantor/jiffies.h>
#include <zantor/timer.h>

#include "core_shim.h"
#include "shim.h"

// The neighbours that live in kernel-only files.
DEFINE_PER_CPU(vector_desc_array, vector_desc_table);
unsigned long system_vectors[NR_VECTORS / 32];
u32 boot_cpu_lapic_version = 0x14;
DEFINE_PER_CPU_ALIGNED(struct irq_cpustat, irq_stat);
int apic_verbosity;
bool lapic_disabled;
bool reboot_forced;
void lapic_quiesce(void) {}
DEFINE_RAW_SPINLOCK(vector_domain_lock);
u32 legacy_ioapic_irqs;

alignas(16) static u32 fake_page[1024];

namespace {

struct irq_descriptor *const fake_desc = (struct irq_descriptor *)0x1000;

class Vector : public ::testing::Test {
protected:
	vector_irq_data apicd{};
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
		memset(fake_page, 0, sizeof(fake_page));
		apic_mmio_base = (unsigned long)fake_page;
		apic_driver_install(&apic_default_driver);
		memset(&vector_desc_table, 0, sizeof(vector_desc_table));
		memset(system_vectors, 0, sizeof(system_vectors));
		for (unsigned int v = 0xec; v < NR_VECTORS; v++)
			__set_bit(v, system_vectors);
		__set_bit(0x80, system_vectors);
		ASSERT_EQ(vector_matrix_create(), 0);
		lapic_reserve_system_vectors();
		shim_set_cpu(1);
		irq_matrix_online(vector_matrix);
		shim_set_cpu(0);
		apicd = {};
		INIT_HLIST_NODE(&apicd.cleanup_node);
		jiffies = 1000;
		timers_init();
	}
	// A move of apicd from CPU 0 to CPU 1 that arrived there: CPU 0's old vector is queued.
	unsigned int move_and_arrive()
	{
		struct cpumask cpu0 = mask_of(1), cpu1 = mask_of(2);
		EXPECT_EQ(vector_assign_in_mask(&apicd, fake_desc, &cpu0), 0);
		unsigned int old = apicd.vector;
		EXPECT_EQ(vector_set_affinity(&apicd, fake_desc, &cpu1, nullptr), 0);
		shim_set_cpu(1);
		vector_move_arrived(&apicd);
		shim_set_cpu(0);
		return old;
	}
	void TearDown() override { apic_mmio_base = 0; }
	struct cpumask mask_of(unsigned long bits)
	{
		struct cpumask m;
		cpumask_clear(&m);
		m.bits[0] = bits;
		return m;
	}
};

} // namespace

TEST_F(Vector, LegacyVectorsAssignedOnCpu0ExceptCascade)
{
	EXPECT_TRUE(irq_matrix_bit_allocated(vector_matrix, 0, 0x30));
	EXPECT_TRUE(irq_matrix_bit_allocated(vector_matrix, 0, 0x3f));
	EXPECT_FALSE(irq_matrix_bit_allocated(vector_matrix, 0, 0x32));
	EXPECT_FALSE(irq_matrix_bit_allocated(vector_matrix, 1, 0x30));
}

TEST_F(Vector, MoveWaitsForArrivalAndPendingOldVector)
{
	struct cpumask cpu0 = mask_of(1), cpu1 = mask_of(2), both = mask_of(3);
	ASSERT_EQ(vector_assign_in_mask(&apicd, fake_desc, &cpu0), 0);
	unsigned int first = apicd.vector;
	EXPECT_EQ(apicd.cpu, 0u);
	EXPECT_EQ(per_cpu(vector_desc_table, 0)[first], fake_desc);

	// The current CPU is in the mask: nothing moves.
	EXPECT_EQ(vector_set_affinity(&apicd, fake_desc, &both, nullptr), 0);
	EXPECT_EQ(apicd.vector, first);
	EXPECT_FALSE(apicd.move_pending);

	ASSERT_EQ(vector_set_affinity(&apicd, fake_desc, &cpu1, nullptr), 0);
	EXPECT_EQ(apicd.cpu, 1u);
	EXPECT_TRUE(apicd.move_pending);
	EXPECT_EQ(apicd.prev_vector, first);
	EXPECT_EQ(apicd.hw.dest_apicid, 2u);
	// A second move before the interrupt arrived on CPU 1.
	EXPECT_EQ(vector_set_affinity(&apicd, fake_desc, &cpu0, nullptr), -EBUSY);

	shim_set_cpu(1);
	vector_move_arrived(&apicd);
	shim_set_cpu(0);
	EXPECT_FALSE(apicd.move_pending);
	// Still pending in CPU 0's IRR: the old vector stays.
	fake_page[apic_vector_reg(APIC_IRR, first) / 4] = apic_vector_bit(first);
	EXPECT_TRUE(vector_cleanup_run());
	EXPECT_EQ(apicd.prev_vector, first);
	EXPECT_NE(shim_printk_text().find("Moved interrupt pending in old target APIC"), std::string::npos);
	fake_page[apic_vector_reg(APIC_IRR, first) / 4] = 0;
	EXPECT_FALSE(vector_cleanup_run());
	EXPECT_EQ(apicd.prev_vector, 0u);
	EXPECT_EQ(per_cpu(vector_desc_table, 0)[first], VECTOR_UNUSED);
	EXPECT_FALSE(irq_matrix_bit_allocated(vector_matrix, 0, first));
}

TEST_F(Vector, LegacyAndReservedSetUp)
{
	EXPECT_EQ(vector_setup_legacy(&apicd, fake_desc, 0, true), 0);
	EXPECT_EQ(apicd.hw.vector, 0x30u);

	vector_irq_data cascade{};
	EXPECT_EQ(vector_setup_legacy(&cascade, fake_desc, 2, false), -EINVAL);

	vector_irq_data parked{};
	INIT_HLIST_NODE(&parked.cleanup_node);
	shim_set_cpu_masks(0x3, 0x3, 0x2, 2);
	vector_reserve(&parked);
	EXPECT_EQ(parked.hw.vector, 0xefu);
	EXPECT_EQ(parked.hw.dest_apicid, 2u);  // the first online CPU, 1
	EXPECT_TRUE(parked.has_reserved);
}

TEST_F(Vector, UnplugRefusedWhenVectorsDoNotFit)
{
	struct cpumask cpu0 = mask_of(1), cpu1 = mask_of(2);
	unsigned int cpu;
	while (irq_matrix_alloc(vector_matrix, &cpu0, false, &cpu) >= 0)
		;
	for (int i = 0; i < 5; i++)
		ASSERT_GE(irq_matrix_alloc(vector_matrix, &cpu1, false, &cpu), 0);
	shim_set_cpu(1);
	EXPECT_EQ(vector_cpu_can_unplug(), -ENOSPC);
	shim_set_cpu(0);
	EXPECT_NE(shim_printk_text().find("CPU 1 has 5 vectors, 0 available. Cannot disable CPU"), std::string::npos);
}

namespace {

unsigned int retriggers;
int fake_retrigger(struct irq_data *)
{
	retriggers++;
	return 1;
}
const struct irq_chip retrigger_chip = { .name = "fake", .irq_retrigger = fake_retrigger };
const struct irq_chip plain_chip = { .name = "plain" };

} // namespace

TEST_F(Vector, OfflineFixupRetriggersOnlyPendingLinesThatCan)
{
	static struct irq_descriptor pending{}, idle{}, stuck{};
	pending.irq_data.chip = &retrigger_chip;
	idle.irq_data.chip = &retrigger_chip;
	stuck.irq_data.chip = &plain_chip;
	struct irq_descriptor **table = per_cpu(vector_desc_table, 0);
	table[0x41] = &pending;
	table[0x42] = &idle;
	table[0x43] = &stuck;
	table[0x44] = VECTOR_SHUTDOWN;
	fake_page[apic_vector_reg(APIC_IRR, 0x41) / 4] = apic_vector_bit(0x41) | apic_vector_bit(0x43);
	retriggers = 0;

	cpu_fixup_pending_vectors();

	EXPECT_EQ(retriggers, 1u);
	EXPECT_EQ(table[0x41], VECTOR_RETRIGGERED);
	EXPECT_EQ(table[0x42], VECTOR_UNUSED);
	EXPECT_EQ(table[0x43], VECTOR_UNUSED);  // pending, but its chip cannot retrigger
	EXPECT_EQ(table[0x44], VECTOR_UNUSED);
	EXPECT_EQ(table[0x30], VECTOR_UNUSED);
}

TEST_F(Vector, CleanupTimerFreesOldVectorOnItsCpuOneJiffyLater)
{
	unsigned int old = move_and_arrive();
	fake_page[apic_vector_reg(APIC_IRR, old) / 4] = apic_vector_bit(old);
	jiffies = jiffies + 1;
	timer_softirq_handler();
	EXPECT_EQ(apicd.prev_vector, old);  // still pending: kept, timer re-armed
	fake_page[apic_vector_reg(APIC_IRR, old) / 4] = 0;
	jiffies = jiffies + 1;
	timer_softirq_handler();
	EXPECT_EQ(apicd.prev_vector, 0u);
	EXPECT_FALSE(irq_matrix_bit_allocated(vector_matrix, 0, old));
	EXPECT_TRUE(hlist_unhashed(&apicd.cleanup_node));
}

TEST_F(Vector, OfflineFreesQueuedVectorsWithoutIrrCheck)
{
	unsigned int old = move_and_arrive();
	fake_page[apic_vector_reg(APIC_IRR, old) / 4] = apic_vector_bit(old);
	vector_cpu_offline();
	EXPECT_EQ(apicd.prev_vector, 0u);
	EXPECT_FALSE(irq_matrix_bit_allocated(vector_matrix, 0, old));
	jiffies = jiffies + 1;
	timer_softirq_handler();  // the cancelled timer finds nothing to do
	EXPECT_EQ(shim_printk_text().find("WARNING"), std::string::npos);
}

TEST_F(Vector, ForceMoveDoneOnOutgoingCpu)
{
	struct row {
		bool arrived;
		unsigned int outgoing;
		bool freed;
		bool message;
	} rows[] = {
		{ false, 0, true, true },   // old CPU goes while the move is in flight
		{ true, 1, true, false },   // new CPU goes after arrival
		{ false, 2, false, false }, // an unrelated CPU
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.outgoing);
		SetUp();
		struct cpumask cpu0 = mask_of(1), cpu1 = mask_of(2);
		ASSERT_EQ(vector_assign_in_mask(&apicd, fake_desc, &cpu0), 0);
		unsigned int old = apicd.vector;
		ASSERT_EQ(vector_set_affinity(&apicd, fake_desc, &cpu1, nullptr), 0);
		if (r.arrived) {
			shim_set_cpu(1);
			vector_move_arrived(&apicd);
			shim_set_cpu(0);
		}
		vector_move_force_done(&apicd, r.outgoing);
		EXPECT_EQ(apicd.prev_vector == 0, r.freed);
		EXPECT_EQ(irq_matrix_bit_allocated(vector_matrix, 0, old), !r.freed);
		std::string msg = "IRQ fixup: irq 0 move in progress, old vector " + std::to_string(old);
		EXPECT_EQ(shim_printk_text().find(msg) != std::string::npos, r.message);
		if (r.freed) {
			EXPECT_TRUE(hlist_unhashed(&apicd.cleanup_node));
		}
	}
}

TEST_F(Vector, ManagedAssignmentStaysInsideAffinity)
{
	struct cpumask cpu1 = mask_of(2), both = mask_of(3);
	apicd.is_managed = true;
	ASSERT_EQ(irq_matrix_reserve_managed(vector_matrix, &cpu1), 0);
	ASSERT_EQ(vector_assign_managed(&apicd, fake_desc, &both, &cpu1), 0);
	EXPECT_EQ(apicd.cpu, 1u);
	unsigned int v = apicd.vector;
	EXPECT_TRUE(irq_matrix_bit_allocated(vector_matrix, 1, v));
	// Current CPU inside: nothing moves. Mask outside the affinity: -EINVAL.
	EXPECT_EQ(vector_set_affinity(&apicd, fake_desc, &both, &cpu1), 0);
	EXPECT_EQ(apicd.vector, v);
	struct cpumask cpu0 = mask_of(1);
	EXPECT_EQ(vector_set_affinity(&apicd, fake_desc, &cpu0, &cpu1), -EINVAL);
	vector_release(&apicd);
	EXPECT_FALSE(irq_matrix_bit_allocated(vector_matrix, 1, v));
}

TEST_F(Vector, CpuOnlineTableHoldsOnlyPicLegacyLines)
{
	shim_set_cpu(1);
	vector_cpu_offline();
	struct irq_descriptor **table = per_cpu(vector_desc_table, 1);
	table[0x50] = fake_desc;
	legacy_ioapic_irqs = 1u << 0;
	vector_cpu_online();
	legacy_ioapic_irqs = 0;
	shim_set_cpu(0);
	EXPECT_EQ(table[0x30], VECTOR_UNUSED);  // IRQ 0 goes through the I/O APIC
	EXPECT_EQ(table[0x31], irq_descriptor_lookup(1));
	EXPECT_EQ(table[0x50], VECTOR_UNUSED);
	// Back on line: the matrix hands out CPU 1's vectors again.
	struct cpumask cpu1 = mask_of(2);
	ASSERT_EQ(vector_assign_in_mask(&apicd, fake_desc, &cpu1), 0);
	EXPECT_EQ(apicd.cpu, 1u);
}
