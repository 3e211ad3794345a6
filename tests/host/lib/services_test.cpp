// Host tests of the interim service interfaces as the shim provides them: warning and bug
// statements, the allocation helpers, user copies, 64-by-32 division and the small helpers.
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include <zantor/bug.h>
#include <zantor/div64.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kernel.h>
#include <zantor/slab.h>
#include <zantor/uaccess.h>

#include "shim/shim.h"

namespace {

class Services : public ::testing::Test {
protected:
	void SetUp() override { shim_reset(); }
};

bool warn_once_site(bool cond)
{
	return WARN_ON_ONCE(cond);
}

TEST_F(Services, WarningStatements)
{
	EXPECT_FALSE(WARN_ON(0));
	EXPECT_TRUE(shim_warnings().empty());
	EXPECT_TRUE(WARN_ON(2 > 1));
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_GT(shim_warnings()[0].line, 0);
	EXPECT_NE(shim_warnings()[0].file.find("services_test.cpp"), std::string::npos);

	EXPECT_TRUE(WARN(true, "value %d", 42));
	ASSERT_EQ(shim_warnings().size(), 2u);
	EXPECT_EQ(shim_warnings()[1].text, "value 42");

	shim_warnings_clear();
	EXPECT_FALSE(warn_once_site(false));
	EXPECT_TRUE(warn_once_site(true));
	EXPECT_TRUE(warn_once_site(true));
	EXPECT_EQ(shim_warnings().size(), 1u);
	shim_warn_once_reset();
	EXPECT_TRUE(warn_once_site(true));
	EXPECT_EQ(shim_warnings().size(), 2u);

	for (int i = 0; i < 3; i++)
		WARN_ONCE(true, "once %d", i);
	EXPECT_EQ(shim_warnings().back().text, "once 0");
}

TEST_F(Services, BugStatementsStop)
{
	BUG_ON(false);
	EXPECT_DEATH(BUG_ON(1 + 1 == 2), "kernel BUG at .*services_test.cpp:");
	EXPECT_DEATH(BUG(), "kernel BUG at");
}

TEST_F(Services, AllocationHelpers)
{
	char *s = kstrdup("text", GFP_KERNEL);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "text");
	kfree(s);
	EXPECT_EQ(kstrdup(nullptr, GFP_KERNEL), nullptr);
	kfree(nullptr);

	char *n = kstrndup("abcdef", 3, GFP_KERNEL);
	EXPECT_STREQ(n, "abc");
	kfree(n);
	char *m = kmemdup_nul("xyz", 2, GFP_KERNEL);
	EXPECT_STREQ(m, "xy");
	kfree(m);

	const char *ro = shim_rodata_string();
	EXPECT_EQ(kstrdup_const(ro, GFP_KERNEL), ro);
	kfree_const(ro);
	const char *copy = kstrdup_const("heap", GFP_KERNEL);
	EXPECT_STREQ(copy, "heap");
	kfree_const(copy);

	int *z = (int *)kcalloc(4, sizeof(int), GFP_KERNEL);
	ASSERT_NE(z, nullptr);
	EXPECT_EQ(z[3], 0);
	kfree(z);
	unsigned long calls = shim_alloc_calls();
	EXPECT_EQ(kmalloc_array(0x40000000u, 8, GFP_KERNEL), nullptr);
	EXPECT_EQ(shim_alloc_calls(), calls);

	shim_fail_alloc_after(1);
	void *first = kmalloc(8, GFP_KERNEL);
	EXPECT_NE(first, nullptr);
	EXPECT_EQ(kmalloc(8, GFP_KERNEL), nullptr);
	EXPECT_EQ(kstrdup("x", GFP_KERNEL), nullptr);
	kfree(first);
	EXPECT_EQ(shim_alloc_live(), 0);
}

