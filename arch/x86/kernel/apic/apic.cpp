// The local APIC: its address as the firmware tables give it and its register page in the fixed
// map, the boot CPU's APIC ID, the choice of interrupt mode at start-up, the per-CPU set-up,
// masking and disabling, and the spurious and error interrupts.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/vector.h>
#include <asm/topology.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/string.h>

u32 mp_lapic_addr;
bool mp_pic_mode;
// "apic=verbose" 1, "apic=debug" 2: the firmware tables' entries and the set-up details.
int apic_verbosity;
u32 boot_cpu_physical_apicid = 0xffffffffu;
u32 boot_cpu_lapic_version;
bool lapic_disabled;
int lapic_force_on;
static int lapic_enabled_by_kernel;
enum lint1_nmi_policy lint1_nmi_policy = LINT1_NMI_BSP;
enum interrupt_mode interrupt_mode;
// Set once the boot CPU's APIC finished its set-up (the suspend record is live).
static bool lapic_state_active;

#define apic_verbose(fmt, ...)                                          \
	do {                                                            \
		if (apic_verbosity)                                     \
			pr_info(fmt, ##__VA_ARGS__);                    \
	} while (0)

// Before a driver is installed: plain loads from the mapped page.
static u32 lapic_mmio_read(u32 reg)
{
	return *(volatile u32 *)(apic_mmio_base + reg);
}

void lapic_register_address(u32 address)
{
	mp_lapic_addr = address;
	if (!apic_mmio_base) {
		set_fixmap_nocache(FIX_APIC_BASE, address);
		apic_mmio_base = __fix_to_virt(FIX_APIC_BASE);
		apic_verbose("Mapped APIC to %16lx (%16lx)\n", apic_mmio_base, (unsigned long)address);
	}
	if (boot_cpu_physical_apicid != 0xffffffffu)
		return;
	boot_cpu_physical_apicid = lapic_mmio_read(APIC_ID) >> 24;
	boot_cpu_lapic_version = apic_lvr_version(lapic_mmio_read(APIC_LVR));
	topology_enumerate_boot_apic(boot_cpu_physical_apicid);
}

static bool lapic_vendor_has_apic(void)
{
	const struct cpu_info_record *c = &boot_cpu_data;

	switch (c->vendor) {
	case X86_VENDOR_AMD:
		return (c->family == 6 && c->model > 1) || c->family >= 15;
	case X86_VENDOR_HYGON:
		return true;
	case X86_VENDOR_INTEL:
		return c->family >= 6 || (c->family == 5 && boot_cpu_has(X86_FEATURE_APIC));
	default:
		return false;
	}
}

// An APIC the firmware tables did not describe: found by vendor and family, re-enabled through
// IA32_APIC_BASE when the firmware turned it off and "lapic" asks for it.
static bool lapic_detect(phys_addr_t *address, bool *forced)
{
	*address = APIC_DEFAULT_PHYS_BASE;
	*forced = false;
	if (lapic_disabled)
		return false;
	if (!lapic_vendor_has_apic()) {
		pr_info("No local APIC present or hardware disabled\n");
		return false;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		if (!lapic_force_on) {
			pr_info("Local APIC disabled by BIOS -- you can enable it with \"lapic\"\n");
			return false;
		}
		u64 base;
		if (boot_cpu_data.family >= 6 && !rdmsr_safe(MSR_IA32_APICBASE, &base) && !(base & 0x800)) {
			pr_info("Local APIC disabled by BIOS -- reenabling.\n");
			base = (base & 0xfffull) | APIC_DEFAULT_PHYS_BASE | 0x800;
			if (!wrmsr_safe(MSR_IA32_APICBASE, base))
				lapic_enabled_by_kernel = 1;
		}
		if (!(cpuid_edx(1) & (1u << 9))) {
			pr_warn("Could not enable APIC!\n");
			return false;
		}
		feature_force(X86_FEATURE_APIC);
		*forced = true;
	}
	u64 base;
	if (boot_cpu_data.family >= 6 && !rdmsr_safe(MSR_IA32_APICBASE, &base) && (base & 0x800))
		*address = (phys_addr_t)(base & 0xfffff000u);
	return true;
}

// The firmware tables give the address through lapic_register_address; without them the APIC
// is looked for here. Failure leaves the no-op driver in place.
void lapic_map_registers(void)
{
	if (topology_platform.smp_config_found)
		return;
	phys_addr_t address;
	bool forced;
	if (!lapic_detect(&address, &forced)) {
		pr_info("APIC: disable apic facility\n");
		apic_driver_install(&apic_noop_driver);
		return;
	}
	lapic_register_address(address);
	if (forced)
		pr_info("Found and enabled local APIC!\n");
}

void lapic_clear(void)
{
	if (!apic_mmio_base)
		return;
	int maxlvt = lapic_max_lvt();
	// Masking an entry whose vector is 0 can itself raise an error: silence the error LVT first.
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_write(APIC_LVTT, apic_read(APIC_LVTT) | APIC_LVT_MASKED);
	apic_write(APIC_LVT0, apic_read(APIC_LVT0) | APIC_LVT_MASKED);
	apic_write(APIC_LVT1, apic_read(APIC_LVT1) | APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, apic_read(APIC_LVTPC) | APIC_LVT_MASKED);
	if (maxlvt >= 5)
		apic_write(APIC_LVTTHMR, apic_read(APIC_LVTTHMR) | APIC_LVT_MASKED);
	if (maxlvt >= 6) {
		u32 v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}
	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);
	if (lapic_integrated(apic_read(APIC_LVR))) {
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		(void)apic_read(APIC_ESR);
	}
}

