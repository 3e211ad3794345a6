// Start-up cases of user-memory access (test image only, "boottest.run=x86-uaccess" and
// "x86-smap"): the routines run against user pages mapped for the case, and their faults go
// through the real page-fault path and exception table.
#include <asm/cpufeature.h>
#include <asm/extable.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <zantor/errno.h>
#include <zantor/string.h>

#include "../../../kernel/boottest/boottest.h"

// User pages at 0xBFFFD000 and 0xBFFFF000; 0xBFFFC000 and 0xBFFFE000 stay unmapped.
constexpr unsigned long FIXTURE_PD_BASE = 0xbfc00000ul;
constexpr unsigned long PAGE_D = 0xbfffd000ul, PAGE_E = 0xbfffe000ul, PAGE_F = 0xbffff000ul;
static u32 fixture_pt[1024] __aligned(4096);
static u8 fixture_pages[2][4096] __aligned(4096);

static u32 *fixture_pgd_slot(void)
{
	unsigned long cr3;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	return (u32 *)(cr3 + 0xc0000000ul) + (FIXTURE_PD_BASE >> 22);
}

static void tlb_flush(void)
{
	__asm__ __volatile__("movl %%cr3, %%eax; movl %%eax, %%cr3" ::: "eax", "memory");
}

static bool fixture_map(void)
{
	u32 *pde = fixture_pgd_slot();
	if (*pde & 1)
		return false;  // someone maps this range already: leave it alone
	memset(fixture_pt, 0, sizeof(fixture_pt));
	// Present, writable, user.
	fixture_pt[(PAGE_D >> 12) & 1023] = (u32)((unsigned long)fixture_pages[0] - 0xc0000000ul) | 0x7;
	fixture_pt[(PAGE_F >> 12) & 1023] = (u32)((unsigned long)fixture_pages[1] - 0xc0000000ul) | 0x7;
	*pde = (u32)((unsigned long)fixture_pt - 0xc0000000ul) | 0x7;
	tlb_flush();
	for (unsigned int i = 0; i < 4096; i++) {
		fixture_pages[0][i] = (u8)(i * 7 + 3);
		fixture_pages[1][i] = (u8)(i * 5 + 1);
	}
	return true;
}

static void fixture_unmap(void)
{
	*fixture_pgd_slot() = 0;
	tlb_flush();
}

static void check(const char *name, bool ok, const char *why)
{
	if (ok)
		boottest_pass(name);
	else
		boottest_fail(name, "%s", why);
}

static void uaccess_get_user_rows(void)
{
	u32 v4 = 1;
	int err = get_user(&v4, user_ptr<const u32>(0xbffffffc));
	// The fixture is compared through its kernel addresses: with SMAP a plain kernel load from
	// the user address faults.
	check("x86/get-user-last-word", err == 0 && v4 == *(const u32 *)(fixture_pages[1] + 0xffc),
	      "load failed");
	v4 = 1;
	err = get_user(&v4, user_ptr<const u32>(0xbffffffd));
	check("x86/get-user-past-limit", err == -EFAULT && v4 == 0, "not refused");
	u64 v8 = 1;
	err = get_user(&v8, user_ptr<const u64>(PAGE_E - 4));
	check("x86/get-user-8-high-fault", err == -EFAULT && v8 == 0, "high word fault not reported");
}

static void uaccess_copy_rows(void)
{
	u8 dst[104] __aligned(8);

	memset(dst, 0xee, sizeof(dst));
	unsigned long left = copy_from_user(dst, user_ptr<const void>(PAGE_E - 70), 100);
	bool ok = left >= 30 && left <= 100 && !memcmp(dst, fixture_pages[0] + 4096 - 70, 100 - left);
	for (unsigned long i = 100 - left; ok && i < 100; i++)
		ok = dst[i] == 0;
	check("x86/copy-from-user-partial", ok, "wrong count or tail not zeroed");

	unsigned long saved = copy_user_align_mask;
	copy_user_align_mask = 7;
	memset(dst, 0xee, sizeof(dst));
	left = __copy_user_ll(dst + 1, (const void *)(PAGE_E - 64), 100);
	copy_user_align_mask = saved;
	ok = left == 100;
	for (unsigned int i = 0; ok && i < sizeof(dst); i++)
		ok = dst[i] == 0xee;
	check("x86/copy-user-unrolled-readahead", ok, "read-ahead fault not at the block start");

	left = clear_user(user_ptr<void>(0xbffffff0), 32);
	check("x86/clear-user-past-limit", left == 32 && fixture_pages[1][0xff0] != 0, "not refused");
}

static void boottest_x86_uaccess(const char *name)
{
	if (!fixture_map()) {
		boottest_fail(name, "fixture range already mapped");
		return;
	}
	uaccess_get_user_rows();
	uaccess_copy_rows();
	fixture_unmap();
}
BOOTTEST_CASE(x86_uaccess, "x86-uaccess", boottest_x86_uaccess, 0);

// A plain kernel load from a user page: the trap number when it faulted, else 0.
static unsigned long user_load_trapnr(unsigned long addr)
{
	unsigned long trapnr;
	u32 value;
	__asm__ __volatile__("1:	movl (%2), %1\n"
			     "	xorl %0, %0\n"
			     "2:\n"
			     EXTABLE_ASM(1b, 2b, 2)
			     : "=a"(trapnr), "=d"(value) : "r"(addr) : "memory");
	static_assert(EXFIX_TRAPNR == 2 && EXREG_AX == 0);
	return trapnr;
}

// On a CPU with SMAP: CR4.SMAP is on, a kernel load from a user page outside a user-access
// window faults, the exception entries begin with the patched CLAC, and the user-access
// routines, which open the window with the patched STAC, still read the page.
static void boottest_x86_smap(const char *name)
{
	constexpr unsigned long TRAP_PF = 14;
	if (!boot_cpu_has(X86_FEATURE_SMAP)) {
		boottest_fail(name, "the CPU does not report smap");
		return;
	}
	if (!(cr4_read_raw() & X86_CR4_SMAP)) {
		boottest_fail(name, "CR4.SMAP is clear");
		return;
	}
	if (!fixture_map()) {
		boottest_fail(name, "fixture range already mapped");
		return;
	}
	unsigned long trapnr = user_load_trapnr(PAGE_D);
	u32 v4 = 0;
	int err = get_user(&v4, user_ptr<const u32>(PAGE_D));
	fixture_unmap();
	static const u8 clac[3] = { 0x0f, 0x01, 0xca };
	if (trapnr != TRAP_PF)
		boottest_fail(name, "plain load from a user page: trap %lu", trapnr);
	else if (memcmp(exc_page_fault, clac, sizeof(clac)))
		boottest_fail(name, "the page-fault entry does not start with CLAC");
	else if (err || v4 != *(const u32 *)fixture_pages[0])
		boottest_fail(name, "get_user through STAC: %d", err);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(x86_smap, "x86-smap", boottest_x86_smap, 1);