TEST_F(Services, UserCopiesStopAtUnreadableMemory)
{
	char *user = (char *)shim_user_map(16);
	unsigned char dest[32];

	memset(user, 'u', 16);
	memset(dest, 0xee, sizeof(dest));
	EXPECT_EQ(_copy_from_user(dest, shim_uptr(user), 16), 0u);
	EXPECT_EQ(dest[15], 'u');

	// The last 4 bytes lie on the unmapped page: 4 not copied, and zeroed.
	memset(dest, 0xee, sizeof(dest));
	EXPECT_EQ(copy_from_user(dest, shim_uptr(user + 4), 16), 4u);
	EXPECT_EQ(dest[11], 'u');
	for (int i = 12; i < 16; i++)
		EXPECT_EQ(dest[i], 0) << i;
	EXPECT_EQ(dest[16], 0xee);

	EXPECT_EQ(copy_to_user(shim_uptr<void>(user + 12), "abcdef", 6), 2u);
	EXPECT_EQ(memcmp(user + 12, "abcd", 4), 0);

	char *p = memdup_user_nul(shim_uptr(user + 12), 4);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_STREQ(p, "abcd");
	kfree(p);
	EXPECT_EQ(PTR_ERR(memdup_user_nul(shim_uptr(user + 12), 5)), -EFAULT);
	shim_fail_alloc_after(0);
	EXPECT_EQ(PTR_ERR(memdup_user_nul(shim_uptr(user), 4)), -ENOMEM);
	EXPECT_EQ(shim_alloc_live(), 0);
	shim_user_unmap(user);

	EXPECT_TRUE(access_ok(user_ptr<const void>(0xbffffff0u), 16));
	EXPECT_FALSE(access_ok(user_ptr<const void>(0xbffffff0u), 17));
	EXPECT_FALSE(access_ok(user_ptr<const void>(0), 0xc0000001u));
}

TEST_F(Services, Div64AgainstHostDivision)
{
	std::mt19937_64 rng(7);

	for (int i = 0; i < 20000; i++) {
		u64 n = rng() >> (rng() % 64);
		u32 d = (u32)(rng() >> (rng() % 64));
		if (!d)
			d = 1;
		u64 q = n;
		u32 r = do_div(q, d);
		ASSERT_EQ(q, n / d) << n << " / " << d;
		ASSERT_EQ(r, n % d) << n << " / " << d;

		s64 sn = (s64)rng();
		s32 sd = (s32)rng();
		if (!sd || (sd == -1 && sn == INT64_MIN))
			sd = 3;
		s32 srem;
		ASSERT_EQ(div_s64_rem(sn, sd, &srem), sn / sd);
		ASSERT_EQ(srem, sn % sd);
	}
	EXPECT_EQ(div_u64(~0ull, 1), ~0ull);
	EXPECT_EQ(div_u64(~0ull, 0xffffffffu), 0x100000001ull);
}

struct outer {
	int a;
	long b;
};

TEST_F(Services, SmallHelpers)
{
	struct outer o;
	EXPECT_EQ(container_of(&o.b, struct outer, b), &o);
	EXPECT_EQ(min(3, 5), 3);
	EXPECT_EQ(max_t(long, -1, 2u), 2);
	EXPECT_EQ(clamp(17, 0, 10), 10);
	EXPECT_EQ(ALIGN(13u, 8u), 16u);
	EXPECT_EQ(ALIGN_DOWN(13u, 8u), 8u);
	EXPECT_TRUE(IS_ALIGNED(16u, 8u));
	EXPECT_EQ(DIV_ROUND_UP(9u, 4u), 3u);
	EXPECT_EQ(upper_32_bits(0x123456789ull), 1u);
	EXPECT_TRUE(IS_ERR(ERR_PTR(-ENOMEM)));
	EXPECT_FALSE(IS_ERR(&o));
	EXPECT_TRUE(IS_ERR_OR_NULL(nullptr));
	EXPECT_EQ(PTR_ERR_OR_ZERO(ERR_PTR(-EINVAL)), -EINVAL);
	EXPECT_EQ((uintptr_t)ERR_PTR(-12), 0xfffffff4u);
}

} // namespace
