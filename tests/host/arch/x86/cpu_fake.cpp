// Host fake of CPUID, MSRs, CR4, EFLAGS, RDRAND and the TSC for the CPU identification tests.
#include "cpu_fake.h"

#include <asm/processor.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

static std::map<std::pair<u32, u32>, fake_cpuid_row> cpuid_rows;
static std::map<u32, u64> msrs;
static std::set<u32> msr_no_write;
static unsigned int msr_write_count;
static bool has_cpuid = true;
static bool ac_toggles = true;
static u32 cr0_value;
static u32 cr4_value;
static u32 eflags_value = 0x2;
static bool rdrand_constant_mode;
static bool rdrand_fail;
static u32 rdrand_next = 0x1234;
static u64 tsc_value;
static u64 tsc_step = 1;
void (*fake_tsc_hook)(u64 now);

void fake_cpu_reset()
{
	cpuid_rows.clear();
	msrs.clear();
	msr_no_write.clear();
	msr_write_count = 0;
	has_cpuid = true;
	ac_toggles = true;
	cr0_value = 0;
	cr4_value = 0;
	eflags_value = 0x2;
	rdrand_constant_mode = false;
	rdrand_fail = false;
	rdrand_next = 0x1234;
	tsc_value = 0;
	tsc_step = 1;
	fake_tsc_hook = nullptr;
}

void fake_cpuid_set(const fake_cpuid_row &row)
{
	cpuid_rows[{ row.leaf, row.subleaf }] = row;
}

void fake_cpuid_load(std::initializer_list<fake_cpuid_row> rows)
{
	for (const auto &r : rows)
		fake_cpuid_set(r);
}

void fake_cpuid_vendor(const char *vendor, u32 max_leaf)
{
	fake_cpuid_row r = { 0, 0, max_leaf, 0, 0, 0 };
	std::memcpy(&r.ebx, vendor + 0, 4);
	std::memcpy(&r.edx, vendor + 4, 4);
	std::memcpy(&r.ecx, vendor + 8, 4);
	fake_cpuid_set(r);
}

void fake_cpuid_brand(const std::string &brand)
{
	char raw[48] = {};
	std::memcpy(raw, brand.data(), brand.size() < 48 ? brand.size() : 48);
	for (u32 i = 0; i < 3; i++) {
		fake_cpuid_row r = { 0x80000002 + i, 0, 0, 0, 0, 0 };
		std::memcpy(&r.eax, raw + i * 16 + 0, 4);
		std::memcpy(&r.ebx, raw + i * 16 + 4, 4);
		std::memcpy(&r.ecx, raw + i * 16 + 8, 4);
		std::memcpy(&r.edx, raw + i * 16 + 12, 4);
		fake_cpuid_set(r);
	}
}

void fake_cpu_has_cpuid(bool present) { has_cpuid = present; }
void fake_cpu_ac_toggles(bool toggles) { ac_toggles = toggles; }

void fake_msr_set(u32 msr, u64 value) { msrs[msr] = value; }
u64 fake_msr_get(u32 msr) { return msrs.count(msr) ? msrs[msr] : 0; }
void fake_msr_refuse_writes(u32 msr) { msr_no_write.insert(msr); }
unsigned int fake_msr_writes() { return msr_write_count; }

u32 fake_cr0() { return cr0_value; }
u32 fake_cr4() { return cr4_value; }
void fake_set_cr4(u32 value) { cr4_value = value; }
void fake_eflags_set(u32 value) { eflags_value = value; }

void fake_rdrand_constant(bool constant) { rdrand_constant_mode = constant; }
void fake_rdrand_fail_all(bool fail) { rdrand_fail = fail; }

void fake_tsc_set(u64 value, u64 step)
{
	tsc_value = value;
	tsc_step = step;
}

// The accessors of asm/msr.h.
void x86_cpuid_raw(u32 leaf, u32 subleaf, struct cpuid_regs *r)
{
	auto it = cpuid_rows.find({ leaf, subleaf });
	if (it == cpuid_rows.end()) {
		*r = {};
		return;
	}
	*r = { it->second.eax, it->second.ebx, it->second.ecx, it->second.edx };
}

int rdmsr_safe(u32 msr, u64 *value)
{
	auto it = msrs.find(msr);
	if (it == msrs.end()) {
		*value = 0;
		return -5;
	}
	*value = it->second;
	return 0;
}

int wrmsr_safe(u32 msr, u64 value)
{
	msr_write_count++;
	if (!msrs.count(msr) || msr_no_write.count(msr))
		return -5;
	msrs[msr] = value;
	return 0;
}

bool eflags_bits_toggle(u32 mask)
{
	if (mask & X86_EFLAGS_ID)
		return has_cpuid;
	if (mask & X86_EFLAGS_AC)
		return ac_toggles;
	return false;
}

u32 eflags_read(void) { return eflags_value; }
u32 cr0_read_raw(void) { return cr0_value; }
void cr0_write_raw(u32 value) { cr0_value = value; }
u32 cr4_read_raw(void) { return cr4_value; }
void cr4_write_raw(u32 value) { cr4_value = value; }

bool rdrand_once(u32 *value)
{
	if (rdrand_fail)
		return false;
	*value = rdrand_constant_mode ? 0x5a5a5a5a : rdrand_next++;
	return true;
}

u64 rdtsc_read(void)
{
	u64 now = tsc_value;
	tsc_value += tsc_step;
	if (fake_tsc_hook)
		fake_tsc_hook(now);
	return now;
}

// The boot CPU record lives in the architecture set-up, which host tests do not link.
struct cpu_info_record boot_cpu_data;

// The SYSENTER registers and the TSS live in kernel-only code; identification only asks for them.
void sysenter_msrs_init(void) {}
