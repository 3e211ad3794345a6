// The PC's timer start-up: the global tick device (the HPET's legacy channel, else the PIT) and
// IRQ 0, the boot CPU's local APIC timer, and the late TSC set-up, run from the late time hook.
#include <asm/hpet.h>
#include <asm/i8253.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/interrupt.h>
#include <zantor/printk.h>

#include "../../../init/start_calls.h"

// The interrupt entry code defines the IRQ 0 handler; until it is linked in there is nothing
// to request, and the global device is programmed without its interrupt reaching anyone.
extern irqreturn_t legacy_timer_irq_handler(int irq, void *dev_id) __attribute__((weak));

// IRQF_TIMER, no balancing, polled with the others when unhandled, and no debug accounting.
constexpr unsigned long LEGACY_TIMER_IRQ_FLAGS = 0x215a00;

static void legacy_timer_irq_setup(void)
{
	if (!legacy_timer_irq_handler)
		return;
	if (request_irq(0, legacy_timer_irq_handler, LEGACY_TIMER_IRQ_FLAGS, "timer", nullptr))
		pr_info("Failed to register legacy timer interrupt\n");
}

static bool pit_timer_init(void)
{
	if (!lapic_timer_needs_pit()) {
		// The per-CPU timers do without it: make sure it does not interrupt.
		pit_clockevent_stop();
		return false;
	}
	(void)pit_clockevent_setup(true);
	global_clock_event = &i8253_clockevent;
	return true;
}

void hpet_time_init(void)
{
	if (!hpet_fw_address && !hpet_boot_disabled)
		hpet_fw_address = acpi_hpet_address_find();
	if (!hpet_enable() && !pit_timer_init())
		return;
	legacy_timer_irq_setup();
}

static void wallclock_init_none(void)
{
}

struct x86_timer_hooks x86_timer_hooks = {
	.setup_percpu_clockev = lapic_timer_boot_setup,
	.timer_init = hpet_time_init,
	.wallclock_init = wallclock_init_none,
};

// The APIC code's driver probe and interrupt-mode set-up (asm/apic.h, whose register names
// this file's timer header also defines).
void apic_probe_driver(void);
void interrupt_mode_init(void);

static void x86_late_time_init(void)
{
	x86_timer_hooks.timer_init();
	apic_probe_driver();
	interrupt_mode_init();
	x86_timer_hooks.setup_percpu_clockev();
	tsc_setup_late();
}

// Set by the time set-up of step 21, run by start-up after interrupts are enabled.
static void (*late_time_hook)(void);

void arch_time_init(void)
{
	late_time_hook = x86_late_time_init;
}

void arch_late_time_init(void)
{
	if (late_time_hook)
		late_time_hook();
}
