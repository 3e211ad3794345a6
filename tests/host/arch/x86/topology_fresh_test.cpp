// The topology registration as the kernel starts it: no reset call, nothing registered yet.
// A process of its own, so that no other test has touched the state.
#include <core_shim.h>
#include <gtest/gtest.h>

#include "cpu_test_util.h"

TEST(TopologyFresh, FirstBootRegistersApicZeroAsCpuZero)
{
	fake_cpu_reset();
	shim_reset();
	topology_limit_possible_early();
	topology_finish_possible_cpus();
	EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 0), 0u);
	EXPECT_EQ(per_cpu(x86_cpu_to_apicid, 1), BAD_APICID);
	EXPECT_EQ(__cpu_present_mask.bits[0], 1u);
	EXPECT_EQ(__cpu_possible_mask.bits[0], 1u);
	EXPECT_NE(shim_printk_text().find("CPU topo: Max. logical packages:   1\n"), std::string::npos);
	EXPECT_NE(shim_printk_text().find("CPU topo: Allowing 1 present CPUs plus 0 hotplug CPUs\n"), std::string::npos)
		<< shim_printk_text();
}
