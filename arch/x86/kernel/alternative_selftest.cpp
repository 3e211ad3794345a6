// Start-up cases of code patching (test image only): the patching self-tests ran, a LOCK site
// on a single-CPU machine, a retargeted static call, and a batch of three sites in a test
// function. "boottest.run=x86-patching" runs them; "all" includes them.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/static_call.h>
#include <asm/text-patching.h>
#include <zantor/cpumask.h>
#include <zantor/mutex.h>

#include "../../../kernel/boottest/boottest.h"

namespace {

void patching_selftests_ran(void)
{
	// Both self-tests stop the boot on failure; reaching here with the flag set means they passed.
	if (alternatives_patched)
		boottest_pass("x86/alt-selftests");
	else
		boottest_fail("x86/alt-selftests", "start-up patching did not run");
}

} // namespace

extern "C" const u8 x86_lock_selftest_site[];
static int lock_selftest_counter;

static void lock_site_up(void)
{
	__asm__ __volatile__(".globl x86_lock_selftest_site\n"
			     "x86_lock_selftest_site = 671f\n"
			     LOCK_PREFIX "incl %0" : "+m"(lock_selftest_counter));
	if (num_present_cpus() != 1) {
		boottest_pass("x86/lock-site-up");
		return;
	}
	if (x86_lock_selftest_site[0] != 0x3e)
		boottest_fail("x86/lock-site-up", "LOCK site holds 0x%02x, expected 0x3e",
			      x86_lock_selftest_site[0]);
	else if (lock_selftest_counter != 1)
		boottest_fail("x86/lock-site-up", "the increment ran %d times", lock_selftest_counter);
	else
		boottest_pass("x86/lock-site-up");
}

// Before and after start-up patching the site answers what the capability words say.
static void static_capability_test(void)
{
	bool always = static_cpu_has<X86_FEATURE_ALWAYS>();
	bool serialize = static_cpu_has<X86_FEATURE_SERIALIZE>();
	if (!always || serialize != boot_cpu_has(X86_FEATURE_SERIALIZE))
		boottest_fail("x86/static-cpu-has", "always %d, serialize %d", always, serialize);
	else
		boottest_pass("x86/static-cpu-has");
}

extern "C" int x86_sc_first(int v) { return v + 1; }
extern "C" int x86_sc_second(int v) { return v + 100; }
DEFINE_STATIC_CALL(x86_sc_selftest, x86_sc_first);

static void static_call_retarget(void)
{
	int before = static_call(x86_sc_selftest)(1);
	static_call_update(x86_sc_selftest, x86_sc_second);
	int after = static_call(x86_sc_selftest)(1);
	static_call_update(x86_sc_selftest, x86_sc_first);
	if (before != 2 || after != 101)
		boottest_fail("x86/static-call", "calls returned %d and %d, expected 2 and 101", before, after);
	else
		boottest_pass("x86/static-call");
}

// Three 5-byte NOP sites, each followed by an add; patched into jumps over their adds.
extern "C" const u8 x86_batch_site1[], x86_batch_site2[], x86_batch_site3[];
extern "C" const u8 x86_batch_after1[], x86_batch_after2[], x86_batch_after3[];
extern "C" int x86_batch_function(void);
__asm__(".pushsection .text, \"ax\"\n"
	".globl x86_batch_function, x86_batch_site1, x86_batch_site2, x86_batch_site3\n"
	".globl x86_batch_after1, x86_batch_after2, x86_batch_after3\n"
	"x86_batch_function:\n"
	"\txorl %eax, %eax\n"
	"x86_batch_site1: .byte 0x3e, 0x8d, 0x74, 0x26, 0x00\n"
	"\taddl $1, %eax\n"
	"x86_batch_after1:\n"
	"x86_batch_site2: .byte 0x3e, 0x8d, 0x74, 0x26, 0x00\n"
	"\taddl $2, %eax\n"
	"x86_batch_after2:\n"
	"x86_batch_site3: .byte 0x3e, 0x8d, 0x74, 0x26, 0x00\n"
	"\taddl $4, %eax\n"
	"x86_batch_after3:\n"
	"\tret\n"
	".popsection\n");

static void batch_jump(u8 *insn, const u8 *site, const u8 *target)
{
	insn[0] = 0xe9;
	u32 rel = (u32)((uintptr_t)target - ((uintptr_t)site + 5));
	for (int i = 0; i < 4; i++)
		insn[1 + i] = (u8)(rel >> (8 * i));
}

static void poke_batch_three(void)
{
	int before = x86_batch_function();
	u8 j1[5], j2[5], j3[5];
	batch_jump(j1, x86_batch_site1, x86_batch_after1);
	batch_jump(j2, x86_batch_site2, x86_batch_after2);
	batch_jump(j3, x86_batch_site3, x86_batch_after3);
	mutex_lock(&text_patch_mutex);
	poke_batch_add((void *)x86_batch_site1, j1, 5, nullptr);
	poke_batch_add((void *)x86_batch_site2, j2, 5, nullptr);
	poke_batch_add((void *)x86_batch_site3, j3, 5, nullptr);
	int queued = poke_batch.nr_entries;
	poke_batch_finish();
	mutex_unlock(&text_patch_mutex);
	int after = x86_batch_function();
	if (before != 7 || after != 0 || queued != 3)
		boottest_fail("x86/poke-batch", "results %d then %d, %d queued", before, after, queued);
	else
		boottest_pass("x86/poke-batch");
}

static void boottest_x86_patching(const char *)
{
	patching_selftests_ran();
	lock_site_up();
	static_capability_test();
	static_call_retarget();
	poke_batch_three();
}
BOOTTEST_CASE(x86_patching, "x86-patching", boottest_x86_patching, 0);
