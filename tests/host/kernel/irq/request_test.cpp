// Requesting and freeing handlers: the argument checks, the sharing rules with their
// messages, one-shot joins, handler threads of threaded and forced requests, nested
// disable/enable, wake depth and frees of handlers that are not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zantor/bitops.h>
#include <zantor/errno.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>

#include "core_shim.h"
#include "internals.h"
#include "irq_fakes.h"
#include "shim.h"

namespace {

irqreturn_t handler_a(int, void *) { return IRQ_HANDLED; }
irqreturn_t thread_a(int, void *) { return IRQ_HANDLED; }

int dev_a, dev_b;

struct Request : ::testing::Test {
	unsigned int irq = 0;
	void SetUp() override
	{
		fake_irq_reset();
		irq = fake_irq_line(&fake_chip, handle_fasteoi_irq);
		shim_printk_clear();
	}
	void TearDown() override { fake_irq_drop(irq); }
	irq_descriptor *desc() { return irq_descriptor_lookup(irq); }
	std::string n() { return std::to_string(irq); }
	bool warned(const std::string &text)
	{
		for (const shim_warning &w : shim_warnings())
			if (w.text.find(text) != std::string::npos)
				return true;
		return false;
	}
};

TEST_F(Request, ArgumentChecks)
{
	struct Row {
		const char *what;
		unsigned long flags;
		void *dev_id;
		int expect;
	} rows[] = {
		{ "shared without dev_id", IRQF_SHARED, nullptr, -EINVAL },
		{ "shared and no-autoen", IRQF_SHARED | IRQF_NO_AUTOEN, &dev_a, -EINVAL },
		{ "cond-suspend without shared", IRQF_COND_SUSPEND, &dev_a, -EINVAL },
		{ "no-suspend and cond-suspend", IRQF_SHARED | IRQF_NO_SUSPEND | IRQF_COND_SUSPEND, &dev_a, -EINVAL },
	};
	for (const Row &row : rows) {
		EXPECT_EQ(request_irq(irq, handler_a, row.flags, "x", row.dev_id), row.expect) << row.what;
		EXPECT_EQ(desc()->action, nullptr) << row.what;
	}
	EXPECT_EQ(request_irq(IRQ_NOTCONNECTED, handler_a, 0, "x", &dev_a), -ENOTCONN);
	EXPECT_EQ(request_irq(irq_get_nr_irqs() + 5, handler_a, 0, "x", &dev_a), -EINVAL);
	EXPECT_EQ(request_threaded_irq(irq, nullptr, nullptr, 0, "x", &dev_a), -EINVAL);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(irq, handler_a, 0, "x", &dev_a), -EINVAL);
}

TEST_F(Request, FirstRequestStartsTheLineAndLastFreeShutsItDown)
{
	ASSERT_EQ(request_irq(irq, handler_a, IRQF_TRIGGER_HIGH, "first", &dev_a), 0);
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_EQ(fake_calls.startup, 1u);
	EXPECT_EQ(fake_calls.request_res, 1u);
	EXPECT_EQ(fake_calls.last_type, IRQ_TYPE_LEVEL_HIGH);
	EXPECT_FALSE(irqd_irq_disabled(&desc()->irq_data));
	EXPECT_TRUE(irq_has_action(irq));

	const void *name = free_irq(irq, &dev_a);
	EXPECT_STREQ((const char *)name, "first");
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_EQ(fake_calls.shutdown, 1u);
	EXPECT_EQ(fake_calls.release_res, 1u);
	EXPECT_FALSE(irqd_is_started(&desc()->irq_data));
	EXPECT_FALSE(irqd_is_activated(&desc()->irq_data));
}

TEST_F(Request, NotAutoEnabledLineWaitsForEnable)
{
	ASSERT_EQ(request_irq(irq, handler_a, IRQF_NO_AUTOEN, "noauto", &dev_a), 0);
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_EQ(fake_calls.startup, 0u);
	enable_irq(irq);
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_EQ(fake_calls.startup, 1u);
}

