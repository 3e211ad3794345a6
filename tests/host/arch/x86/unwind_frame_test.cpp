// The frame-pointer unwinder on synthetic stacks built in the boot task's stack: plain chains,
// register frames in the middle, calls through null, corrupt chains and the last frame.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <asm/traps.h>
#include <asm/unwind.h>

#include "panic_log.h"
#include "shim/shim.h"
#include "startup_shim.h"
#include "traps_shim.h"

namespace {

constexpr size_t STACK_WORDS = THREAD_SIZE / sizeof(long);

unsigned long text(unsigned int n)
{
	return (unsigned long)&shim_fake_text[4 * n];
}

class UnwindFrame : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(shim_init_stack_map());
		memset(init_stack, 0, THREAD_SIZE);
	}

	unsigned long *word(size_t i) { return &init_stack[i]; }

	// A frame at word i: saved EBP, return address.
	unsigned long *frame(size_t i, unsigned long saved_bp, unsigned long ret)
	{
		init_stack[i] = saved_bp;
		init_stack[i + 1] = ret;
		return word(i);
	}

	// A kernel-mode register frame at word i.
	struct pt_regs *regs_at(size_t i, unsigned long ip, unsigned long bp, unsigned long sp,
				unsigned long cs = 0x60)
	{
		struct pt_regs *r = (struct pt_regs *)word(i);
		memset(r, 0, sizeof(*r));
		r->ip = ip;
		r->bp = bp;
		r->sp = sp;
		r->cs = cs;
		return r;
	}

	// The boot task's last frame: the top two words.
	unsigned long *last_frame(unsigned long ret)
	{
		return frame(STACK_WORDS - 2, 0x12345678, ret);
	}

	std::vector<unsigned long> walk(struct pt_regs *regs, size_t limit = 16)
	{
		std::vector<unsigned long> got;
		struct collect {
			std::vector<unsigned long> *v;
			size_t limit;
		} c = { &got, limit };
		stack_walk_arch([](void *cookie, unsigned long addr) {
			auto *cc = (collect *)cookie;
			cc->v->push_back(addr);
			return cc->v->size() < cc->limit;
		}, &c, &init_task, regs);
		return got;
	}

	bool walk_error(struct pt_regs *regs)
	{
		struct unwind_cursor state;
		__unwind_start(&state, &init_task, regs, (unsigned long *)regs->sp);
		while (!unwind_done(&state))
			unwind_next_frame(&state);
		return unwind_error(&state);
	}
};

TEST_F(UnwindFrame, ChainUpToTheLastFrame)
{
	unsigned long *f3 = last_frame(text(3));
	unsigned long *f2 = frame(2030, (unsigned long)f3, text(2));
	unsigned long *f1 = frame(2010, (unsigned long)f2, text(1));
	struct pt_regs *r = regs_at(1900, text(0), (unsigned long)f1, (unsigned long)word(1990));

	EXPECT_EQ((std::vector<unsigned long>{ text(0), text(1), text(2), text(3) }), walk(r));
	EXPECT_FALSE(walk_error(r));
}

// A prologue that realigned the stack leaves the last frame 16-byte aligned below the usual one.
TEST_F(UnwindFrame, RealignedLastFrameEndsTheWalk)
{
	last_frame(text(3));
	unsigned long *aligned = frame(STACK_WORDS - 4, 0xf00df00d, text(3));
	unsigned long *f1 = frame(2010, (unsigned long)aligned, text(1));
	struct pt_regs *r = regs_at(1900, text(0), (unsigned long)f1, (unsigned long)word(1990));

	EXPECT_EQ((std::vector<unsigned long>{ text(0), text(1), text(3) }), walk(r));
	EXPECT_FALSE(walk_error(r));
}

