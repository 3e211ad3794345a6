// Host tests of the user-memory access routines, run for real on a fixture that mirrors the
// boot one: user pages at 0xBFFFD000 and 0xBFFFF000, 0xBFFFC000 and 0xBFFFE000 inaccessible. A
// SIGSEGV handler plays the kernel's page-fault path: it applies the exception-table entry of
// the faulting instruction (the kernel's own fix-up code) to the saved registers.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <vector>

#include <asm/cpufeatures.h>
#include <asm/processor.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <zantor/errno.h>
#include <zantor/extable.h>

#include "traps_shim.h"

extern "C" const struct extable_record __start___ex_table[], __stop___ex_table[];

namespace {

constexpr uintptr_t FIXTURE_BASE = 0xbfffc000u;  // four pages up to the user-space limit
constexpr uintptr_t PAGE_D = 0xbfffd000u, PAGE_E = 0xbfffe000u, PAGE_F = 0xbffff000u;

int fault_count;

void fault_handler(int, siginfo_t *si, void *ctx)
{
	ucontext_t *uc = (ucontext_t *)ctx;
	greg_t *g = uc->uc_mcontext.gregs;
	struct pt_regs regs = {};

	regs.ax = (unsigned long)g[REG_EAX];
	regs.bx = (unsigned long)g[REG_EBX];
	regs.cx = (unsigned long)g[REG_ECX];
	regs.dx = (unsigned long)g[REG_EDX];
	regs.si = (unsigned long)g[REG_ESI];
	regs.di = (unsigned long)g[REG_EDI];
	regs.bp = (unsigned long)g[REG_EBP];
	regs.sp = (unsigned long)g[REG_ESP];
	regs.ip = (unsigned long)g[REG_EIP];
	fault_count++;
	if (!exception_fixup_apply(&regs, 14, 0, (unsigned long)si->si_addr)) {
		// Not a user access: let the fault kill the test.
		signal(SIGSEGV, SIG_DFL);
		return;
	}
	g[REG_EAX] = (greg_t)regs.ax;
	g[REG_EBX] = (greg_t)regs.bx;
	g[REG_ECX] = (greg_t)regs.cx;
	g[REG_EDX] = (greg_t)regs.dx;
	g[REG_ESI] = (greg_t)regs.si;
	g[REG_EDI] = (greg_t)regs.di;
	g[REG_EBP] = (greg_t)regs.bp;
	g[REG_ESP] = (greg_t)regs.sp;
	g[REG_EIP] = (greg_t)regs.ip;
}

// The records are place-relative: each copy is re-based to its new place, then sorted.
std::vector<extable_record> sorted_table;

void extable_install(void)
{
	size_t count = (size_t)(__stop___ex_table - __start___ex_table);
	sorted_table.resize(count);
	for (size_t i = 0; i < count; i++) {
		s32 delta = (s32)((uintptr_t)&__start___ex_table[i] - (uintptr_t)&sorted_table[i]);
		sorted_table[i].insn = __start___ex_table[i].insn + delta;
		sorted_table[i].fixup = __start___ex_table[i].fixup + delta;
		sorted_table[i].data = __start___ex_table[i].data;
	}
	exception_table_sort(sorted_table.data(), sorted_table.data() + count);
	shim_extable = sorted_table.data();
	shim_extable_count = count;
}

class UaccessTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		void *p = mmap((void *)FIXTURE_BASE, 0x4000, PROT_NONE,
			       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		ASSERT_EQ(p, (void *)FIXTURE_BASE);
		ASSERT_EQ(mprotect((void *)PAGE_D, 0x1000, PROT_READ | PROT_WRITE), 0);
		ASSERT_EQ(mprotect((void *)PAGE_F, 0x1000, PROT_READ | PROT_WRITE), 0);
		struct sigaction sa = {};
		sa.sa_sigaction = fault_handler;
		sa.sa_flags = SA_SIGINFO | SA_NODEFER;
		sigaction(SIGSEGV, &sa, nullptr);
		extable_install();
	}
	void SetUp() override
	{
		fault_count = 0;
		copy_user_align_mask = 0;
		for (uintptr_t i = 0; i < 0x1000; i++) {
			((u8 *)PAGE_D)[i] = (u8)(i * 7 + 3);
			((u8 *)PAGE_F)[i] = (u8)(i * 5 + 1);
		}
	}
	static u8 user_byte(uintptr_t addr) { return *(const u8 *)addr; }
};

