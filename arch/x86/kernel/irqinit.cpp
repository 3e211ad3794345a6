// Start-up of x86 interrupts: the interrupt layer's architecture hooks (how many descriptors to
// preallocate, the lowest dynamic number), the ISA interrupt set-up on the legacy PIC, and the
// gates of the device and system vectors.
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/idt.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/segment.h>
#include <asm/vector.h>
#include <zantor/bitops.h>
#include <zantor/init.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

#include "../../../init/start_calls.h"

static unsigned int nr_legacy_irqs(void)
{
	return (unsigned int)legacy_pic->nr_legacy_irqs;
}

// Sizes the interrupt count for the CPUs and interrupt sources there are, then probes the PIC.
unsigned int irq_count_estimate(void)
{
	unsigned int ids = nr_cpu_ids, top = gsi_top;
	unsigned int nr = irq_get_nr_irqs();

	if (nr > 256 * ids)
		nr = irq_set_nr_irqs(256 * ids);
	unsigned int est = top + NR_IRQS_LEGACY + 8 * ids;
	est += top <= 16 ? 8 * ids : 16 * top;
	if (est < nr)
		irq_set_nr_irqs(est);
	return (unsigned int)legacy_pic->probe();
}

unsigned int arch_irq_prealloc_count(void)
{
	return irq_count_estimate();
}

// The vector domain and its matrix exist before the ISA set-up reserves the system and legacy
// vectors.
int arch_irq_early_init(void)
{
	return vector_domain_init();
}

// Numbers below the last global system interrupt belong to the interrupt controllers.
unsigned int arch_irq_dynamic_base(unsigned int from)
{
	unsigned int lower = gsi_top ? gsi_top : NR_IRQS_LEGACY;
	return from < lower ? lower : from;
}

static void __init gate_write(unsigned int vector, const void *stub)
{
	idt_table[vector] = gate_pack((unsigned long)stub, KERNEL_CS, GATE_INTERRUPT, 0);
}

static void __init system_gate_write(unsigned int vector, void (*stub)(void))
{
	gate_write(vector, (const void *)stub);
	__set_bit(vector, system_vectors);
}

void __init idt_setup_apic_and_irq_gates(void)
{
	static const struct {
		unsigned int vector;
		void (*stub)(void);
	} sysvecs[] = {
		{ LOCAL_TIMER_VECTOR, sysvec_lapic_timer },
		{ DEFERRED_ERROR_VECTOR, sysvec_deferred_error },
		{ IRQ_WORK_VECTOR, sysvec_irq_work },
		{ X86_PLATFORM_IPI_VECTOR, sysvec_platform_ipi },
		{ REBOOT_VECTOR, sysvec_reboot },
		{ THRESHOLD_APIC_VECTOR, sysvec_threshold },
		{ THERMAL_APIC_VECTOR, sysvec_thermal },
		{ CALL_FUNCTION_SINGLE_VECTOR, sysvec_call_function_single },
		{ CALL_FUNCTION_VECTOR, sysvec_call_function },
		{ RESCHEDULE_VECTOR, sysvec_reschedule },
		{ ERROR_APIC_VECTOR, sysvec_error_interrupt },
		{ SPURIOUS_APIC_VECTOR, sysvec_spurious_interrupt },
	};

	for (const auto &s : sysvecs)
		system_gate_write(s.vector, s.stub);
	// The system-call gate is installed by the system-call code, never as a device stub.
	__set_bit(IA32_SYSCALL_VECTOR, system_vectors);

	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < FIRST_SYSTEM_VECTOR; v++) {
		if (vector_is_system(v))
			continue;
		gate_write(v, irq_entries_start + (v - FIRST_EXTERNAL_VECTOR) * IRQ_ENTRY_STUB_SIZE);
	}
	for (unsigned int v = FIRST_SYSTEM_VECTOR; v < NR_VECTORS; v++) {
		if (vector_is_system(v))
			continue;
		gate_write(v, spurious_entries_start + (v - FIRST_SYSTEM_VECTOR) * IRQ_ENTRY_STUB_SIZE);
	}
}

static void __init native_init_irq(void)
{
	idt_setup_apic_and_irq_gates();
	lapic_reserve_system_vectors();
	if (!acpi_ioapic && nr_legacy_irqs()) {
		if (request_irq(PIC_CASCADE_IR, no_action, IRQF_NO_THREAD | IRQF_COND_ONESHOT, "cascade", nullptr))
			pr_err("%s: request_irq() failed\n", "cascade");
	}
}

// The ISA interrupts start on the PIC: every legacy line gets the PIC's chip with the level
// flow handler and its vector 0x30 + n on the boot CPU.
void __init init_irq_vectors(void)
{
	lapic_init_virtual_wire();
	legacy_pic->init(0);
	for (unsigned int i = 0; i < nr_legacy_irqs(); i++) {
		irq_set_chip_and_handler(i, legacy_pic->chip, handle_level_irq);
		irq_set_status_flags(i, IRQ_LEVEL);
	}
	for (unsigned int i = 0; i < nr_legacy_irqs(); i++)
		per_cpu(vector_desc_table, 0)[ISA_IRQ_VECTOR(i)] = irq_descriptor_lookup(i);
	if (irq_stacks_init(0))
		panic("Failed to allocate the boot CPU's interrupt stacks\n");
	native_init_irq();
	select_interrupt_mode();
}