void lapic_soft_disable(void)
{
	lapic_clear();
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
}

void lapic_disable(void)
{
	if (!apic_mmio_base)
		return;
	if (apic->teardown_hook)
		apic->teardown_hook();
	lapic_soft_disable();
	if (lapic_enabled_by_kernel) {
		u64 base;
		if (!rdmsr_safe(MSR_IA32_APICBASE, &base))
			(void)wrmsr_safe(MSR_IA32_APICBASE, base & ~(u64)0x800);
	}
}

void lapic_quiesce(void)
{
	if (!boot_cpu_has(X86_FEATURE_APIC) && !(topology_platform.smp_config_found && !lapic_disabled))
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (lapic_enabled_by_kernel)
		lapic_disable();
	else
		lapic_clear();
	local_irq_restore(flags);
}

// Only before the firmware configuration is known: the PIC reaches the boot CPU through LINT0.
void lapic_init_virtual_wire(void)
{
	if (topology_platform.smp_config_found || !boot_cpu_has(X86_FEATURE_APIC) || !apic_mmio_base)
		return;
	lapic_clear();
	u32 svr = (apic_read(APIC_SPIV) & ~0xffu) | APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR;
	if (boot_cpu_data.vendor == X86_VENDOR_INTEL && boot_cpu_data.family == 15)
		svr &= ~APIC_SPIV_FOCUS_DISABLED;
	else
		svr |= APIC_SPIV_FOCUS_DISABLED;
	apic_write(APIC_SPIV, svr);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	apic_write(APIC_LVT1, lapic_lint1_value(0, lapic_integrated(apic_read(APIC_LVR))));
}

// Every in-service bit left from before gets its EOI; what stays set is reported.
static void lapic_clear_stale_isr(void)
{
	u32 isr[8];
	bool stale = false;

	for (unsigned int i = 0; i < 8; i++) {
		for (u32 bits = apic_read(APIC_ISR + i * 0x10); bits; bits &= bits - 1)
			apic_eoi();
	}
	for (unsigned int i = 0; i < 8; i++) {
		isr[i] = apic_read(APIC_ISR + i * 0x10);
		stale |= isr[i] != 0;
	}
	if (stale)
		pr_warn("APIC: Stale ISR: %08x%08x%08x%08x%08x%08x%08x%08x\n", isr[7], isr[6], isr[5], isr[4],
			isr[3], isr[2], isr[1], isr[0]);
	stale = false;
	for (unsigned int i = 0; i < 8; i++) {
		isr[i] = apic_read(APIC_IRR + i * 0x10);
		stale |= isr[i] != 0;
	}
	if (stale)
		pr_warn("APIC: Stale IRR: %08x%08x%08x%08x%08x%08x%08x%08x\n", isr[7], isr[6], isr[5], isr[4],
			isr[3], isr[2], isr[1], isr[0]);
}