template <typename T>
int get_at(T *v, uintptr_t addr)
{
	return get_user(v, user_ptr<const T>(addr));
}

TEST_F(UaccessTest, GetUserRangeLimitsPerSize)
{
	struct row { unsigned int size; uintptr_t addr; int err; } rows[] = {
		{ 1, 0xbfffffff, 0 }, { 1, 0xc0000000, -EFAULT }, { 2, 0xbffffffe, 0 },
		{ 2, 0xbfffffff, -EFAULT }, { 4, 0xbffffffc, 0 }, { 4, 0xbffffffd, -EFAULT },
		{ 8, 0xbffffff8, 0 }, { 8, 0xbffffff9, -EFAULT }, { 4, 0xffffffff, -EFAULT },
	};
	for (const row &r : rows) {
		u64 want = 0, got = 0x5555;
		int err;
		if (!r.err)
			memcpy(&want, (const void *)r.addr, r.size);
		if (r.size == 1) { u8 v; err = get_at(&v, r.addr); got = v; }
		else if (r.size == 2) { u16 v; err = get_at(&v, r.addr); got = v; }
		else if (r.size == 4) { u32 v; err = get_at(&v, r.addr); got = v; }
		else { u64 v; err = get_at(&v, r.addr); got = v; }
		EXPECT_EQ(err, r.err) << r.size << " @ " << std::hex << r.addr;
		EXPECT_EQ(got, want) << r.size << " @ " << std::hex << r.addr;
	}
	// Refused by the range check: nothing was touched.
	EXPECT_EQ(fault_count, 0);
}

TEST_F(UaccessTest, FaultingLoadsReturnEfaultWithZeroedValue)
{
	// High word on the unmapped page: EDX (loaded first) and ECX both come back 0.
	u64 v8 = 1;
	EXPECT_EQ(get_at(&v8, PAGE_E - 4), -EFAULT);
	EXPECT_EQ(v8, 0u);
	u32 v4 = 1;
	EXPECT_EQ(get_at(&v4, PAGE_E + 8), -EFAULT);
	EXPECT_EQ(v4, 0u);
	EXPECT_EQ(__get_user(&v4, user_ptr<const u32>(PAGE_E)), -EFAULT);
	u16 v2 = 1;
	EXPECT_EQ(__get_user(&v2, user_ptr<const u16>(PAGE_E - 1)), -EFAULT);
	EXPECT_EQ(v2, 0u);
	EXPECT_EQ(fault_count, 4);
	EXPECT_EQ(__get_user(&v4, user_ptr<const u32>(PAGE_D + 8)), 0);
	EXPECT_EQ(v4, *(const u32 *)(PAGE_D + 8));
}

TEST_F(UaccessTest, PutUserStoresChecksAndFaults)
{
	EXPECT_EQ(put_user((u64)0x1122334455667788ull, user_ptr<u64>(0xbffffff8)), 0);
	EXPECT_EQ(*(const u64 *)0xbffffff8, 0x1122334455667788ull);
	EXPECT_EQ(put_user((u8)0xab, user_ptr<u8>(0xbfffffff)), 0);
	EXPECT_EQ(user_byte(0xbfffffff), 0xab);
	EXPECT_EQ(put_user((u16)1, user_ptr<u16>(0xbfffffff)), -EFAULT);
	EXPECT_EQ(put_user((u32)1, user_ptr<u32>(0xbffffffd)), -EFAULT);
	EXPECT_EQ(put_user((u64)1, user_ptr<u64>(0xbffffff9)), -EFAULT);
	EXPECT_EQ(fault_count, 0);
	EXPECT_EQ(put_user((u32)1, user_ptr<u32>(PAGE_E)), -EFAULT);
	EXPECT_EQ(__put_user((u64)1, user_ptr<u64>(PAGE_E - 4)), -EFAULT);
	EXPECT_EQ(fault_count, 2);
}

