// Notifier chains: priority order, duplicates, unique priorities, the stop verdict, the robust
// down-pass and callbacks that unregister themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zantor/errno.h>
#include <zantor/notifier.h>

#include "shim.h"

namespace {

struct Recorder {
	notifier_entry nb;
	const char *name;
	int verdict;
	bool unregister_self;
};

std::vector<std::string> calls;
raw_notifier_head raw_chain;

int record(notifier_entry *nb, unsigned long action, void *data)
{
	(void)data;
	Recorder *r = reinterpret_cast<Recorder *>(nb);
	calls.push_back(std::string(r->name) + ":" + std::to_string(action));
	if (r->unregister_self) {
		EXPECT_EQ(raw_notifier_chain_unregister(&raw_chain, nb), 0);
	}
	return r->verdict;
}

class NotifierTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		calls.clear();
		raw_chain.head = nullptr;
	}
};

TEST_F(NotifierTest, HigherPriorityFirstThenRegistrationOrder)
{
	Recorder a = { { record, nullptr, 0 }, "a", NOTIFY_OK, false };
	Recorder b = { { record, nullptr, 10 }, "b", NOTIFY_OK, false };
	Recorder c = { { record, nullptr, 0 }, "c", NOTIFY_DONE, false };
	for (Recorder *r : { &a, &b, &c })
		ASSERT_EQ(raw_notifier_chain_register(&raw_chain, &r->nb), 0);
	EXPECT_EQ(raw_notifier_call_chain(&raw_chain, 5, nullptr), NOTIFY_DONE);
	EXPECT_EQ(calls, (std::vector<std::string>{ "b:5", "a:5", "c:5" }));
}

TEST_F(NotifierTest, DuplicateAndUniquePriority)
{
	ATOMIC_NOTIFIER_HEAD(chain);
	Recorder a = { { record, nullptr, 1 }, "a", NOTIFY_OK, false };
	Recorder b = { { record, nullptr, 1 }, "b", NOTIFY_OK, false };
	ASSERT_EQ(atomic_notifier_chain_register(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register(&chain, &a.nb), -EEXIST);
	ASSERT_EQ(shim_warnings().size(), 1u);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&chain, &b.nb), -EBUSY);
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_OK);
	EXPECT_EQ(calls.size(), 1u);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_unregister(&chain, &a.nb), -ENOENT);
	EXPECT_TRUE(atomic_notifier_chain_is_empty(&chain));
	EXPECT_EQ(atomic_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);
}

TEST_F(NotifierTest, StopVerdictEndsTheWalkAndRobustCallUndoes)
{
	Recorder a = { { record, nullptr, 3 }, "a", NOTIFY_OK, false };
	Recorder b = { { record, nullptr, 2 }, "b", NOTIFY_OK, false };
	Recorder c = { { record, nullptr, 1 }, "c", NOTIFY_BAD, false };
	Recorder d = { { record, nullptr, 0 }, "d", NOTIFY_OK, false };
	for (Recorder *r : { &a, &b, &c, &d })
		ASSERT_EQ(raw_notifier_chain_register(&raw_chain, &r->nb), 0);

	EXPECT_EQ(raw_notifier_call_chain(&raw_chain, 1, nullptr), NOTIFY_BAD);
	EXPECT_EQ(calls, (std::vector<std::string>{ "a:1", "b:1", "c:1" }));

	calls.clear();
	EXPECT_EQ(raw_notifier_call_chain_robust(&raw_chain, 1, 2, nullptr), NOTIFY_BAD);
	EXPECT_EQ(calls, (std::vector<std::string>{ "a:1", "b:1", "c:1", "a:2", "b:2" }));
}

TEST_F(NotifierTest, BlockingRobustCallOnEmptyChain)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 1, 2, nullptr), NOTIFY_DONE);
	Recorder a = { { record, nullptr, 0 }, "a", NOTIFY_STOP, false };
	ASSERT_EQ(blocking_notifier_chain_register(&chain, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&chain, 1, 2, nullptr), NOTIFY_STOP);
	EXPECT_EQ(calls, (std::vector<std::string>{ "a:1" }));
}

int die_handler(notifier_entry *nb, unsigned long action, void *data)
{
	(void)nb;
	die_args *args = (die_args *)data;
	calls.push_back(std::string(args->str) + ":" + std::to_string(action) + ":" +
			std::to_string(args->trapnr) + ":" + std::to_string(args->signr));
	return NOTIFY_STOP;
}

TEST_F(NotifierTest, DieChainPassesTheTrapRecord)
{
	notifier_entry nb = { die_handler, nullptr, 0 };
	ASSERT_EQ(register_die_notifier(&nb), 0);
	EXPECT_EQ(die_notify(3, "int3", nullptr, 0, 3, 5), NOTIFY_STOP);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
	EXPECT_EQ(die_notify(3, "int3", nullptr, 0, 3, 5), NOTIFY_DONE);
	EXPECT_EQ(calls, (std::vector<std::string>{ "int3:3:3:5" }));
}

TEST_F(NotifierTest, SelfUnregisteringCallbackLetsTheRestRun)
{
	Recorder a = { { record, nullptr, 2 }, "a", NOTIFY_OK, true };
	Recorder b = { { record, nullptr, 1 }, "b", NOTIFY_OK, false };
	ASSERT_EQ(raw_notifier_chain_register(&raw_chain, &a.nb), 0);
	ASSERT_EQ(raw_notifier_chain_register(&raw_chain, &b.nb), 0);
	raw_notifier_call_chain(&raw_chain, 1, nullptr);
	raw_notifier_call_chain(&raw_chain, 2, nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{ "a:1", "b:1", "b:2" }));
}

} // namespace