void lapic_setup_cpu(void)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;

	if (lapic_disabled) {
		ioapic_support_off = true;
		return;
	}
	local_irq_save(flags);
	if (apic->setup_hook)
		apic->setup_hook();
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
	u32 lvr = apic_read(APIC_LVR);
	bool integrated = lapic_integrated(lvr);
	if (integrated && (apic->flags & APIC_DRV_KEEP_ESR_DISABLED)) {
		for (int i = 0; i < 4; i++)
			apic_write(APIC_ESR, 0);
	}
	if (apic->init_logical_dest)
		apic->init_logical_dest();
	apic_write(APIC_TASKPRI, (apic_read(APIC_TASKPRI) & ~0xffu) | 0x10);
	lapic_clear_stale_isr();
	apic_write(APIC_SPIV, (apic_read(APIC_SPIV) & 0xfffffd00u) | 0x1ff);

	u32 lvt0 = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (cpu == 0 && (mp_pic_mode || !lvt0 || ioapic_support_off)) {
		apic_write(APIC_LVT0, APIC_DM_EXTINT);
		apic_verbose("Enabled ExtINT on CPU#%d\n", (int)cpu);
	} else {
		apic_write(APIC_LVT0, APIC_DM_EXTINT | APIC_LVT_MASKED);
		apic_verbose("Masked ExtINT on CPU#%d\n", (int)cpu);
	}
	apic_write(APIC_LVT1, lapic_lint1_value(cpu, integrated));
	local_irq_restore(flags);
}

static void lapic_esr_setup(void)
{
	u32 lvr = apic_read(APIC_LVR);
	int maxlvt = lapic_max_lvt_of(lvr);

	if (!lapic_integrated(lvr)) {
		pr_info("No ESR for 82489DX.\n");
		return;
	}
	if (apic->flags & APIC_DRV_KEEP_ESR_DISABLED) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}
	// A Pentium erratum: the ESR must be written before it is read.
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	u32 before = apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	u32 after = apic_read(APIC_ESR);
	if (before != after)
		apic_verbose("ESR value before enabling vector: 0x%08x  after: 0x%08x\n", before, after);
}

void lapic_finish_setup(void)
{
	if (lapic_disabled)
		return;
	lapic_esr_setup();
	apic_write(APIC_LVTT, apic_read(APIC_LVTT) | APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	lapic_state_active = true;
}

// IMCR: index 0x70 at port 0x22, value at 0x23; 1 routes the interrupt lines through the APIC.
static void imcr_pic_to_apic(void)
{
	outb(0x70, 0x22);
	outb(0x01, 0x23);
}

static void imcr_apic_to_pic(void)
{
	outb(0x70, 0x22);
	outb(0x00, 0x23);
}

// Back to the way the firmware handed the machine over: the IMCR to the PIC, or the boot CPU's
// APIC as a virtual wire (ExtINT through LINT0, NMI through LINT1; the read-only status bits
// 0x5000 are written set as the firmware's values have them).
void lapic_enter_pic_mode(bool virt_wire_setup)
{
	if (mp_pic_mode) {
		apic_verbose("Disabling APIC mode, entering PIC mode.\n");
		imcr_apic_to_pic();
		return;
	}
	constexpr u32 LVT_MODE_BITS = 0x700 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | APIC_LVT_MASKED;
	apic_write(APIC_SPIV, (apic_read(APIC_SPIV) & ~0xffu) | APIC_SPIV_APIC_ENABLED | 0x0f);
	if (!virt_wire_setup)
		apic_write(APIC_LVT0, (apic_read(APIC_LVT0) & ~LVT_MODE_BITS) | 0x5000 | APIC_DM_EXTINT);
	else
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, (apic_read(APIC_LVT1) & ~LVT_MODE_BITS) | 0x5000 | APIC_DM_NMI);
}

