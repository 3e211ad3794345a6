// CPU identification: the boot CPU in two steps (early, before memory management, and full at
// the end of the architecture set-up) and every other CPU in one step as it comes online. The
// result is the CPU's `cpu_info_record`; the boot CPU's record narrows to what all CPUs offer.
#include <asm/cpu_device_id.h>
#include <asm/delay.h>
#include <asm/msr.h>
#include <asm/topology.h>
#include <zantor/bug.h>
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/taint.h>

#include "cpu.h"

DEFINE_PER_CPU(struct cpu_info_record, cpu_info);

// Written with atomic ORs: other CPUs read them while they identify themselves.
u32 forced_on_caps[NCAPINTS + NBUGINTS];
u32 forced_off_caps[NCAPINTS + NBUGINTS];
// Set once by boot-time code patching; kept here until that code owns it.

const struct x86_cpu_dev *vendor_records[X86_VENDOR_RECORDS_MAX];
const struct x86_cpu_dev *this_cpu_dev = &default_cpu_dev;

// Filled by the vendor's detect_tlb hook, printed once by cpu_finalize_boot.
u16 tlb_lli[ENTRIES_NR];
u16 tlb_lld[ENTRIES_NR];

int cachesize_override = -1;
bool disable_x86_serial_nr = true;

static bool unknown_vendor_reported;
static bool umip_reported;

void cpu_identify_state_reset(void)
{
	__builtin_memset(forced_on_caps, 0, sizeof(forced_on_caps));
	__builtin_memset(forced_off_caps, 0, sizeof(forced_off_caps));
	__builtin_memset(vendor_records, 0, sizeof(vendor_records));
	this_cpu_dev = &default_cpu_dev;
	alternatives_patched = false;
	unknown_vendor_reported = false;
	umip_reported = false;
	cachesize_override = -1;
	disable_x86_serial_nr = true;
	cpu_feature_deps_reset();
	cr4_state_reset();
}

void forced_caps_apply(struct cpu_info_record *c)
{
	for (u32 i = 0; i < NCAPINTS + NBUGINTS; i++) {
		c->capability[i] &= ~forced_off_caps[i];
		c->capability[i] |= forced_on_caps[i];
	}
}

