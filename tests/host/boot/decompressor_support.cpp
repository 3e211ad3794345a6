// The decompressor's support routines: boot_heap, CPU feature flags, string and number
// routines, the EFI entry stubs and the build records.
#include "decompressor_fakes.h"
#include <generated/version.h>

extern "C" u32 efi_pe_entry(void *image_handle, void *system_table);
extern "C" void efi32_handover_entry(void *image_handle, void *system_table, boot_params *bp);
extern "C" const struct image_info image_info;
extern "C" const char build_banner[];

namespace {

class Heap : public ::testing::Test {
protected:
	boot_params bp;
	uintptr_t base = 0;
	void SetUp() override
	{
		fake_reset(&bp);
		boot_heap_setup();
		base = boot_heap_state.start;
	}
};

TEST_F(Heap, BlocksAreEightByteAlignedAndBumpThroughTheHeap)
{
	EXPECT_EQ(base % 8, 0u);
	EXPECT_EQ(boot_heap_state.end, base + BOOT_HEAP_SIZE);
	void *a = boot_malloc(3);
	void *b = boot_malloc(16);
	void *c = boot_malloc(0);
	EXPECT_EQ((uintptr_t)a, base);
	EXPECT_EQ((uintptr_t)b, base + 8);
	EXPECT_EQ((uintptr_t)c, base + 24);
	EXPECT_EQ(boot_heap_state.live, 3);
}

TEST_F(Heap, FailuresAndTheCursorRules)
{
	EXPECT_EQ(boot_malloc(0x80000000u), nullptr);
	EXPECT_EQ(boot_heap_state.next, 0u);   // an oversized request never moves the cursor

	// A block that would reach the end fails, and still moves the cursor.
	EXPECT_EQ(boot_malloc(BOOT_HEAP_SIZE), nullptr);
	EXPECT_EQ(boot_heap_state.next, base + BOOT_HEAP_SIZE);
	EXPECT_EQ(boot_heap_state.live, 0);

	boot_heap_state.next = 0;
	EXPECT_NE(boot_malloc(BOOT_HEAP_SIZE - 1), nullptr);
	EXPECT_EQ(boot_malloc(1), nullptr);
}

TEST_F(Heap, LastFreeReturnsTheWholeHeap)
{
	void *a = boot_malloc(100);
	void *b = boot_malloc(100);
	boot_free(a);
	EXPECT_NE(boot_heap_state.next, base);   // freed blocks are not reused one by one
	boot_free(nullptr);
	EXPECT_EQ(boot_heap_state.live, 1);
	boot_free(b);
	EXPECT_EQ(boot_heap_state.next, base);
	EXPECT_EQ(boot_malloc(8), (void *)base);
}

TEST_F(Heap, NothingBeforeSetUp)
{
	boot_heap_state = {};
	EXPECT_EQ(boot_malloc(8), nullptr);
	EXPECT_EQ(boot_heap_state.live, 0);
}

class CpuFlags : public ::testing::Test {
protected:
	boot_params bp;
	void SetUp() override { fake_reset(&bp); }
};

TEST_F(CpuFlags, CollectedFromCpuidOnce)
{
	fake.cpuid[0] = { 7, 0x756E6547, 0x6C65746E, 0x49656E69 };   // "GenuineIntel"
	fake.cpuid[1] = { 0x000306A9, 0, 1u << 30, 1u << 4 };
	fake.cpuid[7] = { 0, 0, 0x8, 0 };
	fake.cpuid[0x80000000] = { 0x80000008, 0, 0, 0 };
	fake.cpuid[0x80000001] = { 0, 0, 0x1, 1u << 29 };
	EXPECT_TRUE(has_cpu_flag(X86_FEATURE_TSC));
	EXPECT_TRUE(has_cpu_flag(X86_FEATURE_RDRAND));
	EXPECT_TRUE(has_cpu_flag(16 * 32 + 3));
	EXPECT_TRUE(has_cpu_flag(1 * 32 + 29));
	EXPECT_TRUE(has_cpu_flag(6 * 32 + 0));
	EXPECT_FALSE(has_cpu_flag(X86_FEATURE_FPU));
	EXPECT_FALSE(has_cpu_flag(BOOT_CPU_WORDS * 32));
	EXPECT_STREQ(boot_cpu_flags.vendor, "GenuineIntel");
	EXPECT_EQ(boot_cpu_flags.family, 6u);
	EXPECT_EQ(boot_cpu_flags.model, 0x3Au);

	fake.cpuid.clear();   // already collected
	EXPECT_TRUE(has_cpu_flag(X86_FEATURE_TSC));
}

TEST_F(CpuFlags, ModelExtensionOnlyFromFamilySix)
{
	fake.cpuid[0] = { 1, 0, 0, 0 };
	fake.cpuid[1] = { 0x00010652, 0, 0, 0 };   // family 6: model 0x15
	(void)has_cpu_flag(0);
	EXPECT_EQ(boot_cpu_flags.model, 0x15u);

	boot_cpu_flags = {};
	fake.cpuid[1] = { 0x00010552, 0, 0, 0 };   // family 5: extension ignored
	(void)has_cpu_flag(0);
	EXPECT_EQ(boot_cpu_flags.family, 5u);
	EXPECT_EQ(boot_cpu_flags.model, 5u);
}

TEST_F(CpuFlags, WithoutCpuidOnlyTheFpuProbeCounts)
{
	fake.cpuid_present = false;
	fake.cpuid[1] = { 0, 0, 0, 1u << 4 };
	EXPECT_TRUE(has_cpu_flag(X86_FEATURE_FPU));
	EXPECT_FALSE(has_cpu_flag(X86_FEATURE_TSC));

	boot_cpu_flags = {};
	fake.fpu_status = 0xFFFF;   // no FPU answered
	EXPECT_FALSE(has_cpu_flag(X86_FEATURE_FPU));
}

TEST(BootString, CompareSearchAndLength)
{
	EXPECT_EQ(boot_memcmp("abc", "abc", 3), 0);
	EXPECT_NE(boot_memcmp("abc", "abd", 3), 0);
	EXPECT_EQ(boot_strcmp("a", "a"), 0);
	EXPECT_EQ(boot_strcmp("a\xff", "a\x01"), 0xFE);
	EXPECT_LT(boot_strcmp("ab", "abc"), 0);
	EXPECT_EQ(boot_strncmp("abcx", "abcy", 3), 0);
	EXPECT_EQ(boot_strncmp("abx", "aby", 3), -1);
	EXPECT_EQ(boot_strncmp("\xff", "\x01", 1), 1);
	EXPECT_EQ(boot_strncmp("ab\0x", "ab\0y", 4), 0);   // stops after the terminator
	EXPECT_EQ(boot_strlen("hello"), 5u);
	EXPECT_EQ(boot_strnlen("hello", 3), 3u);
	const char *hay = "one two two";
	EXPECT_EQ(boot_strstr(hay, "two"), hay + 4);
	EXPECT_EQ(boot_strstr(hay, ""), hay);
	EXPECT_EQ(boot_strstr(hay, "three"), nullptr);
	EXPECT_EQ(boot_strchr(hay, 'w'), hay + 5);
	EXPECT_EQ(boot_strchr(hay, 0), hay + 11);
	EXPECT_EQ(boot_strchr(hay, 'z'), nullptr);
}

TEST(BootString, MoveHandlesOverlapBothWays)
{
	char up[] = "0123456789abcdef";
	boot_memmove(up + 3, up, 10);
	EXPECT_STREQ(up, "0120123456789def");
	char down[] = "0123456789abcdef";
	boot_memmove(down, down + 3, 10);
	EXPECT_STREQ(down, "3456789abcabcdef");
	char fill[9] = {};
	boot_memset(fill, 'x', 8);
	EXPECT_STREQ(fill, "xxxxxxxx");
}

TEST(BootString, NumberParsing)
{
	struct row {
		const char *text;
		unsigned base;
		u64 value;
		size_t stop;
	} rows[] = {
		{ "0x1F,", 0, 0x1F, 4 },
		{ "0X1f", 0, 0x1F, 4 },
		{ "0x", 0, 0, 1 },          // no hex digit: octal zero, stops at the x
		{ "017", 0, 017, 3 },
		{ "129z", 0, 129, 3 },
		{ "0x2e8", 16, 0x2E8, 5 },
		{ "ff", 16, 0xFF, 2 },
		{ "18446744073709551615", 10, ~0ull, 20 },
		{ "z", 10, 0, 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		char *end;
		EXPECT_EQ(boot_strtoull(r.text, &end, r.base), r.value);
		EXPECT_EQ((size_t)(end - r.text), r.stop);
	}
	EXPECT_EQ(boot_strtoll("-42", nullptr, 0), -42);
	EXPECT_EQ(boot_strtoll("42", nullptr, 0), 42);
}

TEST(BootString, Memparse)
{
	struct row {
		const char *text;
		u64 value;
		size_t stop;
	} rows[] = {
		{ "64M", 64ull << 20, 3 }, { "1k", 1024, 2 }, { "2G@", 2ull << 30, 2 },
		{ "1T", 1ull << 40, 2 }, { "1p", 1ull << 50, 2 }, { "1E", 1ull << 60, 2 },
		{ "0x100$", 0x100, 5 }, { "12", 12, 2 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		char *end;
		EXPECT_EQ(memparse(r.text, &end), r.value);
		EXPECT_EQ((size_t)(end - r.text), r.stop);
	}
}

TEST(BootString, SpacesAndListItems)
{
	EXPECT_STREQ(skip_spaces(" \t\n\xa0x y"), "x y");
	EXPECT_TRUE(list_has_item("a,bc,d", "bc"));
	EXPECT_TRUE(list_has_item("a,bc,d", "d"));
	EXPECT_FALSE(list_has_item("a,bc,d", "b"));
	EXPECT_FALSE(list_has_item("a,bc,d", "bc,d"));
	EXPECT_TRUE(list_has_item("", ""));
}

TEST(BootString, NextArgSplitsTokens)
{
	char line[] = "memmap=64M$64M \"quoted arg\" name=\"a b\"  flag -- last";
	struct {
		const char *param, *val;
	} expect[] = {
		{ "memmap", "64M$64M" }, { "quoted arg", nullptr }, { "name", "a b" },
		{ "flag", nullptr }, { "--", nullptr }, { "last", nullptr },
	};
	char *p = line;
	for (auto &e : expect) {
		char *param, *val;
		p = next_arg(p, &param, &val);
		EXPECT_STREQ(param, e.param);
		if (e.val)
			EXPECT_STREQ(val, e.val);
		else
			EXPECT_EQ(val, nullptr);
	}
	EXPECT_STREQ(p, "");
}

TEST(EfiStubs, PeEntryIsUnsupportedAndHandoverHalts)
{
	boot_params bp;
	fake_reset(&bp);
	EXPECT_EQ(efi_pe_entry(nullptr, nullptr), 0x80000003u);
	EXPECT_TRUE(boot_halts([&] { efi32_handover_entry(nullptr, nullptr, &bp); }));
}

TEST(BuildRecords, ImageInfoAndBanner)
{
	const u8 expect[16] = { 'Z', 'w', 'o', 'K', 16, 0, 0, 0, 16, 0, 0, 0, 0x0A, 0, 0, 0x80 };
	EXPECT_EQ(memcmp(&image_info, expect, 16), 0);
	EXPECT_STREQ(build_banner, ZANTOR_BUILD_BANNER);
	// Randomised placement hashes the first 164 bytes: a shorter banner is padded with zeros.
	for (size_t i = strlen(build_banner); i < 164; i++)
		EXPECT_EQ(build_banner[i], 0) << i;
}

} // namespace
