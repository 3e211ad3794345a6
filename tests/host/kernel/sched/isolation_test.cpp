// CPU isolation: the "isolcpus=" and "nohz_full=" parsers with their messages, and the
// queries before and after start-up switched them on.
#include <gtest/gtest.h>

#include <core_shim.h>
#include <shim.h>

#include <string>

#include <zantor/sched/isolation.h>

class Housekeeping : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		shim_reset_cpus();
		housekeeping_reset();
		cpus(4);
		static_key_initialized = true;
	}
	void TearDown() override
	{
		housekeeping_reset();
		shim_reset_cpus();
	}
	static void cpus(unsigned int n)
	{
		unsigned long all = (1UL << n) - 1;
		shim_set_cpu_masks(all, all, all, n);
	}
	static int isolcpus(const char *value)
	{
		std::string copy = value;
		return housekeeping_isolcpus_setup(copy.data());
	}
	static bool logged(const char *text)
	{
		return shim_printk_text().find(text) != std::string::npos;
	}
};

TEST_F(Housekeeping, IsolcpusRows)
{
	struct row {
		unsigned int cpus;
		const char *value;
		int accepted;
		unsigned long flags, domain, managed_irq;
		const char *message;  // a line the option logs, or null
	};
	const row rows[] = {
		{ 4, "1-3", 1, 0x1, 0x1, 0, nullptr },
		{ 4, "managed_irq,domain,2", 1, 0x3, 0xB, 0xB, nullptr },
		{ 4, "domain,managed_irq,0", 1, 0x3, 0xE, 0xE, nullptr },
		{ 4, "foo,1", 1, 0x1, 0xD, 0, "isolcpus: Skipped unknown flag foo\n" },
		{ 4, "fo-o,1", 0, 0, 0, 0, "isolcpus: Invalid flag fo-o\n" },
		{ 4, "nohz,1", 0, 0, 0, 0, "Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n" },
		{ 8, "0-7", 1, 0x1, 0x1, 0, "Housekeeping: must include one present CPU, using boot CPU:0\n" },
		{ 1, "0", 0, 0, 0, 0, "Housekeeping: must include one present CPU, using boot CPU:0\n" },
		{ 4, "1-x", 0, 0, 0, 0, "Housekeeping: nohz_full= or isolcpus= incorrect CPU range\n" },
		{ 4, "2,5", 1, 0x1, 0xB, 0,
		  "housekeeping: kernel parameter 'nohz_full=' or 'isolcpus=' contains nonexistent CPUs.\n" },
		{ 4, "5", 0, 0, 0, 0,
		  "housekeeping: kernel parameter 'nohz_full=' or 'isolcpus=' has no valid CPUs.\n" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.value);
		housekeeping_reset();
		shim_printk_clear();
		cpus(r.cpus);
		EXPECT_EQ(isolcpus(r.value), r.accepted);
		EXPECT_EQ(housekeeping.flags, r.flags);
		EXPECT_EQ(housekeeping.cpumasks[HK_TYPE_DOMAIN].bits[0], r.domain);
		EXPECT_EQ(housekeeping.cpumasks[HK_TYPE_MANAGED_IRQ].bits[0], r.managed_irq);
		if (r.message)
			EXPECT_TRUE(logged(r.message)) << shim_printk_text();
		else
			EXPECT_EQ(shim_printk_text(), "");
	}
}

TEST_F(Housekeeping, NohzFullIsIgnored)
{
	char value[] = "1";
	EXPECT_EQ(housekeeping_nohz_full_setup(value), 0);
	EXPECT_EQ(housekeeping.flags, 0u);
	EXPECT_TRUE(logged("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n"));
}

TEST_F(Housekeeping, LaterOptionMustMatchRestrictedType)
{
	EXPECT_EQ(isolcpus("1"), 1);
	EXPECT_EQ(isolcpus("managed_irq,domain,2"), 0);
	EXPECT_TRUE(logged("Housekeeping: nohz_full= must match isolcpus=\n"));
	EXPECT_EQ(housekeeping.flags, HK_FLAG_DOMAIN);
	// Same CPUs: the new type joins with the same mask.
	EXPECT_EQ(isolcpus("managed_irq,1"), 1);
	EXPECT_EQ(housekeeping.flags, HK_FLAG_DOMAIN | HK_FLAG_MANAGED_IRQ);
	EXPECT_EQ(housekeeping.cpumasks[HK_TYPE_MANAGED_IRQ].bits[0], 0xDu);
}

TEST_F(Housekeeping, QueriesWithoutRestriction)
{
	for (int type = 0; type < HK_TYPE_MAX; type++) {
		EXPECT_FALSE(housekeeping_enabled((hk_type)type));
		EXPECT_EQ(housekeeping_cpumask((hk_type)type), cpu_possible_mask);
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			EXPECT_TRUE(housekeeping_test_cpu(cpu, (hk_type)type));
	}
	shim_set_cpu(2);
	EXPECT_EQ(housekeeping_any_cpu(HK_TYPE_DOMAIN), 2u);
	shim_set_cpu(0);
}

TEST_F(Housekeeping, QueriesAfterStartUp)
{
	ASSERT_EQ(isolcpus("1-2"), 1);
	// Until start-up switches the key on, only the type mask tells.
	EXPECT_TRUE(housekeeping_enabled(HK_TYPE_DOMAIN));
	EXPECT_TRUE(housekeeping_test_cpu(1, HK_TYPE_DOMAIN));
	housekeeping_init();
	EXPECT_EQ(housekeeping_cpumask(HK_TYPE_DOMAIN)->bits[0], 0x9u);
	EXPECT_FALSE(housekeeping_test_cpu(1, HK_TYPE_DOMAIN));
	EXPECT_TRUE(housekeeping_test_cpu(3, HK_TYPE_DOMAIN));
	EXPECT_TRUE(housekeeping_test_cpu(1, HK_TYPE_MANAGED_IRQ));
	EXPECT_EQ(housekeeping_cpumask(HK_TYPE_MANAGED_IRQ), cpu_possible_mask);
	for (int i = 0; i < 4; i++) {
		unsigned int cpu = housekeeping_any_cpu(HK_TYPE_DOMAIN);
		EXPECT_TRUE(cpu == 0 || cpu == 3) << cpu;
	}
	EXPECT_TRUE(shim_warnings().empty());
}
