// The boot check of the timer interrupt: the order of the wirings tried for IRQ 0 and the
// messages of each try; the routing itself is the caller's operation table.
#include <asm/io_apic.h>
#include <zantor/init.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

bool no_timer_check;
bool disable_timer_pin_1;
bool x2apic_preenabled;

static bool timer_ticks(const struct timer_check_ops *ops)
{
	return no_timer_check || ops->tick_works();
}

enum timer_route timer_check_run(const struct timer_check_ops *ops, struct timer_check_pins *pins)
{
	pins->no_pin1 = false;
	if (pins->pin1 == -1) {
		pins->no_pin1 = true;
		pins->pin1 = pins->pin2;
		pins->apic1 = pins->apic2;
	} else if (pins->pin2 == -1) {
		pins->pin2 = pins->pin1;
		pins->apic2 = pins->apic1;
	}

	if (pins->pin1 != -1) {
		ops->pin1_route();
		if (timer_ticks(ops)) {
			if (disable_timer_pin_1)
				ops->pin1_clear();
			return TIMER_VIA_IOAPIC;
		}
		ops->pin1_clear();
		if (!pins->no_pin1)
			pr_err("..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");
		pr_info("...trying to set up timer (IRQ0) through the 8259A ...\n");
		pr_info("..... (found apic %d pin %d) ...\n", pins->apic2, pins->pin2);
		ops->pic_route();
		if (timer_ticks(ops)) {
			pr_info("....... works.\n");
			return TIMER_VIA_8259;
		}
		ops->pic_unroute();
		pr_info("....... failed.\n");
	}

	pr_info("...trying to set up timer as Virtual Wire IRQ...\n");
	ops->virtual_wire_route();
	if (timer_ticks(ops)) {
		pr_info("..... works.\n");
		return TIMER_VIA_VIRTUAL_WIRE;
	}
	ops->virtual_wire_unroute();
	pr_info("..... failed.\n");

	pr_info("...trying to set up timer as ExtINT IRQ...\n");
	ops->extint_route();
	if (timer_ticks(ops)) {
		pr_info("..... works.\n");
		return TIMER_VIA_EXTINT;
	}
	pr_info("..... failed :\n");
	if (x2apic_preenabled)
		pr_info("Perhaps problem with the pre-enabled x2apic mode\n"
			"Try booting with x2apic and interrupt-remapping disabled in the bios.\n");
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting with the 'noapic' option.");
}

static int __init no_timer_check_option(char *)
{
	no_timer_check = true;
	return 1;
}
__setup("no_timer_check", no_timer_check_option);

static int __init disable_timer_pin_1_option(char *)
{
	disable_timer_pin_1 = true;
	return 0;
}
early_param("disable_timer_pin_1", disable_timer_pin_1_option);
