// Fake PIT, HPET and firmware memory for the timer driver tests, and what the clock layers
// expect of timekeeping and the tick's neighbours (the log comes from the kernel's own printk
// here, which the interrupt layer pulls in).
#include "hwclock_fakes.h"

#include <cstring>

#include <asm/apic.h>
#include <zantor/clocksource.h>
#include <zantor/tick.h>

#include "cpu_fake.h"

// The APIC driver the timer would attach to; the tests install their own register fake.
const struct apic_driver *apic;
u32 boot_cpu_lapic_version;
unsigned long apic_mmio_base;
enum interrupt_mode interrupt_mode;
bool lapic_disabled;

u64 jiffies_64 = INITIAL_JIFFIES;
void jiffies_advance(unsigned long ticks) { jiffies_64 += ticks; }
int timekeeping_enter_suspend(void) { return 0; }
void timekeeping_leave_suspend(void) {}
void timekeeping_tick(void) {}
bool timekeeping_highres_capable(void) { return false; }
void update_tick_process_times(bool) {}
bool tick_interrupted_user(void) { return false; }
void tick_broadcast_offer_device(struct clock_event_device *) {}
bool tick_broadcast_claims_cpu(struct clock_event_device *, unsigned int) { return false; }
void tick_oneshot_notify(void) {}
int timekeeping_switch_clocksource(struct clocksource *) { return 0; }
bool tick_oneshot_active(void) { return false; }
void tick_note_clock_change(void) {}

#include "acpi_tables_min.h"

fake_pit_state fake_pit;
fake_hpet_state fake_hpet;
fake_phys_state fake_phys;

static u64 tsc_now;
static long tsc_reads;

static void tsc_hook(u64 now)
{
	tsc_now = now;
	if (++tsc_reads == fake_pit.spike_at)
		fake_tsc_set(now + fake_pit.spike_cycles, fake_pit.tsc_step);
}

u64 fake_tsc_now()
{
	return tsc_now;
}

// Channel 2 state: programmed at ch2_start with ch2_latch; reads alternate low, high byte.
static u64 ch2_start;
static u32 ch2_latch;
static int ch2_write_byte, ch2_read_byte;
static u16 ch2_latched;
static u8 gate = 0;

static long ch2_count()
{
	u64 elapsed = tsc_now - ch2_start;
	u64 pit_ticks = elapsed * 1193182 / (fake_pit.tsc_khz * 1000);
	return (long)ch2_latch - (long)pit_ticks;
}

static u8 fake_in(u16 port)
{
	if (port == PIT_GATE_PORT)
		return (u8)(gate | (ch2_count() <= 0 ? PIT_GATE_TERMINAL_COUNT : 0));
	if (port == PIT_CH2) {
		if (ch2_read_byte == 0) {
			long c = ch2_count();
			ch2_latched = (u16)(c < 0 ? 0 : c);
		}
		u8 v = ch2_read_byte ? (u8)(ch2_latched >> 8) : (u8)ch2_latched;
		ch2_read_byte ^= 1;
		return v;
	}
	return 0;
}

static void fake_out(u8 value, u16 port)
{
	fake_pit.writes.push_back({ port, value });
	if (port == PIT_GATE_PORT) {
		gate = value & 3;
	} else if (port == PIT_MODE && (value & 0xc0) == 0x80) {
		ch2_write_byte = 0;
		ch2_read_byte = 0;
		ch2_latch = 0;
	} else if (port == PIT_CH2) {
		if (ch2_write_byte == 0) {
			ch2_latch = value;
		} else {
			ch2_latch |= (u32)value << 8;
			ch2_start = tsc_now;
		}
		ch2_write_byte ^= 1;
	}
}

static void fake_io_delay() {}

static const timer_port_ops fake_ports = { fake_in, fake_out, fake_io_delay };

void fake_pit_install()
{
	fake_pit.writes.clear();
	tsc_reads = 0;
	tsc_now = 1000000;
	ch2_latch = 0;
	ch2_start = 0;
	fake_tsc_set(tsc_now, fake_pit.tsc_step);
	fake_tsc_hook = tsc_hook;
	timer_ports = &fake_ports;
}

void fake_pit_remove()
{
	timer_ports = &native_timer_port_ops;
	fake_tsc_hook = nullptr;
	fake_pit = {};
}

static void *hpet_map(phys_addr_t, u32)
{
	if (fake_hpet.map_fails)
		return nullptr;
	fake_hpet.mapped = true;
	return &fake_hpet;
}
static void hpet_unmap(void *, u32) { fake_hpet.mapped = false; }
static u32 hpet_read(void *, u32 reg)
{
	if (reg == HPET_COUNTER && fake_hpet.tsc_per_tick)
		return (u32)(tsc_now / fake_hpet.tsc_per_tick);
	u32 v = fake_hpet.regs[reg];
	if (reg == HPET_COUNTER && (fake_hpet.regs[HPET_CFG] & HPET_CFG_ENABLE))
		fake_hpet.regs[reg] = v + fake_hpet.counter_step;
	return v;
}
static void hpet_write(void *, u32 value, u32 reg) { fake_hpet.regs[reg] = value; }

static const hpet_io_ops fake_hpet_ops = { hpet_map, hpet_unmap, hpet_read, hpet_write };

void fake_hpet_install(u32 period_fs, unsigned int channels, bool legacy)
{
	fake_hpet = {};
	fake_hpet.regs[HPET_ID] = ((channels - 1) << HPET_ID_NUMBER_SHIFT) | (legacy ? HPET_ID_LEGSUP : 0) | 1;
	fake_hpet.regs[HPET_PERIOD] = period_fs;
	for (unsigned int i = 0; i < channels; i++)
		fake_hpet.regs[hpet_tn_cfg(i)] = HPET_TN_PERIODIC_CAP | HPET_TN_64BIT_CAP | (2u << HPET_TN_ROUTE_SHIFT);
	hpet_io = &fake_hpet_ops;
	hpet_reset_for_test();
	hpet_fw_address = 0xfed00000;
}

void fake_hpet_remove()
{
	hpet_reset_for_test();
	hpet_io = &native_hpet_io_ops;
}

static const void *phys_map(phys_addr_t pa, u32 len)
{
	if ((u64)pa + len > fake_phys.mem.size())
		return nullptr;
	fake_phys.maps++;
	return fake_phys.mem.data() + pa;
}
static void phys_unmap(const void *, u32) { fake_phys.unmaps++; }
static const acpi_min_ops fake_acpi_ops = { phys_map, phys_unmap };

void fake_phys_install(size_t size)
{
	fake_phys = {};
	fake_phys.mem.assign(size, 0);
	acpi_min = &fake_acpi_ops;
}

void fake_phys_remove()
{
	acpi_min = &native_acpi_min_ops;
	fake_phys = {};
}

void fake_phys_put(u32 pa, const std::vector<u8> &bytes)
{
	std::memcpy(fake_phys.mem.data() + pa, bytes.data(), bytes.size());
}
