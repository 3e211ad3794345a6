// The early random number: which sources are used and named, the RDRAND retry bound, the 8254
// read-back sequence and the final multiply; and the decimal width of signed values.
#include <gtest/gtest.h>

#include "cpu_test_util.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct fake_hw {
	std::string printed;
	int rdrand_failures, rdrand_calls;
	u32 rdrand_value;
	u64 tsc;
	std::vector<u8> port40;   // successive reads of port 0x40
	size_t port40_next;
	std::vector<std::pair<u8, u16>> writes;
};
fake_hw hw;

bool fake_rdrand(u32 *v)
{
	hw.rdrand_calls++;
	if (hw.rdrand_calls <= hw.rdrand_failures)
		return false;
	*v = hw.rdrand_value;
	return true;
}
u64 fake_rdtsc() { return hw.tsc; }
u8 fake_port_read(u16 port)
{
	EXPECT_EQ(port, 0x40);
	return hw.port40_next < hw.port40.size() ? hw.port40[hw.port40_next++] : 0;
}
void fake_port_write(u8 value, u16 port) { hw.writes.push_back({ value, port }); }
void fake_print(const char *text) { hw.printed += text; }

const random_early_ops fake_ops = { fake_rdrand, fake_rdtsc, fake_port_read, fake_port_write,
				    fake_print };

u32 mixed(u32 raw)
{
	u64 p = (u64)raw * 0x3f39e593u;
	return (u32)p + (u32)(p >> 32);
}

class RandomEarly : public ::testing::Test {
protected:
	void SetUp() override
	{
		cpu_test_reset();
		hw = {};
	}
	void has(u32 bit) { feature_set(&boot_cpu_data, bit); }
};

TEST_F(RandomEarly, RdrandAndTsc)
{
	has(X86_FEATURE_RDRAND);
	has(X86_FEATURE_TSC);
	hw.rdrand_value = 0x12345678;
	hw.rdrand_failures = 3;
	hw.tsc = 0xaaaa0000bbbbccccull;
	EXPECT_EQ(random_early_mix(&fake_ops, "Memory"), mixed(0x12345678u ^ 0xbbbbccccu));
	EXPECT_EQ(hw.printed, "Memory KASLR using RDRAND RDTSC...\n");
	EXPECT_EQ(hw.rdrand_calls, 4);
	EXPECT_TRUE(hw.writes.empty());
}

TEST_F(RandomEarly, RdrandGivesUpAfterTenFailures)
{
	has(X86_FEATURE_RDRAND);
	has(X86_FEATURE_TSC);
	hw.rdrand_failures = 100;
	hw.tsc = 7;
	EXPECT_EQ(random_early_mix(&fake_ops, nullptr), mixed(7));
	EXPECT_EQ(hw.rdrand_calls, 10);
	// Without a purpose only the sources are named: no lead-in and no end of line.
	EXPECT_EQ(hw.printed, " RDRAND RDTSC");
}

TEST_F(RandomEarly, WithoutTscReadsTheTimerAfterItsCountIsLoaded)
{
	// Two statuses with the null-count bit, one without, then the low and high count bytes.
	hw.port40 = { 0x40, 0x76, 0x36, 0x34, 0x12 };
	EXPECT_EQ(random_early_mix(&fake_ops, "Physical"), mixed(0x1234));
	EXPECT_EQ(hw.printed, "Physical KASLR using i8254...\n");
	ASSERT_EQ(hw.writes.size(), 1u);
	EXPECT_EQ(hw.writes[0], (std::pair<u8, u16>{ 0xc2, 0x43 }));
	EXPECT_EQ(hw.port40_next, hw.port40.size());
	EXPECT_EQ(hw.rdrand_calls, 0);
}

TEST(NumDigits, Rows)
{
	const struct {
		int value, width;
	} rows[] = {
		{ 0, 1 }, { 9, 1 }, { 10, 2 }, { -1, 2 }, { -9, 2 }, { -10, 3 },
		{ 999999999, 9 }, { 1000000000, 10 }, { INT_MAX, 10 }, { -INT_MAX, 11 }, { INT_MIN, 11 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(num_digits(r.value), r.width) << r.value;
}

TEST(NumDigits, MatchesPrintedLengthAroundPowersOfTen)
{
	char buf[16];
	for (long long p = 1; p <= 1000000000ll; p *= 10) {
		for (long long v : { p - 1, p, p + 1, -(p - 1), -p, -(p + 1) }) {
			int n = std::snprintf(buf, sizeof(buf), "%d", (int)v);
			EXPECT_EQ(num_digits((int)v), n) << v;
		}
	}
}

} // namespace
