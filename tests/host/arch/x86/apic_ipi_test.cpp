// The APIC driver record and IPIs over a fake register page: ICR words of destination, NMI and
// shorthand sends, the broadcast policy, cross-CPU requests, the stop of the other CPUs, the
// "apic=" option, and the LVT, extended-LVT, MSI and spurious-vector logic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <asm/apic.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>

#include "core_shim.h"
#include "shim.h"

alignas(16) static u32 fake_page[1024];

// The neighbours of the driver code that live in kernel-only files.
DEFINE_PER_CPU_ALIGNED(struct irq_cpustat, irq_stat);
unsigned int apic_error_count;
enum lint1_nmi_policy lint1_nmi_policy = LINT1_NMI_BSP;
int apic_verbosity;
bool lapic_disabled;
bool reboot_forced;
u32 boot_cpu_lapic_version = 0x14;
static unsigned int quiesce_calls;
void lapic_quiesce(void)
{
	quiesce_calls++;
}

namespace {

u32 reg(u32 offset) { return fake_page[offset / 4]; }

class ApicIpi : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		memset(fake_page, 0, sizeof(fake_page));
		apic_mmio_base = (unsigned long)fake_page;
		apic_driver_install(&apic_default_driver);
		shim_printk_clear();
		// CPUs 0 and 1 present and online; only CPU 0 booted so far.
		shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
		cpumask_clear(&cpus_booted_once_mask);
		cpumask_set_cpu(0, &cpus_booted_once_mask);
		ipi_shorthand_off = 0;
		ipi_shorthand_update();
	}
	void TearDown() override { apic_mmio_base = 0; }
};

} // namespace

TEST_F(ApicIpi, NmiCarriesDeliveryModeAndNoVector)
{
	send_IPI_to_dest(0x02, NMI_VECTOR, APIC_DEST_LOGICAL);
	EXPECT_EQ(reg(APIC_ICR), 0xc00u);
	EXPECT_EQ(reg(APIC_ICR2), 0x02000000u);
}

TEST_F(ApicIpi, MaskOfTwoCpusIsOneLogicalFlatSend)
{
	struct cpumask m;
	cpumask_clear(&m);
	cpumask_set_cpu(0, &m);
	cpumask_set_cpu(1, &m);
	apic->send_IPI_mask(&m, CALL_FUNCTION_VECTOR);
	EXPECT_EQ(reg(APIC_ICR2), 0x03000000u);
	EXPECT_EQ(reg(APIC_ICR), 0x8fcu);
}

TEST_F(ApicIpi, CallFunctionUsesShorthandOnlyOnceEveryPresentCpuBooted)
{
	struct {
		bool cpu1_booted;
		int broadcast_off;
		u32 icr_low;
	} rows[] = {
		{ false, 0, 0x8fc },             // mask form before CPU 1 ever booted
		{ true, 0, 0x800fc },            // all-including-self shorthand
		{ true, 1, 0x8fc },              // "no_ipi_broadcast=1"
	};
	for (const auto &r : rows) {
		SetUp();
		if (r.cpu1_booted)
			cpumask_set_cpu(1, &cpus_booted_once_mask);
		ipi_shorthand_off = r.broadcast_off;
		ipi_shorthand_update();
		native_send_call_func_ipi(cpu_online_mask);
		EXPECT_EQ(reg(APIC_ICR), r.icr_low) << r.cpu1_booted << r.broadcast_off;
	}
}

TEST_F(ApicIpi, RescheduleOfOfflineCpuSendsNothing)
{
	shim_set_cpu_masks(0x3, 0x3, 0x1, 2);
	native_smp_send_reschedule(1);
	EXPECT_EQ(reg(APIC_ICR), 0u);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(shim_warnings()[0].text, "sched: Unexpected reschedule of offline CPU#1!\n");

	native_smp_send_reschedule(0);
	EXPECT_EQ(reg(APIC_ICR), 0x800u | RESCHEDULE_VECTOR);
}

TEST_F(ApicIpi, SecondStopReturnsAtOnce)
{
	shim_set_cpu_masks(0x3, 0x3, 0x1, 2);
	quiesce_calls = 0;
	halt_other_cpus(false);
	EXPECT_EQ(quiesce_calls, 1u);

	shim_set_cpu_masks(0x3, 0x3, 0x3, 2);
	halt_other_cpus(false);
	EXPECT_EQ(quiesce_calls, 1u);
	EXPECT_EQ(reg(APIC_ICR), 0u);  // no reboot vector sent
}

TEST_F(ApicIpi, EoiAndIcrReadThroughTheInstalledDriver)
{
	fake_page[APIC_EOI / 4] = 0xdead;
	apic_eoi();
	EXPECT_EQ(reg(APIC_EOI), 0u);
	fake_page[APIC_ICR / 4] = 0x12;
	fake_page[APIC_ICR2 / 4] = 0x01000000;
	EXPECT_EQ(apic->icr_read64(), 0x0100000000000012ull);
	EXPECT_EQ(apic->eoi_direct, apic->eoi);
}

