// TSC frequency from model-specific registers on the Intel models whose bus clock is fixed by
// an FSB-frequency index: the bus clock times the core ratio.
#define pr_fmt(fmt) "tsc: " fmt

#include <asm/cpu_device_id.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/timer.h>
#include <asm/tsc.h>
#include <zantor/jiffies.h>
#include <zantor/printk.h>

constexpr u32 MSR_FSB_FREQ = 0xcd;
constexpr u32 MSR_PLATFORM_INFO = 0xce;
constexpr u32 MSR_IA32_PERF_STATUS = 0x198;
constexpr unsigned int TSC_MSR_INDEXES = 16;

struct tsc_freq_ratio {
	u32 multiplier;
	u32 divider;
};

// One model's bus-clock table: either {multiplier, divider} pairs of 100 MHz or fixed kHz.
struct tsc_msr_desc {
	bool ratio_from_platform_info;
	struct tsc_freq_ratio ratios[TSC_MSR_INDEXES];
	u32 fixed_khz[TSC_MSR_INDEXES];
	u32 index_mask;
};

static const struct tsc_msr_desc tsc_msr_penwell = {
	false, {}, { 0, 0, 0, 0, 0, 99840, 0, 83200 }, 0x7,
};
static const struct tsc_msr_desc tsc_msr_clovertrail = {
	false, {}, { 0, 133200, 0, 0, 0, 99840, 0, 83200 }, 0x7,
};
static const struct tsc_msr_desc tsc_msr_silvermont = {
	true, { { 5, 6 }, { 1, 1 }, { 4, 3 }, { 7, 6 }, { 4, 5 } }, {}, 0x7,
};
static const struct tsc_msr_desc tsc_msr_merrifield = {
	true, { { 0, 0 }, { 1, 1 }, { 4, 3 } }, {}, 0x7,
};
static const struct tsc_msr_desc tsc_msr_airmont = {
	true,
	{ { 5, 6 }, { 1, 1 }, { 4, 3 }, { 7, 6 }, { 4, 5 }, { 14, 15 }, { 9, 10 }, { 8, 9 }, { 7, 8 } },
	{},
	0xf,
};
static const struct tsc_msr_desc tsc_msr_moorefield = {
	true, { { 5, 6 }, { 1, 1 }, { 4, 3 }, { 1, 1 } }, {}, 0xf,
};
static const struct tsc_msr_desc tsc_msr_lightning = {
	true, {},
	{ 78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000,
	  78000, 78000, 78000, 78000, 78000, 78000, 78000, 78000 },
	0xf,
};

static const struct cpu_match_entry tsc_msr_table[] = {
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x27, &tsc_msr_penwell),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x35, &tsc_msr_clovertrail),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x37, &tsc_msr_silvermont),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x4a, &tsc_msr_merrifield),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x4c, &tsc_msr_airmont),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x5a, &tsc_msr_moorefield),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, 0x75, &tsc_msr_lightning),
	{},
};

static u64 tsc_msr_read(u32 msr)
{
	u64 v;
	return rdmsr_safe(msr, &v) ? 0 : v;
}

unsigned long tsc_khz_from_msr(void)
{
	const struct cpu_match_entry *id = x86_match_cpu(tsc_msr_table);
	if (!id)
		return 0;
	const struct tsc_msr_desc *md = (const struct tsc_msr_desc *)id->driver_data;

	u32 ratio;
	if (md->ratio_from_platform_info)
		ratio = (u32)(tsc_msr_read(MSR_PLATFORM_INFO) >> 8) & 0xff;
	else
		ratio = (u32)(tsc_msr_read(MSR_IA32_PERF_STATUS) >> 40) & 0x1f;

	u32 index = (u32)tsc_msr_read(MSR_FSB_FREQ) & md->index_mask;
	const struct tsc_freq_ratio *r = &md->ratios[index];
	u32 freq, res;
	if (r->divider) {
		u32 ref = 100000 * r->multiplier;
		freq = (ref + r->divider / 2) / r->divider;
		// At most 1,400,000 x 255: the product fits 32 bits.
		res = (ref * ratio + r->divider / 2) / r->divider;
	} else {
		freq = md->fixed_khz[index];
		res = freq * ratio;
	}
	if (!freq)
		pr_err("Error MSR_FSB_FREQ index %d is unknown\n", (int)index);

	lapic_ticks_per_jiffy = freq * 1000 / HZ;
	feature_force(X86_FEATURE_TSC_KNOWN_FREQ);
	feature_force(X86_FEATURE_TSC_RELIABLE);
	return res;
}
