// Deferred freeing's block arithmetic: one page of 1,019 pointers, and the monitor delay that
// drops to one jiffy once a CPU holds a block's worth.
#include <gtest/gtest.h>

#include "kvfree_rcu.h"

namespace {

TEST(KvfreeBlock, OnePageOfPointers)
{
	EXPECT_EQ(KVFREE_BLOCK_MAX_RECORDS, 1019u);
	EXPECT_EQ(offsetof(kvfree_rcu_block, records) + KVFREE_BLOCK_MAX_RECORDS * sizeof(void *), 4096u);
}

TEST(KvfreeBlock, MonitorDelay)
{
	const struct {
		long pending;
		unsigned long delay;
	} rows[] = {
		{ 0, 5000 }, { 1, 5000 }, { 1018, 5000 }, { 1019, 1 }, { 1020, 1 }, { 5000, 1 },
	};
	for (const auto &r : rows)
		EXPECT_EQ(kvfree_rcu_monitor_delay(r.pending), r.delay) << r.pending;
}

} // namespace
