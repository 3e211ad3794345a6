// Host tests of alternatives on a buffer image: padding items, NOP merging, nested records,
// relocation of moved branches, direct calls, and corrupt records.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/nops.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shim/shim.h"
#include "poke_fake.h"

namespace {

// Site area at text + 0, replacements at text + 512, a call target at text + 900.
alignas(16) u8 text[1024];
u8 *const SITE = text;
u8 *const REPL = text + 512;
u8 *const FAR_TARGET = text + 900;

struct alt_patch_record make_record(u8 *site, u8 site_len, u8 *repl, u8 repl_len, u16 feature,
				    u16 flags, struct alt_patch_record *at)
{
	struct alt_patch_record r = {};
	r.site_offset = (s32)(site - (u8 *)&at->site_offset);
	r.repl_offset = (s32)(repl - (u8 *)&at->repl_offset);
	r.feature = feature;
	r.flags = flags;
	r.site_len = site_len;
	r.repl_len = repl_len;
	return r;
}

void put32(u8 *p, s32 v) { memcpy(p, &v, 4); }
s32 get32(const u8 *p) { s32 v; memcpy(&v, p, 4); return v; }

std::vector<u8> bytes(const u8 *p, int n) { return std::vector<u8>(p, p + n); }

class Alternatives : public ::testing::Test {
protected:
	struct alt_patch_record recs[4];

	void SetUp() override
	{
		memset(text, 0xcc, sizeof(text));
		memset(boot_cpu_data.capability, 0, sizeof(boot_cpu_data.capability));
		feature_set(&boot_cpu_data, X86_FEATURE_ALWAYS);
		text_fake_early_writes = 0;
	}

	void add(int i, u8 *site, u8 site_len, u8 *repl, u8 repl_len, u16 feature, u16 flags = 0)
	{
		recs[i] = make_record(site, site_len, repl, repl_len, feature, flags, &recs[i]);
	}
};

TEST(AltFillNop, PaddingItems)
{
	u8 buf[200];
	for (int n = 1; n <= ASM_NOP_MAX; n++) {
		memset(buf, 0, sizeof(buf));
		alt_fill_nop(buf, n);
		EXPECT_EQ(bytes(buf, n), bytes(nop_table[n], n)) << n;
	}
	alt_fill_nop(buf, 130);
	std::vector<u8> want130 = { 0xe9, 0x7d, 0, 0, 0 };
	want130.insert(want130.end(), 125, 0xcc);
	EXPECT_EQ(bytes(buf, 130), want130);
	alt_fill_nop(buf, 20);
	std::vector<u8> want20 = { 0xeb, 0x12 };
	want20.insert(want20.end(), 18, 0xcc);
	EXPECT_EQ(bytes(buf, 20), want20);
	alt_fill_nop(buf, 127);
	EXPECT_EQ(buf[0], 0xeb);
	EXPECT_EQ(buf[1], 125);
	alt_fill_nop(buf, 128);
	EXPECT_EQ(buf[0], 0xe9);
	EXPECT_EQ(get32(buf + 1), 123);
}

TEST(AltMergeNops, Runs)
{
	struct row {
		std::vector<u8> in, out;
	} rows[] = {
		{ { 0x90, 0x90, 0x90, 0xc3 }, { 0x8d, 0x76, 0x00, 0xc3 } },
		{ { 0xc3, 0x90 }, { 0xc3, 0x90 } },                        // NOP at the end stays
		{ { 0x90, 0x0f, 0x1f, 0x00, 0xc3 }, { 0x8d, 0x74, 0x26, 0x00, 0xc3 } },
		{ { 0xf3, 0x90, 0x90, 0xc3 }, { 0xf3, 0x90, 0x90, 0xc3 } }, // pause is no NOP
		{ { 0x89, 0xf6, 0x90, 0xc3 }, { 0x89, 0xf6, 0x90, 0xc3 } }, // padding forms not merged
	};
	for (auto &r : rows) {
		std::vector<u8> b = r.in;
		alt_merge_nops(SITE, b.data(), (int)b.size());
		EXPECT_EQ(b, r.out);
	}
}

TEST_F(Alternatives, NestedSitesTakeTheLongestLength)
{
	const u8 old[7] = { 0x31, 0xc0, 0x31, 0xdb, 0x31, 0xc9, 0x90 };
	memcpy(SITE, old, 7);
	const u8 mov1[5] = { 0xb8, 1, 0, 0, 0 };
	memcpy(REPL, mov1, 5);
	add(0, SITE, 5, REPL, 5, X86_FEATURE_ALWAYS);
	add(1, SITE, 7, REPL + 16, 0, X86_FEATURE_FPU);   // absent: not applied
	alt_patch_range(recs, recs + 2);
	EXPECT_EQ(recs[0].site_len, 7);
	EXPECT_EQ(recs[1].site_len, 7);
	EXPECT_EQ(bytes(SITE, 7), (std::vector<u8>{ 0xb8, 1, 0, 0, 0, 0x89, 0xf6 }));
	EXPECT_EQ(SITE[7], 0xcc);
}

TEST_F(Alternatives, DebugTraceShowsTheFinalBytes)
{
	memcpy(SITE, "\x90\x90\x90\x90\x90\x90\x90", 7);
	const u8 mov1[5] = { 0xb8, 1, 0, 0, 0 };
	memcpy(REPL, mov1, 5);
	add(0, SITE, 7, REPL, 5, X86_FEATURE_ALWAYS);
	shim_printk_clear();
	alt_debug_mask = DA_ALT;
	alt_patch_range(recs, recs + 1);
	alt_debug_mask = 0;
	// Continuation markers dropped, as the log shows the lines.
	std::string log;
	const std::string &raw = shim_printk_text();
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001' && i + 1 < raw.size() && raw[i + 1] == 'c')
			i++;
		else
			log += raw[i];
	}
	EXPECT_NE(log.find("SMP alternatives: feat: 3*32+21, old: ("), std::string::npos) << log;
	EXPECT_NE(log.find("final_insn: b8 01 00 00 00 89 f6\n"), std::string::npos) << log;
}

