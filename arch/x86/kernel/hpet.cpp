// The HPET: start-up of the timer block found in the firmware tables (clocksource "hpet" and,
// with legacy replacement, channel 0 as the global tick device), the late hand-out of the
// other channels and the clock-event operations of a channel.
#define pr_fmt(fmt) "hpet: " fmt

#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/clocksource.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/list.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

constexpr unsigned int HPET_MAX_CHANNELS = 32;
constexpr u32 MSR_PKG_CST_CONFIG_CONTROL = 0xe2;

unsigned long hpet_fw_address;
unsigned long hpet_forced_address;
bool hpet_boot_disabled;
bool hpet_force_requested;
bool hpet_verbose_dump;
bool hpet_msi_off;

static void *hpet_virt;
static u32 hpet_freq;
static u32 hpet_boot_cfg;
static bool hpet_legacy_int_enabled;
static unsigned int hpet_nr_channels;
// No allocator serves start-up yet: the block has at most 32 channels, kept here.
static struct hpet_chan_record hpet_channel_store[HPET_MAX_CHANNELS];
static struct hpet_chan_record *hpet_channels;

// The block is device memory: an uncached mapping of its own.
static void *native_hpet_map(phys_addr_t pa, u32 size)
{
	return ioremap(pa, size);
}
static void native_hpet_unmap(void *va, u32)
{
	if (va)
		iounmap(va);
}
static u32 native_hpet_read(void *base, u32 reg) { return *(volatile u32 *)((char *)base + reg); }
static void native_hpet_write(void *base, u32 value, u32 reg)
{
	*(volatile u32 *)((char *)base + reg) = value;
}

const struct hpet_io_ops native_hpet_io_ops = {
	.map = native_hpet_map,
	.unmap = native_hpet_unmap,
	.read = native_hpet_read,
	.write = native_hpet_write,
};
const struct hpet_io_ops *hpet_io = &native_hpet_io_ops;

u32 hpet_readl(u32 reg)
{
	return hpet_io->read(hpet_virt, reg);
}

void hpet_writel(u32 value, u32 reg)
{
	hpet_io->write(hpet_virt, value, reg);
}

bool is_hpet_enabled(void)
{
	return !hpet_boot_disabled && hpet_fw_address && hpet_legacy_int_enabled;
}

unsigned int hpet_channel_count(void)
{
	return hpet_nr_channels;
}

struct hpet_chan_record *hpet_channel(unsigned int n)
{
	return hpet_channels && n < hpet_nr_channels ? &hpet_channels[n] : nullptr;
}

void hpet_config_dump(const char *function, int line)
{
	pr_info("%s(%d):\n", function, line);
	u32 id = hpet_readl(HPET_ID);
	pr_info("ID: 0x%x, PERIOD: 0x%x\n", id, hpet_readl(HPET_PERIOD));
	pr_info("CFG: 0x%x, STATUS: 0x%x\n", hpet_readl(HPET_CFG), hpet_readl(HPET_STATUS));
	pr_info("COUNTER_l: 0x%x, COUNTER_h: 0x%x\n", hpet_readl(HPET_COUNTER),
		hpet_readl(HPET_COUNTER + 4));
	unsigned int n = ((id & HPET_ID_NUMBER_MASK) >> HPET_ID_NUMBER_SHIFT) + 1;
	for (unsigned int i = 0; i < n; i++) {
		pr_info("T%d: CFG_l: 0x%x, CFG_h: 0x%x\n", (int)i, hpet_readl(hpet_tn_cfg(i)),
			hpet_readl(hpet_tn_cfg(i) + 4));
		pr_info("T%d: CMP_l: 0x%x, CMP_h: 0x%x\n", (int)i, hpet_readl(hpet_tn_cmp(i)),
			hpet_readl(hpet_tn_cmp(i) + 4));
		pr_info("T%d ROUTE_l: 0x%x, ROUTE_h: 0x%x\n", (int)i, hpet_readl(hpet_tn_route(i)),
			hpet_readl(hpet_tn_route(i) + 4));
	}
}

#define hpet_dump_if_verbose()                                                    \
	do {                                                                      \
		if (hpet_verbose_dump)                                            \
			hpet_config_dump(__func__, __LINE__);                    \
	} while (0)

static void hpet_counter_stop(void)
{
	hpet_writel(hpet_readl(HPET_CFG) & ~HPET_CFG_ENABLE, HPET_CFG);
}

static void hpet_counter_start(void)
{
	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_ENABLE, HPET_CFG);
}

void hpet_counter_restart(void)
{
	hpet_counter_stop();
	hpet_writel(0, HPET_COUNTER);
	hpet_writel(0, HPET_COUNTER + 4);
	hpet_counter_start();
}

// Clock-event operations of a channel.

static struct hpet_chan_record *hpet_chan_of(struct clock_event_device *evt)
{
	return (struct hpet_chan_record *)evt;
}

int hpet_ce_oneshot(struct clock_event_device *evt)
{
	unsigned int n = hpet_chan_of(evt)->num;
	u32 cfg = hpet_readl(hpet_tn_cfg(n));
	cfg &= ~HPET_TN_PERIODIC;
	cfg |= HPET_TN_ENABLE | HPET_TN_32BIT;
	hpet_writel(cfg, hpet_tn_cfg(n));
	return 0;
}