TEST(ApicOption, WordsAndNames)
{
	shim_reset();
	apic_verbosity = 0;
	EXPECT_EQ(apic_option_parse(""), -EINVAL);
	EXPECT_EQ(apic_option_parse("verbose"), 0);
	EXPECT_EQ(apic_verbosity, 1);
	EXPECT_EQ(apic_option_parse("debug"), 0);
	EXPECT_EQ(apic_verbosity, 2);
	const struct apic_driver *before = apic;
	EXPECT_EQ(apic_option_parse("bigsmp"), 0);  // unknown names are ignored
	EXPECT_EQ(apic, before);
}

TEST_F(ApicIpi, ExternalApicHasTwoLvtsAndLevelLint1)
{
	EXPECT_EQ(lapic_max_lvt_of(0x00030001), 2);   // no version in bits 4-7: an 82489DX
	EXPECT_EQ(lapic_max_lvt_of(0x00050014), 5);
	EXPECT_EQ(lapic_lint1_value(0, false), APIC_DM_NMI | APIC_INT_LEVELTRIG);
	EXPECT_EQ(lapic_lint1_value(0, true), APIC_DM_NMI);
	EXPECT_EQ(lapic_lint1_value(1, true), APIC_DM_NMI | APIC_LVT_MASKED);
}

TEST_F(ApicIpi, ExtendedLvtReservation)
{
	EXPECT_EQ(setup_APIC_eilvt(4, 0xf0, 0, 0), -EINVAL);
	EXPECT_NE(shim_printk_text().find("(LVT offset 4) for vector 0xf0, but the register is already in use for vector 0xffffffff on another cpu"),
		  std::string::npos);

	fake_page[0x510 / 4] = 0xe0;  // offset 1 holds an unmasked vector on this CPU
	EXPECT_EQ(setup_APIC_eilvt(1, 0xf0, 0, 0), -EBUSY);
	EXPECT_NE(shim_printk_text().find("on this cpu"), std::string::npos);

	fake_page[0x520 / 4] = APIC_LVT_MASKED;  // the reset value
	EXPECT_EQ(setup_APIC_eilvt(2, 0xf1, 0, 0), 0);
	EXPECT_EQ(reg(0x520), 0xf1u);
	EXPECT_NE(shim_printk_text().find("LVT offset 2 assigned for vector 0xf1"), std::string::npos);
	// Another vector on the same offset is refused while the first one is unmasked.
	EXPECT_EQ(setup_APIC_eilvt(2, 0xf2, 0, 0), -EINVAL);
}

TEST_F(ApicIpi, MsiMessageForCpu0)
{
	struct msi_msg msg = {};
	lapic_compose_msi_msg(apic->dest_apicid_of_cpu(0), 0x41, &msg, false);
	EXPECT_EQ(msg.address_lo, 0xfee01004u);
	EXPECT_EQ(msg.address_hi, 0u);
	EXPECT_EQ(msg.data, 0x41u);
	EXPECT_EQ(x86_msi_msg_get_destid(&msg, false), 1u);
}

TEST_F(ApicIpi, SpuriousVectorCountedButNotAcked)
{
	unsigned int before = raw_cpu_ptr(&irq_stat)->irq_spurious_count;
	fake_page[APIC_EOI / 4] = 0x5a5a;
	lapic_spurious_interrupt(SPURIOUS_APIC_VECTOR);
	EXPECT_EQ(raw_cpu_ptr(&irq_stat)->irq_spurious_count, before + 1);
	EXPECT_EQ(reg(APIC_EOI), 0x5a5au);

	// Another vector on a spurious stub is acknowledged only while it is in service.
	fake_page[apic_vector_reg(APIC_ISR, 0xf0) / 4] = apic_vector_bit(0xf0);
	lapic_spurious_interrupt(0xf0);
	EXPECT_EQ(reg(APIC_EOI), 0u);
	EXPECT_NE(shim_printk_text().find("Spurious interrupt (vector 0xf0) on CPU#0. Acked"), std::string::npos);
}

TEST(ApicExtNmi, PolicyWords)
{
	shim_reset();
	EXPECT_EQ(apic_extnmi_parse("all"), 0);
	EXPECT_EQ(lint1_nmi_policy, LINT1_NMI_ALL);
	EXPECT_EQ(apic_extnmi_parse("bogus"), -EINVAL);
	EXPECT_EQ(lint1_nmi_policy, LINT1_NMI_ALL);
	EXPECT_NE(shim_printk_text().find("Unknown external NMI delivery mode `bogus' ignored"), std::string::npos);
	EXPECT_EQ(apic_extnmi_parse("bsp"), 0);
	EXPECT_EQ(lint1_nmi_policy, LINT1_NMI_BSP);
}