TEST_F(Alternatives, InvertedRecordAppliesWhenFeatureAbsent)
{
	memcpy(SITE, "\x90\x90\x90", 3);
	REPL[0] = 0xc3;
	add(0, SITE, 3, REPL, 1, X86_FEATURE_FPU, ALT_FLAG_INVERT);
	alt_patch_range(recs, recs + 1);
	EXPECT_EQ(bytes(SITE, 3), (std::vector<u8>{ 0xc3, 0x89, 0xf6 }));
}

TEST_F(Alternatives, RelocatedCallKeepsTargetJumpToEndKept)
{
	// call FAR_TARGET; jmp to the replacement's end.
	REPL[0] = 0xe8;
	put32(REPL + 1, (s32)(FAR_TARGET - (REPL + 5)));
	REPL[5] = 0xeb;
	REPL[6] = 0x00;
	add(0, SITE, 7, REPL, 7, X86_FEATURE_ALWAYS);
	alt_patch_range(recs, recs + 1);
	EXPECT_EQ(SITE[0], 0xe8);
	EXPECT_EQ(SITE + 5 + get32(SITE + 1), FAR_TARGET);
	EXPECT_EQ(SITE[5], 0xeb);
	EXPECT_EQ(SITE[6], 0x00);
}

TEST_F(Alternatives, NearJumpShortensWhenItFits)
{
	u8 *target = SITE + 20;
	REPL[0] = 0xe9;
	put32(REPL + 1, (s32)(target - (REPL + 5)));
	add(0, SITE, 5, REPL, 5, X86_FEATURE_ALWAYS);
	alt_patch_range(recs, recs + 1);
	EXPECT_EQ(bytes(SITE, 5), (std::vector<u8>{ 0xeb, 0x12, 0xcc, 0xcc, 0xcc }));
	EXPECT_EQ(SITE + 2 + (s8)SITE[1], target);
}

TEST_F(Alternatives, ShortBranchOutOfReachIsFatal)
{
	REPL[0] = 0x74;   // je out of the replacement: cannot reach from the site
	REPL[1] = 0x10;
	add(0, SITE, 2, REPL, 2, X86_FEATURE_ALWAYS);
	EXPECT_DEATH(alt_patch_range(recs, recs + 1), "kernel BUG");
}

void (*direct_ptr)(void);
void direct_target(void) {}

void dump_log_on_abort(int)
{
	fputs(shim_printk_text().c_str(), stderr);
}

