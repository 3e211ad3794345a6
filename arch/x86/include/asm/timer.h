// The PC's timer wiring: the legacy timer ports (PIT and the channel-2 gate), the global tick
// device and the start-up hooks that choose it, and what the local APIC timer offers the
// rest of the time code.
#pragma once

#include <asm/apicdef.h>
#include <asm/irq_vectors.h>
#include <zantor/compiler.h>
#include <zantor/irqreturn.h>
#include <zantor/types.h>

struct clock_event_device;
struct cpumask;

// Ports 0x40-0x43 (PIT) and 0x61 (channel-2 gate, speaker, terminal count); io_delay is the
// short pause slow legacy chips need after a write. Host tests install a fake PIT here.
struct timer_port_ops {
	u8 (*in)(u16 port);
	void (*out)(u8 value, u16 port);
	void (*io_delay)(void);
};
extern const struct timer_port_ops native_timer_port_ops;
extern const struct timer_port_ops *timer_ports;

constexpr u16 PIT_CH0 = 0x40;
constexpr u16 PIT_CH2 = 0x42;
constexpr u16 PIT_MODE = 0x43;
constexpr u16 PIT_GATE_PORT = 0x61;
constexpr u8 PIT_GATE_TERMINAL_COUNT = 0x20;

// The device that drives the tick while no per-CPU one does (HPET channel 0 or the PIT).
extern struct clock_event_device *global_clock_event;

// The timer steps of the architecture's start-up hooks; platforms may replace them before
// they run.
struct x86_timer_hooks {
	void (*setup_percpu_clockev)(void);
	void (*timer_init)(void);
	void (*wallclock_init)(void);
};
extern struct x86_timer_hooks x86_timer_hooks;

// The default "timer init": the HPET's legacy channel, else the PIT, then IRQ 0.
void hpet_time_init(void);
// IRQ 0: forwards to the global device's handler. Provided by the interrupt entry code.
irqreturn_t legacy_timer_irq_handler(int irq, void *dev_id);

// Local APIC timer (arch/x86/kernel/apic/apic_timer.cpp).
extern unsigned int lapic_ticks_per_jiffy;
extern int lapic_timer_disabled;
[[nodiscard]] bool lapic_timer_needs_pit(void);
void lapic_timer_boot_setup(void);
void lapic_timer_update_tsc_freq(void);

// What the local APIC timer needs from the APIC driver, installed by it once the boot CPU's
// APIC is set up and the interrupt mode chosen; null until then (no APIC timer).
struct lapic_timer_hw_ops {
	u32 (*read)(u32 reg);
	void (*write)(u32 reg, u32 value);
	void (*eoi)(void);
	void (*send_ipi_mask)(const struct cpumask *mask, unsigned int vector);
	// Per-CPU vector bookkeeping of the driver, or null.
	void (*vector_update)(unsigned int cpu, unsigned int vector, bool set);
	// The external 82489DX needs the divided-clock timer base.
	bool integrated;
	// The interrupt mode routes the timer through the APIC (not PIC or bare virtual wire).
	bool mode_usable;
};
extern const struct lapic_timer_hw_ops *lapic_timer_hw;
// Makes the timer use the installed APIC driver; the boot set-up does it when the interrupt
// mode routes through the local APIC.
void lapic_timer_attach(void);

constexpr u32 MSR_IA32_TSC_DEADLINE = 0x6e0;

struct pt_regs;
void lapic_timer_interrupt(struct pt_regs *regs);
void lapic_timer_program_lvtt(u32 count, bool oneshot, bool irqen);
void lapic_timer_setup_cpu(void);
void lapic_timer_secondary_setup(void);
// Calibration steps, reachable for tests: the PM-timer cross-check (true when the result is
// PM-referenced; may correct both deltas), the result check (false: too slow), and the
// jiffies verification window.
[[nodiscard]] bool lapic_pm_check(long *delta, long *tsc_delta, u32 pm_delta);
[[nodiscard]] bool lapic_calibration_apply(long delta);
[[nodiscard]] bool lapic_jiffies_delta_ok(unsigned long jiffies_delta);
extern struct clock_event_device lapic_timer_template;