int hpet_ce_shutdown(struct clock_event_device *evt)
{
	unsigned int n = hpet_chan_of(evt)->num;
	hpet_writel(hpet_readl(hpet_tn_cfg(n)) & ~HPET_TN_ENABLE, hpet_tn_cfg(n));
	return 0;
}

int hpet_ce_next_event(unsigned long delta, struct clock_event_device *evt)
{
	unsigned int n = hpet_chan_of(evt)->num;
	u32 cnt = hpet_readl(HPET_COUNTER) + (u32)delta;
	hpet_writel(cnt, hpet_tn_cmp(n));
	// A comparator written too close to the counter may already have been passed: the match
	// is then lost until the counter wraps. 128 ticks leave room for slow writes.
	s32 res = (s32)(cnt - hpet_readl(HPET_COUNTER));
	return res < 128 ? -ETIME : 0;
}

int hpet_clkevt_set_state_periodic(struct clock_event_device *evt)
{
	unsigned int n = hpet_chan_of(evt)->num;

	hpet_counter_stop();
	u32 delta = (u32)(((u64)1000000 * evt->mult) >> evt->shift);
	u32 cfg = hpet_readl(hpet_tn_cfg(n));
	cfg |= HPET_TN_ENABLE | HPET_TN_PERIODIC | HPET_TN_SETVAL | HPET_TN_32BIT;
	hpet_writel(cfg, hpet_tn_cfg(n));
	u32 now = hpet_readl(HPET_COUNTER);
	hpet_writel(now + delta, hpet_tn_cmp(n));
	udelay(1);
	// With SETVAL still set, the second write sets the reload period.
	hpet_writel(delta, hpet_tn_cmp(n));
	hpet_counter_start();
	hpet_dump_if_verbose();
	return 0;
}

static void hpet_clkevt_legacy_resume(struct clock_event_device *)
{
	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_LEGACY, HPET_CFG);
	hpet_dump_if_verbose();
}

// Clocksource.

static u64 hpet_cs_read(struct clocksource *)
{
	return hpet_readl(HPET_COUNTER);
}

static void hpet_cs_resume(struct clocksource *)
{
	hpet_counter_restart();
}

static struct clocksource clocksource_hpet = {
	.read = hpet_cs_read,
	.mask = 0xffffffff,
	.name = "hpet",
	.rating = 250,
	.flags = CS_CONTINUOUS,
	.resume = hpet_cs_resume,
};

// Start-up.

static bool hpet_pc10_dysfunctional(void)
{
	if (!boot_cpu_has(X86_FEATURE_MONITOR) || boot_cpu_data.cpuid_level < 5)
		return false;
	struct cpuid_regs r = cpuid(5);
	if ((r.ecx & 3) != 3 || !(r.edx >> 28))
		return false;
	u64 v;
	if (rdmsr_safe(MSR_PKG_CST_CONFIG_CONTROL, &v) || !(v & 0x8))
		return false;
	if (hpet_force_requested) {
		pr_warn("HPET force enabled via command line, but dysfunctional in PC10.\n");
		return false;
	}
	pr_info("HPET dysfunctional in PC10. Force disabled.\n");
	return true;
}

static bool hpet_counter_counts(void)
{
	u32 start = hpet_readl(HPET_COUNTER);
	u64 t1 = rdtsc_read();
	do {
		if (hpet_readl(HPET_COUNTER) != start)
			return true;
	} while (rdtsc_read() - t1 < 200000);
	return false;
}

static void hpet_legacy_clockevent_register(struct hpet_chan_record *hc)
{
	struct clock_event_device *evt = &hc->evt;

	hc->cpu = (int)smp_processor_id();
	evt->name = "hpet";
	evt->cpumask = cpumask_of(smp_processor_id());
	evt->rating = 50;
	evt->irq = (s32)hc->irq;
	evt->bound_on = -1;
	evt->features = CE_FEAT_PERIODIC | CE_FEAT_ONESHOT;
	evt->set_oneshot = hpet_ce_oneshot;
	evt->set_shutdown = hpet_ce_shutdown;
	evt->set_periodic = hpet_clkevt_set_state_periodic;
	evt->set_next_event = hpet_ce_next_event;
	evt->resume = hpet_clkevt_legacy_resume;

	hpet_writel(hpet_readl(HPET_CFG) | HPET_CFG_LEGACY, HPET_CFG);
	hpet_legacy_int_enabled = true;
	clockevents_config_and_register(evt, hpet_freq, 192, 0x7fffffff);
	global_clock_event = evt;
}

static int hpet_give_up(void)
{
	hpet_channels = nullptr;
	hpet_io->unmap(hpet_virt, HPET_MMAP_SIZE);
	hpet_virt = nullptr;
	hpet_fw_address = 0;
	hpet_nr_channels = 0;
	hpet_boot_disabled = true;
	return 0;
}