TEST_F(Request, SharingMismatchesAreRefused)
{
	// On a line that has never been typed: the message's exact form, new flags first.
	ASSERT_EQ(request_irq(irq, handler_a, 0, "old", &dev_a), 0);
	EXPECT_EQ(request_irq(irq, handler_a, IRQF_SHARED, "new", &dev_b), -EBUSY);
	EXPECT_EQ(log_count("genirq: Flags mismatch irq " + n() + ". 00000080 (new) vs. 00000000 (old)"), 1u);
	EXPECT_NE(free_irq(irq, &dev_a), nullptr);

	struct Row {
		const char *what;
		unsigned long first, second;
		bool message;
	} rows[] = {
		{ "trigger types differ", IRQF_SHARED | IRQF_TRIGGER_RISING, IRQF_SHARED | IRQF_TRIGGER_HIGH, true },
		{ "unshared then shared", 0, IRQF_SHARED, true },
		{ "shared then unshared", IRQF_SHARED, 0, true },
		{ "one-shot differs", IRQF_SHARED | IRQF_ONESHOT, IRQF_SHARED, true },
		{ "per-CPU differs", IRQF_SHARED, IRQF_SHARED | IRQF_PERCPU, true },
		{ "probing", 0, IRQF_SHARED | IRQF_PROBE_SHARED, false },
	};
	for (const Row &row : rows) {
		unsigned int line = fake_irq_line(&fake_chip, handle_fasteoi_irq);
		std::string num = std::to_string(line);
		shim_printk_clear();
		ASSERT_EQ(request_irq(line, handler_a, row.first, "old", &dev_a), 0) << row.what;
		EXPECT_EQ(request_irq(line, handler_a, row.second, "new", &dev_b), -EBUSY) << row.what;
		EXPECT_EQ(log_count("genirq: Flags mismatch irq " + num + ". "), row.message ? 1u : 0u) << row.what;
		EXPECT_EQ(irq_descriptor_lookup(line)->action->next, nullptr) << row.what;
		fake_irq_drop(line);
	}
}

TEST_F(Request, SharedHandlersJoinAndConditionalOneshotFollowsTheLine)
{
	ASSERT_EQ(request_irq(irq, handler_a, IRQF_SHARED | IRQF_ONESHOT, "a", &dev_a), 0);
	ASSERT_EQ(request_irq(irq, handler_a, IRQF_SHARED | IRQF_COND_ONESHOT, "b", &dev_b), 0);
	irq_handler_action *second = desc()->action->next;
	ASSERT_NE(second, nullptr);
	EXPECT_TRUE(second->flags & IRQF_ONESHOT);
	EXPECT_EQ(desc()->action->thread_mask, 1ul);
	EXPECT_EQ(second->thread_mask, 2ul);
	EXPECT_EQ(desc()->nr_actions, 2u);
	// Freeing one of two leaves the line running.
	EXPECT_STREQ((const char *)free_irq(irq, &dev_a), "a");
	EXPECT_EQ(desc()->action, second);
	EXPECT_TRUE(irqd_is_started(&desc()->irq_data));
}

TEST_F(Request, ThreadOnlyRequestNeedsOneshotUnlessTheChipIsSafe)
{
	EXPECT_EQ(request_threaded_irq(irq, nullptr, thread_a, 0, "thr", &dev_a), -EINVAL);
	EXPECT_EQ(log_count("genirq: Threaded irq requested with handler=NULL and !ONESHOT for thr (irq " + n() + ")"),
		  1u);
	EXPECT_TRUE(fake_threads.names.empty());
	unsigned int safe = fake_irq_line(&fake_chip_oneshot_safe, handle_fasteoi_irq);
	ASSERT_EQ(request_threaded_irq(safe, nullptr, thread_a, 0, "thr", &dev_a), 0);
	EXPECT_EQ(fake_threads.names, std::vector<std::string>{ "irq/" + std::to_string(safe) + "-thr" });
	EXPECT_STREQ((const char *)free_irq(safe, &dev_a), "thr");
	EXPECT_EQ(fake_threads.stopped, 1u);
	fake_irq_drop(safe);
}