// 100 bytes whose source runs into the unmapped page at offset 70.
TEST_F(UaccessTest, CopyFromUserStopsAtTheUnmappedPage)
{
	for (unsigned long mask : { 0ul, 7ul }) {
		copy_user_align_mask = mask;
		alignas(8) u8 dst[101];
		memset(dst, 0xee, sizeof(dst));
		// dst + 1: relatively misaligned, so a set mask takes the unrolled loop.
		unsigned long left = __copy_user_ll(dst + 1, (const void *)(PAGE_E - 70), 100);
		EXPECT_GE(left, 30u) << "mask " << mask;
		EXPECT_LE(left, 100u) << "mask " << mask;
		EXPECT_EQ(memcmp(dst + 1, (const void *)(PAGE_E - 70), 100 - left), 0);
	}
}

TEST_F(UaccessTest, StringPathReportsExactRemainder)
{
	// Alignment bytes, words, then the tail: every byte before the page end is copied.
	for (unsigned int before : { 3u, 5u, 9u, 70u }) {
		alignas(8) u8 dst[128];
		unsigned long n = before + 20;
		unsigned long left = __copy_user_ll(dst + 1, (const void *)(PAGE_E - before), n);
		// Word moves stop at the last whole word before the page end.
		EXPECT_LE(left, 20u + 3u) << before;
		EXPECT_GE(left, 20u) << before;
		EXPECT_EQ(memcmp(dst + 1, (const void *)(PAGE_E - before), n - left), 0) << before;
	}
}

TEST_F(UaccessTest, UnrolledReadAheadFaultsBeforeAnyStore)
{
	copy_user_align_mask = 7;
	alignas(8) u8 dst[101];
	memset(dst, 0xee, sizeof(dst));
	EXPECT_EQ(__copy_user_ll(dst + 1, (const void *)(PAGE_E - 64), 100), 100u);
	for (u8 b : dst)
		ASSERT_EQ(b, 0xee);
	// A load fault inside the second block (66 bytes left at its start, so no read-ahead at
	// +64) reports the count at that block's start, its stored bytes included.
	alignas(8) u8 big[140];
	EXPECT_EQ(__copy_user_ll(big + 1, (const void *)(PAGE_E - 100), 130), 66u);
	EXPECT_EQ(memcmp(big + 1, (const void *)(PAGE_E - 100), 96), 0);
	// Full copies agree on both paths.
	EXPECT_EQ(__copy_user_ll(dst + 1, (const void *)(PAGE_D + 3), 100), 0u);
	EXPECT_EQ(memcmp(dst + 1, (const void *)(PAGE_D + 3), 100), 0);
}

TEST_F(UaccessTest, ClearUser)
{
	// Crossing the limit: refused whole, nothing written.
	EXPECT_EQ(clear_user(user_ptr<void>(0xbffffff0), 32), 32u);
	EXPECT_NE(user_byte(0xbffffff0), 0);
	EXPECT_EQ(fault_count, 0);
	EXPECT_EQ(clear_user(user_ptr<void>(0xbffffff0), 16), 0u);
	for (uintptr_t a = 0xbffffff0; a < 0xc0000000u; a++)
		ASSERT_EQ(user_byte(a), 0);
	// Into the unmapped page: four words done, four left; then a tail of 3 still owed.
	EXPECT_EQ(clear_user(user_ptr<void>(PAGE_E - 16), 32), 16u);
	EXPECT_EQ(clear_user(user_ptr<void>(PAGE_E - 16), 35), 19u);
	EXPECT_EQ(user_byte(PAGE_E - 16), 0);
	EXPECT_EQ(clear_user(user_ptr<void>(PAGE_E - 2), 2), 0u);
}

