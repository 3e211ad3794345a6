// The "default" APIC driver: registers reached by plain 32-bit loads and stores in the mapped
// page, logical flat destinations (one bit per CPU), IPIs through the ICR.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/irq.h>
#include <asm/processor.h>
#include <asm/topology.h>
#include <zantor/cpumask.h>
#include <zantor/irqflags.h>

static u32 native_apic_mem_read(u32 reg)
{
	return *(volatile u32 *)(apic_mmio_base + reg);
}

static void native_apic_mem_write(u32 reg, u32 value)
{
	*(volatile u32 *)(apic_mmio_base + reg) = value;
}

static void native_apic_eoi(void)
{
	native_apic_mem_write(APIC_EOI, 0);
}

static void native_icr_wait_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

// Bounded: each busy poll counts a retry and waits 100 us; 0x1000 when the ICR stayed busy.
static u32 native_icr_wait_idle_safe(void)
{
	for (unsigned int i = 0; i < 1000; i++) {
		if (!(native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY))
			return 0;
		inc_irq_stat(icr_read_retry_count);
		udelay(100);
	}
	return APIC_ICR_BUSY;
}

static u64 native_icr_read64(void)
{
	return (u64)native_apic_mem_read(APIC_ICR2) << 32 | native_apic_mem_read(APIC_ICR);
}

// The high word first: writing the low word sends the interrupt.
static void native_icr_write_pair(u32 low, u32 dest)
{
	unsigned long flags;
	local_irq_save(flags);
	native_apic_mem_write(APIC_ICR2, apic_icr_dest_field(dest));
	native_apic_mem_write(APIC_ICR, low);
	local_irq_restore(flags);
}

static u32 flat_dest_of_cpu(unsigned int cpu)
{
	return 1u << cpu;
}

static int default_probe(void)
{
	return 1;
}

static void flat_init_logical_dest(void)
{
	native_apic_mem_write(APIC_DFR, 0xffffffffu);
	u32 ldr = native_apic_mem_read(APIC_LDR) & 0x00ffffffu;
	native_apic_mem_write(APIC_LDR, ldr | (1u << (24 + smp_processor_id())));
}

u32 default_cpu_present_to_apicid(unsigned int cpu)
{
	if (cpu < nr_cpu_ids && cpu_present(cpu))
		return early_per_cpu(x86_cpu_to_apicid, cpu);
	return 0xff;
}

// Only 4 ID bits before APIC version 0x14.
static u32 flat_decode_apic_id(u32 raw)
{
	u32 id = raw >> 24;
	return boot_cpu_lapic_version >= 0x14 ? id : id & 0xf;
}

const struct apic_driver apic_default_driver = {
	.eoi = native_apic_eoi,
	.eoi_direct = native_apic_eoi,
	.reg_write = native_apic_mem_write,
	.reg_read = native_apic_mem_read,
	.icr_wait_idle = native_icr_wait_idle,
	.icr_wait_idle_safe = native_icr_wait_idle_safe,
	.send_IPI_one = default_send_IPI_one,
	.send_IPI_mask = default_send_IPI_mask_logical,
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_logical,
	.send_IPI_others = default_send_IPI_allbutself,
	.send_IPI_everyone = default_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.flags = APIC_DRV_LOGICAL_DESTINATION,
	.dest_apicid_of_cpu = flat_dest_of_cpu,
	.icr_read64 = native_icr_read64,
	.icr_write_pair = native_icr_write_pair,
	.apic_id_limit = 0xfe,
	.probe = default_probe,
	.setup_hook = nullptr,
	.teardown_hook = nullptr,
	.madt_oem_match = nullptr,
	.init_logical_dest = flat_init_logical_dest,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.decode_apic_id = flat_decode_apic_id,
	.wakeup_cpu = nullptr,
	.wakeup_cpu_64 = nullptr,
	.vector_update_hook = nullptr,
	.name = "default",
};