// Which threads a request makes, plain and under "threadirqs"; each is started before the
// request returns and stopped by free_irq, which returns the name.
TEST_F(Request, ThreadedRequestsGetTheirThreads)
{
	struct Row {
		bool forced;
		irq_handler_t handler, thread_fn;
		unsigned long flags;
		const char *name;
		std::vector<std::string> threads;  // suffixes after "irq/<n>"
	} rows[] = {
		{ false, handler_a, thread_a, IRQF_ONESHOT, "thr", { "-thr" } },
		{ false, handler_a, nullptr, 0, "plain", {} },
		{ true, handler_a, nullptr, 0, "forced", { "-forced" } },
		{ true, handler_a, thread_a, 0, "both", { "-both", "-s-both" } },
		{ true, handler_a, nullptr, IRQF_NO_THREAD, "nothread", {} },
	};
	for (const Row &row : rows) {
		fake_threads = fake_thread_layer{};
		long live = shim_alloc_live();
		force_irqthreads = row.forced;
		ASSERT_EQ(request_threaded_irq(irq, row.handler, row.thread_fn, row.flags, row.name, &dev_a), 0)
			<< row.name;
		force_irqthreads = false;
		std::vector<std::string> want;
		for (const std::string &suffix : row.threads)
			want.push_back("irq/" + n() + suffix);
		EXPECT_EQ(fake_threads.names, want) << row.name;
		EXPECT_EQ(fake_threads.started, row.threads.size()) << row.name;
		irq_handler_action *action = desc()->action;
		if (row.forced && !row.threads.empty()) {
			EXPECT_EQ(action->thread_fn, handler_a) << row.name;
			EXPECT_TRUE(action->flags & IRQF_ONESHOT) << row.name;
			EXPECT_TRUE(test_bit(IRQTF_FORCED_THREAD, &action->thread_flags)) << row.name;
		}
		EXPECT_STREQ((const char *)free_irq(irq, &dev_a), row.name);
		EXPECT_EQ(fake_threads.stopped, row.threads.size()) << row.name;
		EXPECT_EQ(shim_alloc_live(), live) << row.name;
	}
}

TEST_F(Request, FailedThreadCreationInstallsNothing)
{
	long live = shim_alloc_live();
	fake_threads.create_result = -ENOMEM;
	EXPECT_EQ(request_threaded_irq(irq, handler_a, thread_a, IRQF_ONESHOT, "thr", &dev_a), -ENOMEM);
	force_irqthreads = true;
	EXPECT_EQ(request_irq(irq, handler_a, 0, "forced", &dev_a), -ENOMEM);
	force_irqthreads = false;
	EXPECT_EQ(desc()->action, nullptr);
	EXPECT_EQ(shim_alloc_live(), live);
	EXPECT_EQ(fake_calls.request_res, fake_calls.release_res);
}

// A request refused after its thread was made stops that thread again.
TEST_F(Request, RefusedThreadedRequestStopsItsThread)
{
	ASSERT_EQ(request_irq(irq, handler_a, 0, "a", &dev_a), 0);
	EXPECT_EQ(request_threaded_irq(irq, handler_a, thread_a, IRQF_ONESHOT, "thr", &dev_b), -EBUSY);
	EXPECT_EQ(fake_threads.names.size(), 1u);
	EXPECT_EQ(fake_threads.started, 0u);
	EXPECT_EQ(fake_threads.stopped, 1u);
}

TEST_F(Request, DisableAndEnableNest)
{
	ASSERT_EQ(request_irq(irq, handler_a, 0, "nest", &dev_a), 0);
	disable_irq(irq);
	disable_irq(irq);
	EXPECT_EQ(desc()->depth, 2u);
	enable_irq(irq);
	EXPECT_EQ(desc()->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc()->irq_data));
	enable_irq(irq);
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc()->irq_data));
	EXPECT_TRUE(desc()->status & IRQ_NOPROBE);

	shim_warnings_clear();
	enable_irq(irq);
	EXPECT_TRUE(warned("Unbalanced enable for IRQ " + n()));
	EXPECT_EQ(desc()->depth, 0u);
	EXPECT_EQ(disable_irq_nosync(irq_get_nr_irqs() + 3), -EINVAL);
}