TEST_F(Alternatives, DirectCallToNopFuncBecomesOneNop)
{
	SITE[0] = 0xff;
	SITE[1] = 0x15;
	put32(SITE + 2, (s32)(uintptr_t)&direct_ptr);
	REPL[0] = 0xe8;
	put32(REPL + 1, (s32)((uintptr_t)BUG_func - (uintptr_t)(REPL + 5)));
	add(0, SITE, 6, REPL, 5, X86_FEATURE_ALWAYS, ALT_FLAG_DIRECT_CALL);
	direct_ptr = nop_func;
	alt_patch_range(recs, recs + 1);
	EXPECT_EQ(bytes(SITE, 6), (std::vector<u8>{ 0x8d, 0xb6, 0, 0, 0, 0 }));
}

TEST_F(Alternatives, DirectCallReachesThePointer)
{
	SITE[0] = 0xff;
	SITE[1] = 0x15;
	put32(SITE + 2, (s32)(uintptr_t)&direct_ptr);
	REPL[0] = 0xe8;
	put32(REPL + 1, (s32)((uintptr_t)BUG_func - (uintptr_t)(REPL + 5)));
	add(0, SITE, 6, REPL, 5, X86_FEATURE_ALWAYS, ALT_FLAG_DIRECT_CALL);
	direct_ptr = direct_target;
	alt_patch_range(recs, recs + 1);
	EXPECT_EQ(SITE[0], 0xe8);
	EXPECT_EQ((uintptr_t)SITE + 5 + (uintptr_t)get32(SITE + 1), (uintptr_t)direct_target);
	EXPECT_EQ(SITE[5], 0x90);
}

TEST_F(Alternatives, DirectCallMisuseIsFatal)
{
	REPL[0] = 0xb8;   // not a call
	SITE[0] = 0xff;
	SITE[1] = 0x15;
	add(0, SITE, 6, REPL, 5, X86_FEATURE_ALWAYS, ALT_FLAG_DIRECT_CALL);
	EXPECT_DEATH({
		signal(SIGABRT, dump_log_on_abort);
		alt_patch_range(recs, recs + 1);
	}, "ALT_FLAG_DIRECT_CALL set for a non-call replacement instruction(.|\n)*kernel BUG|kernel BUG(.|\n)*ALT_FLAG_DIRECT_CALL set for a non-call");
	REPL[0] = 0xe8;
	SITE[1] = 0xd0;   // call *%eax is no call through a memory pointer
	EXPECT_DEATH({
		signal(SIGABRT, dump_log_on_abort);
		alt_patch_range(recs, recs + 1);
	}, "unrecognized indirect call");
}

TEST_F(Alternatives, CorruptRecordsStopBeforeAnyWrite)
{
	struct {
		u8 site_len, repl_len;
		u16 feature;
	} rows[] = {
		{ 255, 1, X86_FEATURE_ALWAYS },
		{ 5, 1, 768 },
		{ 5, 255, X86_FEATURE_ALWAYS },
		{ 2, 5, X86_FEATURE_ALWAYS },
	};
	for (auto &r : rows) {
		add(0, SITE, r.site_len, REPL, r.repl_len, r.feature);
		EXPECT_DEATH(alt_patch_range(recs, recs + 1), "kernel BUG");
	}
	EXPECT_EQ(text_fake_early_writes, 0);
}

} // namespace

namespace {

// Unpatched, the static capability test jumps to its stub, which reads the capability words.
TEST(StaticCpuHas, FollowsTheCapabilityWordsBeforePatching)
{
	memset(boot_cpu_data.capability, 0, sizeof(boot_cpu_data.capability));
	EXPECT_FALSE(static_cpu_has<X86_FEATURE_SERIALIZE>());
	EXPECT_FALSE(static_cpu_has<X86_FEATURE_ALWAYS>());
	feature_set(&boot_cpu_data, X86_FEATURE_SERIALIZE);
	feature_set(&boot_cpu_data, X86_FEATURE_ALWAYS);
	EXPECT_TRUE(static_cpu_has<X86_FEATURE_SERIALIZE>());
	EXPECT_TRUE(static_cpu_has<X86_FEATURE_ALWAYS>());
	EXPECT_FALSE(static_cpu_has<X86_FEATURE_FPU>());
}

} // namespace