TEST_F(UnwindFrame, UserFrameYieldsOnlyItsIp)
{
	struct pt_regs *r = regs_at(1900, 0x8048000, 0, 0xbffff000, 0x73);
	struct unwind_cursor state;

	__unwind_start(&state, &init_task, r, nullptr);
	EXPECT_TRUE(unwind_done(&state));
	EXPECT_EQ(std::vector<unsigned long>{ 0x8048000ul }, walk(r));
}

TEST_F(UnwindFrame, RefusingConsumerGetsOneAddress)
{
	unsigned long *f1 = frame(2010, (unsigned long)last_frame(text(3)), text(1));
	struct pt_regs *r = regs_at(1900, text(0), (unsigned long)f1, (unsigned long)word(1990));

	EXPECT_EQ(std::vector<unsigned long>{ text(0) }, walk(r, 1));
}

// The register frame's own ip stands for the interrupted function.
TEST_F(UnwindFrame, RegisterFrameInTheMiddleIsSteppedOver)
{
	unsigned long *f3 = last_frame(text(3));
	unsigned long *f2 = frame(2030, (unsigned long)f3, text(2));
	struct pt_regs *irq = regs_at(1950, text(5), (unsigned long)f2, (unsigned long)word(2020));
	unsigned long *f1 = frame(1930, pt_regs_encode(irq), text(1));
	struct pt_regs *r = regs_at(1800, text(0), (unsigned long)f1, (unsigned long)word(1920));

	EXPECT_EQ((std::vector<unsigned long>{ text(0), text(1), text(5), text(2), text(3) }), walk(r));
	EXPECT_FALSE(walk_error(r));
}

// A call through null: ip 0, the caller's return address on top of the stack.
TEST_F(UnwindFrame, NullCallShowsItsCaller)
{
	unsigned long *f2 = frame(2030, (unsigned long)last_frame(text(3)), text(2));
	init_stack[1991] = text(1);  // pushed by the call
	struct pt_regs *r = regs_at(1900, 0, (unsigned long)f2, (unsigned long)word(1991));

	EXPECT_EQ((std::vector<unsigned long>{ 0ul, text(1), text(2), text(3) }), walk(r));
}

TEST_F(UnwindFrame, CorruptChainsEndWithTheErrorFlag)
{
	struct {
		const char *name;
		unsigned long next;
	} rows[] = {
		{ "frame below the previous one", (unsigned long)word(1995) },
		{ "frame off every stack", 0xf0000000ul },
		{ "frame overlapping the previous one", (unsigned long)word(2011) },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		frame(1995, (unsigned long)last_frame(text(3)), text(4));
		unsigned long *f1 = frame(2010, row.next, text(1));
		struct pt_regs *r = regs_at(1900, text(0), (unsigned long)f1, (unsigned long)word(1990));

		EXPECT_EQ((std::vector<unsigned long>{ text(0), text(1) }), walk(r));
		EXPECT_TRUE(walk_error(r));
	}
}

} // namespace

namespace {

TEST_F(UnwindFrame, ClassifyRefusesAStackVisitedTwice)
{
	struct stack_region info;
	unsigned long mask = 0;

	EXPECT_EQ(-EINVAL, stack_classify(nullptr, &init_task, &info, &mask));
	ASSERT_EQ(0, stack_classify(word(100), &init_task, &info, &mask));
	EXPECT_EQ((unsigned int)STACK_TYPE_TASK, info.type);
	EXPECT_EQ(word(0), info.begin);
	EXPECT_EQ(word(STACK_WORDS), info.end);
	EXPECT_EQ(nullptr, stack_region_name(info.type));

	shim_printk_clear();
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(-EINVAL, stack_classify(word(200), &init_task, &info, &mask));
		EXPECT_EQ((unsigned int)STACK_TYPE_UNKNOWN, info.type);
	}
	EXPECT_EQ(1u, log_count("WARNING: stack recursion on stack type 1"));
	// Another task's stack is its own only: nothing else is looked at.
	EXPECT_EQ(-EINVAL, stack_classify(word(0) - 1, &init_task, &info, nullptr));
}

} // namespace
