// Task work: run order, items added while running, the exited mark, the cancel forms and the
// notification modes' argument checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shim/shim.h"
#include "task_fakes.h"

#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/task_work.h>

namespace {

std::vector<std::string> ran;

struct named_item {
	struct task_work_item item;
	const char *name;
};

void run_named(struct task_work_item *item)
{
	ran.push_back(((named_item *)item)->name);
}

class TaskWork : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		ran.clear();
		self = std::make_unique<struct task_struct>();
		other = std::make_unique<struct task_struct>();
		for (auto *t : { self.get(), other.get() }) {
			memset((void *)t, 0, sizeof(*t));
			raw_spin_lock_init(&t->pi_lock);
		}
		fake_current = self.get();
	}
	std::unique_ptr<struct task_struct> self, other;
};

TEST_F(TaskWork, RunsNewestFirst)
{
	named_item a{ { nullptr, run_named }, "A" }, b{ { nullptr, run_named }, "B" },
		c{ { nullptr, run_named }, "C" };

	for (auto *it : { &a, &b, &c })
		ASSERT_EQ(task_work_push(self.get(), &it->item, TW_NOTIFY_NONE), 0);
	task_work_run();
	EXPECT_EQ(ran, (std::vector<std::string>{ "C", "B", "A" }));
	EXPECT_EQ(self->pending_works, nullptr);
}

named_item late{ { nullptr, run_named }, "late" };
void push_late(struct task_work_item *item)
{
	run_named(item);
	EXPECT_EQ(task_work_push(fake_current, &late.item, TW_NOTIFY_NONE), 0);
}

TEST_F(TaskWork, ItemAddedByACallbackRunsInTheSameCall)
{
	named_item first{ { nullptr, push_late }, "first" };

	ASSERT_EQ(task_work_push(self.get(), &first.item, TW_NOTIFY_NONE), 0);
	task_work_run();
	EXPECT_EQ(ran, (std::vector<std::string>{ "first", "late" }));
}

TEST_F(TaskWork, PushAfterTheFinalRunFails)
{
	named_item a{ { nullptr, run_named }, "A" };
	struct task_work_item *marker = (struct task_work_item *)0x1234;

	self->task_flags |= TF_EXITING;
	task_work_run();
	ASSERT_NE(self->pending_works, nullptr);
	a.item.next = marker;
	EXPECT_EQ(task_work_push(self.get(), &a.item, TW_NOTIFY_SIGNAL), -ESRCH);
	EXPECT_EQ(a.item.next, marker);
	EXPECT_EQ(fake_wakeups_interruptible, 0);
	// The mark stays: a later run finds nothing to do.
	task_work_run();
	EXPECT_TRUE(ran.empty());
}

named_item victim{ { nullptr, run_named }, "victim" };
bool match_victim(struct task_work_item *item, void *)
{
	return item == &victim.item;
}
std::vector<bool> cancel_found;
void try_cancels(struct task_work_item *item)
{
	run_named(item);
	cancel_found.push_back(task_work_cancel_item(fake_current, &victim.item));
	cancel_found.push_back(task_work_remove_match(fake_current, run_named) != nullptr);
	cancel_found.push_back(task_work_cancel_if(fake_current, match_victim, nullptr) != nullptr);
}

TEST_F(TaskWork, CancelFindsQueuedItemsButNotOnesTakenForRunning)
{
	named_item a{ { nullptr, run_named }, "A" }, b{ { nullptr, run_named }, "B" };

	ASSERT_EQ(task_work_push(self.get(), &a.item, TW_NOTIFY_NONE), 0);
	ASSERT_EQ(task_work_push(self.get(), &b.item, TW_NOTIFY_NONE), 0);
	EXPECT_TRUE(task_work_cancel_item(self.get(), &a.item));
	EXPECT_EQ(task_work_remove_match(self.get(), run_named), &b.item);
	EXPECT_EQ(self->pending_works, nullptr);
	EXPECT_EQ(task_work_remove_match(self.get(), run_named), nullptr);

	// victim is queued first, the canceller second: the canceller runs first, with victim
	// already taken off the queue for running.
	named_item canceller{ { nullptr, try_cancels }, "canceller" };
	cancel_found.clear();
	ASSERT_EQ(task_work_push(self.get(), &victim.item, TW_NOTIFY_NONE), 0);
	ASSERT_EQ(task_work_push(self.get(), &canceller.item, TW_NOTIFY_NONE), 0);
	task_work_run();
	EXPECT_EQ(cancel_found, (std::vector<bool>{ false, false, false }));
	EXPECT_EQ(ran, (std::vector<std::string>{ "canceller", "victim" }));
}

TEST_F(TaskWork, NotificationModes)
{
	named_item a{ { nullptr, run_named }, "A" }, b{ { nullptr, run_named }, "B" };

	EXPECT_EQ(task_work_push(other.get(), &a.item, TW_NOTIFY_NMI_CURRENT), -EINVAL);
	EXPECT_EQ(other->pending_works, nullptr);

	ASSERT_EQ(task_work_push(other.get(), &a.item, TW_NOTIFY_SIGNAL_NO_IPI), 0);
	ASSERT_EQ(task_work_push(other.get(), &b.item, TW_NOTIFY_SIGNAL_NO_IPI), 0);
	EXPECT_TRUE(other->thread_flags & THREAD_NOTIFY_SIGNAL);
	// Only the push that set the flag wakes.
	EXPECT_EQ(fake_wakeups_interruptible, 1);

	named_item c{ { nullptr, run_named }, "C" };
	ASSERT_EQ(task_work_push(self.get(), &c.item, TW_NOTIFY_RESUME), 0);
	EXPECT_TRUE(self->thread_flags & THREAD_NOTIFY_RESUME);
	EXPECT_EQ(fake_kicks, 0);
}

} // namespace