void lapic_restore_boot_irq_mode(void)
{
	if (!apic_mmio_base || lapic_disabled || !boot_cpu_has(X86_FEATURE_APIC))
		return;
	lapic_enter_pic_mode(false);
}

void select_interrupt_mode(void)
{
	bool have_config = topology_platform.smp_config_found;

	if (lapic_disabled) {
		pr_info("APIC disabled via kernel command line\n");
		interrupt_mode = INTR_MODE_PIC;
		return;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC) && !have_config) {
		lapic_disabled = true;
		interrupt_mode = INTR_MODE_PIC;
		return;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC) && boot_cpu_lapic_version > 0x0f) {
		lapic_disabled = true;
		pr_err("[Firmware Bug]: Local APIC not detected, force emulation\n");
		interrupt_mode = INTR_MODE_PIC;
		return;
	}
	if (!have_config) {
		ioapic_support_off = true;
		if (!acpi_lapic) {
			pr_info("APIC: ACPI MADT or MP tables are not detected\n");
			interrupt_mode = INTR_MODE_VIRTUAL_WIRE_NO_CONFIG;
		} else {
			interrupt_mode = INTR_MODE_VIRTUAL_WIRE;
		}
		return;
	}
	interrupt_mode = INTR_MODE_SYMMETRIC_IO;
}

void interrupt_mode_init(void)
{
	static const char *const mode_lines[] = {
		[INTR_MODE_PIC] = nullptr,
		[INTR_MODE_VIRTUAL_WIRE] = "APIC: Switch to virtual wire mode setup\n",
		[INTR_MODE_VIRTUAL_WIRE_NO_CONFIG] = "APIC: Switch to virtual wire mode setup with no configuration\n",
		[INTR_MODE_SYMMETRIC_IO] = "APIC: Switch to symmetric I/O mode setup\n",
		[INTR_MODE_SYMMETRIC_IO_NO_ROUTING] = "APIC: Switch to symmetric I/O mode setup in no SMP routine\n",
	};

	if (interrupt_mode == INTR_MODE_PIC || !apic_mmio_base) {
		pr_info("APIC: Keep in PIC mode(8259)\n");
		return;
	}
	pr_info("%s", mode_lines[interrupt_mode]);
	if (mp_pic_mode) {
		lapic_clear();
		apic_verbose("Leaving PIC mode, enabling APIC mode.\n");
		imcr_pic_to_apic();
	}
	// "noapic" keeps the legacy lines on the 8259 behind LINT0's virtual wire.
	bool ioapic_used = interrupt_mode == INTR_MODE_SYMMETRIC_IO && !ioapic_support_off && ioapic_count;
	lapic_setup_cpu();
	if (ioapic_used)
		ioapic_early_enable();
	lapic_finish_setup();
	if (ioapic_used)
		ioapic_setup();
	else
		lapic_mark_legacy_vectors();
}

// There is no x2APIC mode here: firmware that handed over with it on leaves the APIC unusable.
void lapic_x2apic_check(void)
{
	u64 base;
	if (!boot_cpu_has(X86_FEATURE_APIC) || rdmsr_safe(MSR_IA32_APICBASE, &base))
		return;
	if (!(base & MSR_IA32_APICBASE_X2APIC_ENABLE))
		return;
	x2apic_preenabled = true;
	pr_err("Kernel does not support x2APIC, please recompile with CONFIG_X86_X2APIC.\n");
	pr_err("Disabling APIC, expect reduced performance and functionality.\n");
	lapic_disabled = true;
	feature_clear_everywhere(X86_FEATURE_APIC);
}

static int __init nolapic_option(char *)
{
	lapic_disabled = true;
	feature_clear_everywhere(X86_FEATURE_APIC);
	return 0;
}
early_param("nolapic", nolapic_option);

static int __init lapic_option(char *arg)
{
	if (arg && !strcmp(arg, "notscdeadline"))
		feature_clear_everywhere(X86_FEATURE_TSC_DEADLINE_TIMER);
	else
		lapic_force_on = 1;
	return 0;
}
early_param("lapic", lapic_option);

static int __init apic_extnmi_option(char *arg)
{
	return apic_extnmi_parse(arg);
}
early_param("apic_extnmi", apic_extnmi_option);