TEST_F(Request, FreeingAHandlerThatIsNotInstalledWarns)
{
	ASSERT_EQ(request_irq(irq, handler_a, 0, "one", &dev_a), 0);
	shim_warnings_clear();
	EXPECT_EQ(free_irq(irq, &dev_b), nullptr);
	EXPECT_TRUE(warned("Trying to free already-free IRQ " + n()));
	EXPECT_NE(desc()->action, nullptr);
	EXPECT_EQ(free_irq(irq_get_nr_irqs() + 7, &dev_a), nullptr);
}

TEST_F(Request, WakeDepthNests)
{
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_TRUE(warned("Unbalanced IRQ " + n() + " wake disable"));
	// The fake chip has no wake operation.
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO);
	EXPECT_EQ(desc()->wake_depth, 0u);
	irq_descriptor *d = desc();
	const irq_chip *saved = d->irq_data.chip;
	d->irq_data.chip = &dummy_irq_chip;  // skips the chip call
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_TRUE(irqd_test(&d->irq_data, IRQD_WAKEUP_STATE));
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_TRUE(irqd_test(&d->irq_data, IRQD_WAKEUP_STATE));
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(irqd_test(&d->irq_data, IRQD_WAKEUP_STATE));
	d->irq_data.chip = saved;
}

TEST_F(Request, AnySpotRequestOnANestedLine)
{
	irq_set_status_flags(irq, IRQ_NESTED_THREAD);
	EXPECT_EQ(request_any_context_irq(irq, handler_a, 0, "nested", &dev_a), 1);
	EXPECT_EQ(desc()->action->thread_fn, handler_a);
	// The parent's thread runs the nested handlers.
	handle_nested_irq(irq);
	EXPECT_EQ(irq_count_total(irq), 1u);
}

TEST_F(Request, PercpuLines)
{
	static int percpu_cookie[8];
	unsigned int line = fake_irq_line(&fake_chip, handle_percpu_devid_irq);
	ASSERT_EQ(irq_set_percpu_devid(line), 0);
	EXPECT_EQ(request_irq(line, handler_a, 0, "plain", &dev_a), -EINVAL);
	EXPECT_EQ(__request_percpu_irq(line, handler_a, IRQF_SHARED, "pc", percpu_cookie), -EINVAL);
	ASSERT_EQ(__request_percpu_irq(line, handler_a, IRQF_TIMER, "pc", percpu_cookie), 0);
	EXPECT_FALSE(irq_percpu_is_enabled(line));
	enable_percpu_irq(line, 0);
	EXPECT_TRUE(irq_percpu_is_enabled(line));
	// Still enabled on this CPU: nothing is freed.
	free_percpu_irq(line, percpu_cookie);
	EXPECT_TRUE(warned("percpu IRQ " + std::to_string(line) + " still enabled on CPU0!"));
	EXPECT_NE(irq_descriptor_lookup(line)->action, nullptr);
	disable_percpu_irq(line);
	free_percpu_irq(line, percpu_cookie);
	EXPECT_EQ(irq_descriptor_lookup(line)->action, nullptr);
	irq_free_descs(line, 1);
}

TEST_F(Request, HandOverShutsStartedLinesDown)
{
	ASSERT_EQ(request_irq(irq, handler_a, 0, "kexec", &dev_a), 0);
	irqd_set(&desc()->irq_data, IRQD_IRQ_INPROGRESS);  // caught in flight
	fake_calls = fake_chip_calls{};
	irq_kexec_mask_all();
	irqd_clear(&desc()->irq_data, IRQD_IRQ_INPROGRESS);
	EXPECT_EQ(fake_calls.eoi, 1u);
	EXPECT_EQ(fake_calls.shutdown, 1u);
	EXPECT_FALSE(irqd_is_started(&desc()->irq_data));
	EXPECT_EQ(desc()->depth, 1u);
}

}  // namespace