int hpet_enable(void)
{
	if (hpet_boot_disabled || !hpet_fw_address)
		return 0;
	if (hpet_pc10_dysfunctional()) {
		hpet_boot_disabled = true;
		return 0;
	}
	hpet_virt = hpet_io->map(hpet_fw_address, HPET_MMAP_SIZE);
	if (!hpet_virt)
		return 0;

	u32 cfg = 0xffffffff;
	for (int i = 0; i < 1000 && cfg == 0xffffffff; i++)
		cfg = hpet_readl(HPET_CFG);
	if (cfg == 0xffffffff) {
		pr_warn("Config register invalid. Disabling HPET\n");
		return hpet_give_up();
	}

	u32 period = hpet_readl(HPET_PERIOD);
	if (period < HPET_MIN_PERIOD_FS || period > HPET_MAX_PERIOD_FS)
		return hpet_give_up();
	hpet_freq = (u32)div_u64(1000000000000000ULL, period);

	u32 id = hpet_readl(HPET_ID);
	hpet_dump_if_verbose();
	unsigned int channels = ((id & HPET_ID_NUMBER_MASK) >> HPET_ID_NUMBER_SHIFT) + 1;
	if (channels < 2)
		return hpet_give_up();

	memset(hpet_channel_store, 0, sizeof(hpet_channel_store));
	hpet_channels = hpet_channel_store;
	hpet_nr_channels = channels;

	hpet_boot_cfg = cfg;
	cfg &= ~(HPET_CFG_ENABLE | HPET_CFG_LEGACY);
	hpet_writel(cfg, HPET_CFG);
	if (cfg)
		pr_warn("Global config: Unknown bits %#x\n", cfg);

	for (unsigned int i = 0; i < channels; i++) {
		struct hpet_chan_record *hc = &hpet_channels[i];
		hc->num = i;
		hc->cpu = -1;
		u32 tcfg = hpet_readl(hpet_tn_cfg(i));
		hc->boot_cfg = tcfg;
		hc->irq = (tcfg & HPET_TN_ROUTE) >> HPET_TN_ROUTE_SHIFT;
		hpet_writel(tcfg & ~(HPET_TN_LEVEL | HPET_TN_ENABLE | HPET_TN_FSB), hpet_tn_cfg(i));
		u32 unknown = tcfg & 0xffff00c1u;
		if (unknown)
			pr_warn("Channel #%u config: Unknown bits %#x\n", i, unknown);
	}
	hpet_dump_if_verbose();

	hpet_counter_restart();
	if (!hpet_counter_counts()) {
		pr_warn("Counter not counting. HPET disabled\n");
		return hpet_give_up();
	}

	if (tsc_watchdog_disabled())
		clocksource_hpet.flags |= CS_MUST_VERIFY;
	(void)clocksource_register_hz(&clocksource_hpet, hpet_freq);

	if (!(id & HPET_ID_LEGSUP))
		return 0;
	hpet_legacy_clockevent_register(&hpet_channels[0]);
	hpet_channels[0].mode = HPET_MODE_LEGACY;
	hpet_channels[1].mode = HPET_MODE_LEGACY;
	return 1;
}

int hpet_late_init(void)
{
	if (hpet_boot_disabled)
		return -ENODEV;
	if (!hpet_fw_address) {
		if (!hpet_forced_address)
			return -ENODEV;
		hpet_fw_address = hpet_forced_address;
		(void)hpet_enable();
	}
	if (!hpet_virt)
		return -ENODEV;
	// The first free channel belongs to the HPET character device once it exists. Per-CPU
	// channels need MSI domains: none are made yet, as with the MSI quirk.
	for (unsigned int i = 0; i < hpet_nr_channels; i++) {
		if (hpet_channels[i].mode == HPET_MODE_UNUSED) {
			hpet_channels[i].mode = HPET_MODE_DEVICE;
			break;
		}
	}
	hpet_dump_if_verbose();
	return 0;
}
fs_initcall(hpet_late_init);

void hpet_reset_for_test(void)
{
	if (clocksource_hpet.list.next && !list_empty(&clocksource_hpet.list))
		(void)clocksource_unregister(&clocksource_hpet);
	hpet_channels = nullptr;
	hpet_virt = nullptr;
	hpet_fw_address = 0;
	hpet_forced_address = 0;
	hpet_nr_channels = 0;
	hpet_boot_disabled = false;
	hpet_force_requested = false;
	hpet_verbose_dump = false;
	hpet_legacy_int_enabled = false;
	hpet_freq = 0;
	clocksource_hpet.flags = CS_CONTINUOUS;
}

// "hpet=disable,force,verbose"; "nohpet".
static int hpet_option(char *str)
{
	while (str && *str) {
		char *next = strchr(str, ',');
		if (next)
			*next++ = '\0';
		if (!strcmp(str, "disable"))
			hpet_boot_disabled = true;
		else if (!strcmp(str, "force"))
			hpet_force_requested = true;
		else if (!strcmp(str, "verbose"))
			hpet_verbose_dump = true;
		str = next;
	}
	return 1;
}
__setup("hpet=", hpet_option);

static int nohpet_option(char *)
{
	hpet_boot_disabled = true;
	return 1;
}
__setup("nohpet", nohpet_option);
