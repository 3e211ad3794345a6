// Start-up self-check of CPU identification and the x86 primitives on the processor the test
// image runs on (test image only): CPUID through the accessor agrees with what the entry code
// read, and the CMPXCHG8B helpers and delay loops behave as built by the kernel compiler.
#include <asm/atomic64.h>
#include <asm/delay.h>
#include <asm/msr.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>
#include <zantor/string.h>

#include "cpu.h"

namespace {

void x86_check(const char *name, bool ok, const char *why)
{
	if (ok)
		_printk("ok - x86/%s\n", name);
	else
		_printk("not ok - x86/%s: %s\n", name, why);
}

void check_identification(void)
{
	static struct cpu_info_record c;
	__builtin_memset(&c, 0, sizeof(c));
	bool has_cpuid = cpuid_present();
	x86_check("cpuid-present", has_cpuid == (boot_cpu_data.cpuid_level >= 0),
		  "EFLAGS.ID test disagrees with the entry code");
	if (!has_cpuid)
		return;
	cpuid_read_basic(&c);
	x86_check("cpuid-vendor", memcmp(c.vendor_id, boot_cpu_data.vendor_id, 12) == 0 &&
				  c.cpuid_level == boot_cpu_data.cpuid_level,
		  "leaf 0 differs from the entry code's");
	x86_check("cpuid-family", c.family == x86_family(cpuid_eax(1)) && c.family >= 4,
		  "signature decoding");
	cpu_caps_read(&c);
	// The read applies clearcpuid=/setcpuid= (forced bits) on top of CPUID.
	u32 word0 = (cpuid_edx(1) & ~forced_off_caps[0]) | forced_on_caps[0];
	x86_check("cpuid-caps", c.capability[0] == word0 && cpu_feature_test(&c, X86_FEATURE_FPU),
		  "word 0 is not CPUID 1 EDX");
	cpu_address_sizes_read(&c);
	cpu_model_name_read(&c);
	bool named = c.extended_cpuid_level < 0x80000004 || (c.model_id[0] && c.model_id[0] != ' ');
	x86_check("cpuid-brand", named && c.phys_bits >= 32 && c.cache_alignment >= 32, "brand or sizes");
	x86_check("eflags-ac", eflags_bits_toggle(X86_EFLAGS_AC), "a 486 or later toggles AC");
}

void check_atomic64(void)
{
	static atomic64_t v;
	atomic64_set(&v, 0xffffffffll);
	bool ok = atomic64_add_return(1, &v) == 0x100000000ll;
	ok &= atomic64_sub_return(2, &v) == 0xfffffffell;
	ok &= atomic64_xchg(&v, 0) == 0xfffffffell;
	ok &= atomic64_dec_if_positive(&v) == -1 && atomic64_read(&v) == 0;
	ok &= !atomic64_inc_not_zero(&v);
	atomic64_set(&v, 0x100000000ll);
	ok &= atomic64_inc_not_zero(&v) && atomic64_read(&v) == 0x100000001ll;
	ok &= !atomic64_add_unless(&v, 5, 0x100000001ll) && atomic64_add_unless(&v, 5, 0);
	ok &= atomic64_read(&v) == 0x100000006ll;
	ok &= atomic64_inc_return(&v) == 0x100000007ll && atomic64_dec_return(&v) == 0x100000006ll;
	x86_check("atomic64", ok, "CMPXCHG8B helper rows");
}

// One emulated per-CPU CMPXCHG8B through a flat FS (the per-CPU segment's base may not be 0
// yet): ZF and EDX:EAX as the instruction leaves them.
bool percpu_cmpxchg8b(u64 *cell, u64 *expected, u64 new_value)
{
	u32 lo = (u32)*expected, hi = (u32)(*expected >> 32);
	bool zf;
	__asm__ __volatile__("pushl %%fs\n\t"
			     "movl $0x68, %%edi\n\t"
			     "movw %%di, %%fs\n\t"
			     "call percpu_cmpxchg8b_emulate\n\t"
			     "popl %%fs\n\t"
			     : "=@ccz"(zf), "+a"(lo), "+d"(hi)
			     : "S"(cell), "b"((u32)new_value), "c"((u32)(new_value >> 32))
			     : "edi", "memory");
	*expected = (u64)hi << 32 | lo;
	return zf;
}

void check_percpu_cmpxchg8b(void)
{
	static u64 cell = 0x100000002ull;
	u64 expected = 0x100000002ull;
	bool ok = percpu_cmpxchg8b(&cell, &expected, 0x300000004ull) && cell == 0x300000004ull;
	expected = 0x100000002ull;
	ok &= !percpu_cmpxchg8b(&cell, &expected, 0x500000006ull) && expected == 0x300000004ull &&
	      cell == 0x300000004ull;
	x86_check("percpu-cmpxchg8b-emulate", ok, "ZF or EDX:EAX differ from CMPXCHG8B's");
}

void check_delay(void)
{
	// A few microseconds with the instruction loop: returns, and the TSC moved on.
	u64 before = rdtsc_read();
	__udelay(5);
	__ndelay(500);
	__delay(1000);
	x86_check("delay", rdtsc_read() > before, "TSC did not advance across the delay");
}

void x86_cpu_selftest(void)
{
	check_identification();
	check_atomic64();
	check_percpu_cmpxchg8b();
	check_delay();
}

} // namespace

ZANTOR_SELFTEST(x86_cpu_selftest);