void feature_force(u32 bit)
{
	if (bit >= X86_CAP_BITS) {
		WARN_ON_ONCE(1);
		return;
	}
	// Patched code paths keep the choice made without this bit.
	WARN_ON(alternatives_patched && !boot_cpu_has(bit));
	feature_set(&boot_cpu_data, bit);
	__atomic_fetch_or(&forced_on_caps[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

void bug_force(u32 bit)
{
	feature_force(bit);
}

bool cpuid_present(void)
{
	return eflags_bits_toggle(X86_EFLAGS_ID);
}

void cpuid_read_basic(struct cpu_info_record *c)
{
	c->cpuid_level = 0;
	__builtin_memset(c->vendor_id, 0, sizeof(c->vendor_id));
	struct cpuid_regs r = cpuid(0);
	c->cpuid_level = (s32)r.eax;
	__builtin_memcpy(c->vendor_id + 0, &r.ebx, 4);
	__builtin_memcpy(c->vendor_id + 4, &r.edx, 4);
	__builtin_memcpy(c->vendor_id + 8, &r.ecx, 4);
	c->family = 4;
	if (c->cpuid_level < 1)
		return;
	r = cpuid(1);
	c->family = (u8)x86_family(r.eax);
	c->model = (u8)x86_model(r.eax);
	c->stepping = (u8)x86_stepping(r.eax);
	if (r.edx & (1u << (X86_FEATURE_CLFLUSH % 32))) {
		c->clflush_size = (u16)(((r.ebx >> 8) & 0xff) * 8);
		c->cache_alignment = c->clflush_size;
	}
}

void cpu_vendor_select(struct cpu_info_record *c)
{
	for (unsigned int i = 0; i < X86_VENDOR_RECORDS_MAX && vendor_records[i]; i++) {
		const struct x86_cpu_dev *dev = vendor_records[i];
		if (strcmp(c->vendor_id, dev->ident[0]) == 0 ||
		    (dev->ident[1] && strcmp(c->vendor_id, dev->ident[1]) == 0)) {
			this_cpu_dev = dev;
			c->vendor = (u8)dev->vendor;
			return;
		}
	}
	if (!unknown_vendor_reported) {
		unknown_vendor_reported = true;
		pr_err("CPU: vendor_id '%s' unknown, using generic init.\n"
		       "CPU: Your system may be unstable.\n", c->vendor_id);
	}
	c->vendor = X86_VENDOR_UNKNOWN;
	this_cpu_dev = &default_cpu_dev;
}

enum cpuid_reg { CR_EAX, CR_EBX, CR_ECX, CR_EDX };

// Flags that CPUID reports outside the leaves that fill whole words.
struct scattered_row {
	u16 feature;
	u8 reg;
	u8 bit;
	u32 leaf;
	u32 subleaf;
};

static const struct scattered_row scattered_rows[] = {
	{ X86_FEATURE_APERFMPERF, CR_ECX, 0, 0x00000006, 0 },
	{ X86_FEATURE_EPB, CR_ECX, 3, 0x00000006, 0 },
	{ X86_FEATURE_INTEL_PPIN, CR_EBX, 0, 0x00000007, 1 },
	{ 21 * 32 + 16, CR_ECX, 5, 0x00000007, 1 },
	{ 21 * 32 + 9, CR_EDX, 21, 0x00000007, 1 },
	{ 11 * 32 + 11, CR_EDX, 2, 0x00000007, 2 },
	{ X86_FEATURE_BHI_CTRL, CR_EDX, 4, 0x00000007, 2 },
	{ X86_FEATURE_CQM_LLC, CR_EDX, 1, 0x0000000f, 0 },
	{ X86_FEATURE_CQM_OCCUP_LLC, CR_EDX, 0, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_TOTAL, CR_EDX, 1, 0x0000000f, 1 },
	{ X86_FEATURE_CQM_MBM_LOCAL, CR_EDX, 2, 0x0000000f, 1 },
	{ X86_FEATURE_CAT_L3, CR_EBX, 1, 0x00000010, 0 },
	{ X86_FEATURE_CAT_L2, CR_EBX, 2, 0x00000010, 0 },
	{ X86_FEATURE_CDP_L3, CR_ECX, 2, 0x00000010, 1 },
	{ X86_FEATURE_CDP_L2, CR_ECX, 2, 0x00000010, 2 },
	{ X86_FEATURE_MBA, CR_EBX, 3, 0x00000010, 0 },
	{ 11 * 32 + 7, CR_ECX, 0, 0x00000010, 3 },
	{ 11 * 32 + 8, CR_EAX, 0, 0x00000012, 0 },
	{ 11 * 32 + 9, CR_EAX, 1, 0x00000012, 0 },
	{ 11 * 32 + 18, CR_EAX, 11, 0x00000012, 0 },
	{ X86_FEATURE_HW_PSTATE, CR_EDX, 7, 0x80000007, 0 },
	{ X86_FEATURE_CPB, CR_EDX, 9, 0x80000007, 0 },
	{ X86_FEATURE_PROC_FEEDBACK, CR_EDX, 11, 0x80000007, 0 },
	{ 21 * 32 + 5, CR_EDX, 15, 0x80000007, 0 },
	{ X86_FEATURE_MBA, CR_EBX, 6, 0x80000008, 0 },
	{ 8 * 32 + 4, CR_EBX, 31, 0x8000001f, 0 },
	{ 11 * 32 + 21, CR_EBX, 2, 0x80000020, 0 },
	{ 11 * 32 + 22, CR_EBX, 3, 0x80000020, 0 },
	{ 21 * 32 + 15, CR_EBX, 5, 0x80000020, 0 },
	{ X86_FEATURE_TSA_SQ_NO, CR_ECX, 1, 0x80000021, 0 },
	{ X86_FEATURE_TSA_L1_NO, CR_ECX, 2, 0x80000021, 0 },
	{ 21 * 32 + 7, CR_EAX, 22, 0x80000021, 0 },
	{ X86_FEATURE_PERFMON_V2, CR_EAX, 0, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_V2, CR_EAX, 1, 0x80000022, 0 },
	{ X86_FEATURE_AMD_LBR_PMC_FREEZE, CR_EAX, 2, 0x80000022, 0 },
	{ 21 * 32 + 6, CR_EAX, 30, 0x80000026, 0 },
};
static_assert(ARRAY_SIZE(scattered_rows) == 36);

static u32 cpuid_reg_pick(const struct cpuid_regs &r, u8 reg)
{
	switch (reg) {
	case CR_EAX: return r.eax;
	case CR_EBX: return r.ebx;
	case CR_ECX: return r.ecx;
	default:     return r.edx;
	}
}

static void scattered_caps_read(struct cpu_info_record *c)
{
	for (const struct scattered_row &row : scattered_rows) {
		u32 max = cpuid_eax(row.leaf & 0xffff0000);
		if (max < row.leaf || max > (row.leaf | 0xffff))
			continue;
		struct cpuid_regs r = cpuid_count(row.leaf, row.subleaf);
		if (cpuid_reg_pick(r, row.reg) & (1u << row.bit))
			feature_set(c, row.feature);
	}
}

// The speculation controls as one set of flags, whichever vendor's CPUID bits announced them.
static void spec_ctrl_caps_synthesize(struct cpu_info_record *c)
{
	if (cpu_feature_test(c, X86_FEATURE_SPEC_CTRL)) {
		feature_set(c, X86_FEATURE_IBRS);
		feature_set(c, X86_FEATURE_IBPB);
		feature_set(c, X86_FEATURE_SPEC_CTRL_MSR_PRESENT);
	}
	if (cpu_feature_test(c, X86_FEATURE_INTEL_STIBP))
		feature_set(c, X86_FEATURE_STIBP);
	if (cpu_feature_test(c, X86_FEATURE_SPEC_CTRL_SSBD) || cpu_feature_test(c, X86_FEATURE_VIRT_SSBD))
		feature_set(c, X86_FEATURE_SSBD);
	if (cpu_feature_test(c, X86_FEATURE_AMD_IBRS)) {
		feature_set(c, X86_FEATURE_IBRS);
		feature_set(c, X86_FEATURE_SPEC_CTRL_MSR_PRESENT);
	}
	if (cpu_feature_test(c, X86_FEATURE_AMD_IBPB))
		feature_set(c, X86_FEATURE_IBPB);
	if (cpu_feature_test(c, X86_FEATURE_AMD_STIBP)) {
		feature_set(c, X86_FEATURE_STIBP);
		feature_set(c, X86_FEATURE_SPEC_CTRL_MSR_PRESENT);
	}
	if (cpu_feature_test(c, X86_FEATURE_AMD_SSBD)) {
		feature_set(c, X86_FEATURE_SSBD);
		feature_set(c, X86_FEATURE_SPEC_CTRL_MSR_PRESENT);
		c->capability[X86_FEATURE_VIRT_SSBD / 32] &= ~(1u << (X86_FEATURE_VIRT_SSBD % 32));
	}
}

void cpu_caps_read(struct cpu_info_record *c)
{
	struct cpuid_regs r;
	if (c->cpuid_level >= 1) {
		r = cpuid(1);
		c->capability[0] = r.edx;
		c->capability[4] = r.ecx;
	}
	if (c->cpuid_level >= 6)
		c->capability[14] = cpuid_eax(6);
	if (c->cpuid_level >= 7) {
		r = cpuid_count(7, 0);
		c->capability[9] = r.ebx;
		c->capability[16] = r.ecx;
		c->capability[18] = r.edx;
		if (r.eax)
			c->capability[12] = cpuid_count(7, 1).eax;
	}
	if (c->cpuid_level >= 13)
		c->capability[10] = cpuid_count(13, 1).eax;

	u32 ext = cpuid_eax(0x80000000);
	c->extended_cpuid_level = (ext >> 16) == 0x8000 ? ext : 0;
	ext = c->extended_cpuid_level;
	if (ext >= 0x80000001) {
		r = cpuid(0x80000001);
		c->capability[1] = r.edx;
		c->capability[6] = r.ecx;
	}
	if (ext >= 0x80000007) {
		r = cpuid(0x80000007);
		c->capability[17] = r.ebx;
		c->power = r.edx;
	}
	if (ext >= 0x80000008)
		c->capability[13] = cpuid_ebx(0x80000008);
	if (ext >= 0x8000000a)
		c->capability[15] = cpuid_edx(0x8000000a);
	if (ext >= 0x8000001f)
		c->capability[19] = cpuid_eax(0x8000001f);
	if (ext >= 0x80000021)
		c->capability[20] = cpuid_eax(0x80000021);

	scattered_caps_read(c);
	spec_ctrl_caps_synthesize(c);
	forced_caps_apply(c);
}

void cpu_address_sizes_read(struct cpu_info_record *c)
{
	if (cpu_feature_test(c, X86_FEATURE_CPUID) && c->extended_cpuid_level >= 0x80000008) {
		u32 eax = cpuid_eax(0x80000008);
		c->phys_bits = (u8)(eax & 0xff);
		c->virt_bits = (u8)((eax >> 8) & 0xff);
		if (!c->clflush_size)
			c->clflush_size = 32;
	} else {
		c->virt_bits = 32;
		c->clflush_size = 32;
		c->phys_bits = (cpu_feature_test(c, X86_FEATURE_PAE) || cpu_feature_test(c, X86_FEATURE_PSE36))
				       ? 36 : 32;
	}
	c->cache_bits = c->phys_bits;
	c->cache_alignment = c->clflush_size;
}

void cpu_model_name_read(struct cpu_info_record *c)
{
	if (c->extended_cpuid_level < 0x80000004)
		return;
	char raw[49];
	for (u32 i = 0; i < 3; i++) {
		struct cpuid_regs r = cpuid(0x80000002 + i);
		__builtin_memcpy(raw + i * 16 + 0, &r.eax, 4);
		__builtin_memcpy(raw + i * 16 + 4, &r.ebx, 4);
		__builtin_memcpy(raw + i * 16 + 8, &r.ecx, 4);
		__builtin_memcpy(raw + i * 16 + 12, &r.edx, 4);
	}
	raw[48] = '\0';
	const char *p = raw;
	while (*p == ' ')
		p++;
	size_t len = strlen(p);
	while (len && isspace(p[len - 1]))
		len--;
	__builtin_memcpy(c->model_id, p, len);
	c->model_id[len] = '\0';
}

// Features that need a basic CPUID leaf the processor may not have.
static const struct {
	u32 feature;
	u32 level;
} cpuid_level_rows[] = {
	{ X86_FEATURE_MONITOR, 0x00000005 },
	{ X86_FEATURE_DCA, 0x00000009 },
	{ X86_FEATURE_XSAVE, 0x0000000d },
};

void cpu_level_filter(struct cpu_info_record *c, bool warn)
{
	for (const auto &row : cpuid_level_rows) {
		if (!cpu_feature_test(c, row.feature))
			continue;
		bool extended = row.level & 0x80000000;
		if (extended ? row.level <= c->extended_cpuid_level
			     : (s32)row.level <= c->cpuid_level)
			continue;
		if (warn)
			pr_warn("CPU: CPU feature %s disabled, no CPUID level 0x%x\n",
				x86_cap_name(row.feature), row.level);
		feature_clear(c, row.feature);
	}
}

void cpu_rdrand_check(struct cpu_info_record *c)
{
	if (!cpu_feature_test(c, X86_FEATURE_RDRAND))
		return;
	u32 prev = 0;
	int changes = 0;
	bool failed = false;
	for (int i = 0; i < 8 && !failed; i++) {
		u32 v;
		int tries = 10;
		while (!rdrand_once(&v) && --tries)
			;
		if (!tries) {
			failed = true;
			break;
		}
		if (i && v != prev)
			changes++;
		prev = v;
	}
	// Five of the seven successive pairs must differ.
	if (failed || changes < 5) {
		feature_clear(c, X86_FEATURE_RDRAND);
		feature_clear(c, X86_FEATURE_RDSEED);
		pr_emerg("RDRAND is not reliable on this platform; disabling.\n");
	}
}

// Protected processor inventory number: which registers, by vendor and model.
struct ppin_regs {
	u32 ctl;
	u32 number;
	u32 feature;
};
static const struct ppin_regs ppin_amd = { MSR_AMD_PPIN_CTL, MSR_AMD_PPIN, X86_FEATURE_AMD_PPIN };
static const struct ppin_regs ppin_intel = { MSR_IA32_PPIN_CTL, MSR_IA32_PPIN, X86_FEATURE_INTEL_PPIN };

#define PPIN_INTEL_MODEL(m) X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_INTEL, 6, m, (unsigned long)&ppin_intel)
static const struct cpu_match_entry ppin_cpus[] = {
	X86_MATCH_FEATURE(X86_FEATURE_AMD_PPIN, (unsigned long)&ppin_amd),
	X86_MATCH_FEATURE(X86_FEATURE_INTEL_PPIN, (unsigned long)&ppin_intel),
	PPIN_INTEL_MODEL(0x3e), PPIN_INTEL_MODEL(0x3f), PPIN_INTEL_MODEL(0x56),
	PPIN_INTEL_MODEL(0x4f), PPIN_INTEL_MODEL(0x55), PPIN_INTEL_MODEL(0x6a),
	PPIN_INTEL_MODEL(0x6c), PPIN_INTEL_MODEL(0x8f), PPIN_INTEL_MODEL(0xcf),
	PPIN_INTEL_MODEL(0x57), PPIN_INTEL_MODEL(0x85),
	{},
};

void cpu_ppin_probe(struct cpu_info_record *c)
{
	const struct cpu_match_entry *m = x86_match_cpu(ppin_cpus);
	if (!m)
		return;
	const struct ppin_regs *regs = (const struct ppin_regs *)m->driver_data;
	u64 ctl;
	if (rdmsr_safe(regs->ctl, &ctl))
		goto absent;
	// Locked and disabled.
	if ((ctl & 3) == 1)
		goto absent;
	if (!(ctl & 2)) {
		if (wrmsr_safe(regs->ctl, ctl | 2) || rdmsr_safe(regs->ctl, &ctl))
			goto absent;
	}
	if (ctl & 2) {
		u64 ppin;
		if (rdmsr_safe(regs->number, &ppin))
			goto absent;
		c->ppin = ppin;
		feature_set(c, regs->feature);
		return;
	}
absent:
	feature_clear_everywhere(regs->feature);
}

void cpu_model_name_fallback(struct cpu_info_record *c)
{
	if (c->model_id[0])
		return;
	if (c->model <= 15) {
		for (const struct legacy_model_names &row : this_cpu_dev->legacy_models) {
			if (!row.family)
				break;
			if (row.family == c->family && row.names[c->model]) {
				strscpy(c->model_id, row.names[c->model], sizeof(c->model_id));
				return;
			}
		}
	}
	snprintf(c->model_id, sizeof(c->model_id), "%02x/%02x", c->family, c->model);
}

static void cpu_no_cpuid_identify(struct cpu_info_record *c)
{
	// A 486 can toggle EFLAGS.AC, a 386 cannot.
	c->family = eflags_bits_toggle(X86_EFLAGS_AC) ? 4 : 3;
	c->cpuid_level = -1;
	for (unsigned int i = 0; i < X86_VENDOR_RECORDS_MAX && vendor_records[i]; i++) {
		if (vendor_records[i]->identify)
			vendor_records[i]->identify(c);
	}
	if (c->vendor_id[0]) {
		cpu_vendor_select(c);
	} else {
		c->vendor = X86_VENDOR_UNKNOWN;
		this_cpu_dev = &default_cpu_dev;
	}
}

void cpu_identify_early(const char *cmdline)
{
	struct cpu_info_record *c = &boot_cpu_data;

	for (unsigned int i = 0; i < x86_cpu_devs_count && i < X86_VENDOR_RECORDS_MAX; i++)
		vendor_records[i] = x86_cpu_devs[i];
	__builtin_memset(c->capability, 0, sizeof(c->capability));
	c->extended_cpuid_level = 0;
	cr4_shadow_init();

	if (cpuid_present()) {
		cpuid_read_basic(c);
		cpu_vendor_select(c);
		cpu_caps_read(c);
		feature_force(X86_FEATURE_CPUID);
		cpu_address_sizes_read(c);
		cpu_early_options_parse(c, cmdline);
		topology_init_boot_cpu(c);
		if (this_cpu_dev->early_init)
			this_cpu_dev->early_init(c);
		c->cpu_index = 0;
		cpu_level_filter(c, false);
		cpu_feature_deps_check(c);
		if (this_cpu_dev->bsp_init)
			this_cpu_dev->bsp_init(c);
	} else {
		cpu_no_cpuid_identify(c);
		feature_clear_everywhere(X86_FEATURE_CPUID);
		cpu_address_sizes_read(c);
		topology_init_boot_cpu(c);
	}
	feature_force(X86_FEATURE_ALWAYS);
	cpu_bugs_classify(c);
	// PCID needs long mode; la57 and nopl are of no use to a 32-bit kernel either.
	feature_clear_everywhere(X86_FEATURE_PCID);
	feature_clear_everywhere(X86_FEATURE_LA57);
	feature_clear_everywhere(X86_FEATURE_NOPL);
}

// The processor serial number stays readable only when "serialnumber" asks for it. Reported
// as disabled, and dropped from the features, only once the register took the disable bit.
static void cpu_serial_number_disable(struct cpu_info_record *c)
{
	if (!cpu_feature_test(c, X86_FEATURE_PN) || !disable_x86_serial_nr)
		return;
	u64 v;
	if (rdmsr_safe(MSR_IA32_BBL_CR_CTL, &v) || wrmsr_safe(MSR_IA32_BBL_CR_CTL, v | (1u << 21)))
		return;
	pr_notice("CPU serial number disabled.\n");
	c->capability[X86_FEATURE_PN / 32] &= ~(1u << (X86_FEATURE_PN % 32));
	// The serial-number leaf is gone: the highest basic leaf drops with it.
	c->cpuid_level = (s32)cpuid_eax(0);
}

static void cpu_security_cr4_setup(struct cpu_info_record *c)
{
	if (cpu_feature_test(c, X86_FEATURE_SMEP))
		cr4_bits_set(X86_CR4_SMEP);
	// User-access checks rely on AC being clear in the kernel.
	if (eflags_read() & X86_EFLAGS_AC)
		panic("x86/cpu: AC flag set in the kernel");
	if (cpu_feature_test(c, X86_FEATURE_SMAP))
		cr4_bits_set(X86_CR4_SMAP);
	if (boot_cpu_has(X86_FEATURE_UMIP) && cpu_feature_test(c, X86_FEATURE_UMIP)) {
		cr4_bits_set(X86_CR4_UMIP);
		if (!umip_reported) {
			umip_reported = true;
			pr_info("x86/cpu: User Mode Instruction Prevention (UMIP) activated\n");
		}
	} else {
		cr4_bits_clear(X86_CR4_UMIP);
	}
}

void cpu_identify(struct cpu_info_record *c)
{
	c->loops_per_jiffy = loops_per_jiffy;
	c->cache_size = 0;
	c->vendor = X86_VENDOR_UNKNOWN;
	c->model = c->stepping = 0;
	__builtin_memset(c->vendor_id, 0, sizeof(c->vendor_id));
	__builtin_memset(c->model_id, 0, sizeof(c->model_id));
	c->cpuid_level = -1;
	c->clflush_size = 32;
	c->phys_bits = c->virt_bits = 32;
	c->cache_alignment = 32;
	__builtin_memset(c->vmx_capability, 0, sizeof(c->vmx_capability));
	// Bug bits come back with the forced bits: classification sets them with bug_force.
	__builtin_memset(c->capability, 0, sizeof(c->capability));
	c->extended_cpuid_level = 0;

	if (cpuid_present()) {
		cpuid_read_basic(c);
		cpu_vendor_select(c);
		cpu_caps_read(c);
		cpu_address_sizes_read(c);
		cpu_model_name_read(c);
		feature_set(c, X86_BUG_STACK16_FIX);
	} else {
		cpu_no_cpuid_identify(c);
		cpu_address_sizes_read(c);
	}
	topology_check_cpu(c);
	if (this_cpu_dev->identify)
		this_cpu_dev->identify(c);
	forced_caps_apply(c);
	feature_set(c, X86_FEATURE_X2APIC_MSR_FENCE_NEEDED);
	if (this_cpu_dev->init)
		this_cpu_dev->init(c);
	cpu_serial_number_disable(c);
	cpu_security_cr4_setup(c);
	cpu_level_filter(c, true);
	cpu_feature_deps_check(c);
	cpu_model_name_fallback(c);
	cpu_rdrand_check(c);
	forced_caps_apply(c);

	if (c != &boot_cpu_data) {
		// The boot record keeps what every CPU offers and every bug any CPU has.
		for (u32 i = 0; i < NCAPINTS; i++)
			boot_cpu_data.capability[i] &= c->capability[i];
		for (u32 i = NCAPINTS; i < NCAPINTS + NBUGINTS; i++)
			c->capability[i] |= boot_cpu_data.capability[i];
	}
	cpu_ppin_probe(c);
}

void cpu_identify_secondary(unsigned int cpu)
{
	struct cpu_info_record *c = per_cpu_ptr(&cpu_info, cpu);
	if (!c->initialized)
		*c = boot_cpu_data;
	c->cpu_index = (u16)cpu;
	cpu_identify(c);
	sysenter_msrs_init();
	c->initialized = 1;
}

void cpu_finalize_boot(void)
{
	struct cpu_info_record *c = &boot_cpu_data;

	cpu_identify(c);
	sysenter_msrs_init();
	if (this_cpu_dev->detect_tlb)
		this_cpu_dev->detect_tlb(c);
	pr_info("Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n",
		tlb_lli[ENTRIES_4K], tlb_lli[ENTRIES_2M], tlb_lli[ENTRIES_4M]);
	pr_info("Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n",
		tlb_lld[ENTRIES_4K], tlb_lld[ENTRIES_2M], tlb_lld[ENTRIES_4M], tlb_lld[ENTRIES_1G]);
	cr4_pinning_enable();
	if (c->family <= 3)
		panic("Kernel requires i486+ for 'invlpg' and other features");
}

void cpu_info_print(const struct cpu_info_record *c)
{
	const char *vendor = nullptr;
	for (unsigned int i = 0; i < X86_VENDOR_RECORDS_MAX && vendor_records[i]; i++) {
		if (c->vendor != X86_VENDOR_UNKNOWN && vendor_records[i]->vendor == c->vendor) {
			vendor = vendor_records[i]->name;
			break;
		}
	}
	if (!vendor && c->cpuid_level >= 0)
		vendor = c->vendor_id;
	if (vendor && !strnstr(c->model_id, vendor, strnlen(c->model_id, sizeof(c->model_id))))
		pr_cont("%s ", vendor);
	if (c->model_id[0])
		pr_cont("%s", c->model_id);
	else
		pr_cont("%d86", c->family);
	pr_cont(" (family: 0x%x, model: 0x%x", c->family, c->model);
	if (c->stepping || c->cpuid_level >= 0)
		pr_cont(", stepping: 0x%x)\n", c->stepping);
	else
		pr_cont(")\n");
}

u64 arch_cap_msr_read(void)
{
	u64 v = 0;
	if (boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES) && rdmsr_safe(MSR_IA32_ARCH_CAPABILITIES, &v))
		v = 0;
	return v;
}