TEST_F(UaccessTest, NmiAndNontemporalCopies)
{
	u8 dst[256];
	EXPECT_EQ(copy_from_user_nmi(dst, user_ptr<const void>(0xbffffff0), 17), 17u);
	EXPECT_EQ(copy_from_user_nmi(dst, user_ptr<const void>(PAGE_D), 16), 0u);
	EXPECT_EQ(copy_from_user_nmi(dst, user_ptr<const void>(PAGE_E - 8), 16), 8u);
	EXPECT_EQ(current_fault_record()->pagefault_disabled, 0);

	EXPECT_EQ(copy_from_user_inatomic_nontemporal(dst, user_ptr<const void>(0xbfffff00), 257), 257u);
	// Without SSE2: the ordinary string copy, exact to the page end.
	EXPECT_EQ(copy_from_user_inatomic_nontemporal(dst, user_ptr<const void>(PAGE_E - 128), 200), 72u);
	boot_cpu_data.capability[X86_FEATURE_SSE2 / 32] |= 1u << (X86_FEATURE_SSE2 % 32);
	EXPECT_EQ(copy_from_user_inatomic_nontemporal(dst, user_ptr<const void>(PAGE_D + 1), 200), 0u);
	EXPECT_EQ(memcmp(dst, (const void *)(PAGE_D + 1), 200), 0);
	// Blocks at 0 and 64 are copied; the read-ahead of the second block faults at 128.
	EXPECT_EQ(copy_from_user_inatomic_nontemporal(dst, user_ptr<const void>(PAGE_E - 128), 200), 136u);
	EXPECT_EQ(memcmp(dst, (const void *)(PAGE_E - 128), 64), 0);
	boot_cpu_data.capability[X86_FEATURE_SSE2 / 32] &= ~(1u << (X86_FEATURE_SSE2 % 32));
}

// Kernel callers passing user ranges at or past the limit: refused before any access.
TEST_F(UaccessTest, CheckedCopiesRefuseRangesPastTheLimit)
{
	struct row { uintptr_t addr; unsigned long n; } rows[] = {
		{ 0xc0000000, 1 }, { 0xbfffffff, 2 }, { 0xfffffff0, 32 }, { 0, 0xc0000001 },
		{ 0xbffffff0, 0xffffffff },
	};
	u8 dst[64];
	for (const row &r : rows) {
		unsigned long n = r.n < sizeof(dst) ? r.n : sizeof(dst);
		if (r.n > sizeof(dst)) {
			// Never reaches the copy: the range check fails first.
			EXPECT_FALSE(access_ok(user_ptr<const void>(r.addr), r.n));
			continue;
		}
		memset(dst, 0xee, sizeof(dst));
		EXPECT_EQ(_copy_from_user(dst, user_ptr<const void>(r.addr), n), n);
		for (unsigned long i = 0; i < n; i++)
			ASSERT_EQ(dst[i], 0);
		EXPECT_EQ(_copy_to_user(user_ptr<void>(r.addr), dst, n), n);
	}
	EXPECT_EQ(fault_count, 0);
	// Size 0 at the limit is a valid range.
	EXPECT_EQ(_copy_to_user(user_ptr<void>(0xc0000000), dst, 0), 0u);
}

TEST_F(UaccessTest, CopyFromUserZeroFillsTheUncopiedTail)
{
	u8 dst[100];
	memset(dst, 0xee, sizeof(dst));
	unsigned long left = _copy_from_user(dst, user_ptr<const void>(PAGE_E - 70), 100);
	ASSERT_GE(left, 30u);
	EXPECT_EQ(memcmp(dst, (const void *)(PAGE_E - 70), 100 - left), 0);
	for (unsigned long i = 100 - left; i < 100; i++)
		ASSERT_EQ(dst[i], 0) << i;
	EXPECT_EQ(_copy_to_user(user_ptr<void>(PAGE_E - 4), "abcdefgh", 8), 4u);
	EXPECT_EQ(memcmp((const void *)(PAGE_E - 4), "abcd", 4), 0);
}

} // namespace
