// The scheduler's tables and small functions: weights and inverses, the idle policy, bandwidth
// ratios, the class of a priority, state letters and preemption-model names.
#include <gtest/gtest.h>

#include <zantor/errno.h>
#include <zantor/sched/prio.h>
#include <zantor/sched/task_state.h>

TEST(SchedTables, WeightAndInverseRows)
{
	struct row { int nice_prio; u32 weight; u32 inverse; };
	const row rows[] = { { 100, 88761, 48388 }, { 120, 1024, 4194304 }, { 139, 15, 286331153 } };
	for (const row &r : rows) {
		struct nice_weight w = nice_weight_lookup(SCHED_NORMAL, r.nice_prio);
		EXPECT_EQ(w.weight, r.weight) << r.nice_prio;
		EXPECT_EQ(w.inverse, r.inverse) << r.nice_prio;
	}
}

// Every row's inverse is 2^32 / weight within rounding: a mistyped entry shows here.
TEST(SchedTables, EveryInverseMatchesItsWeight)
{
	for (int i = 0; i < NICE_WIDTH; i++) {
		u64 exact = (1ULL << 32) / nice_weight_table[i];
		EXPECT_LE((s64)nice_inverse_table[i] - (s64)exact, 1) << i;
		EXPECT_GE((s64)nice_inverse_table[i] - (s64)exact, -1) << i;
		if (i) {
			EXPECT_LT(nice_weight_table[i], nice_weight_table[i - 1]) << i;
		}
	}
}

TEST(SchedTables, IdlePolicyIgnoresNice)
{
	for (int prio : { 100, 120, 139 }) {
		struct nice_weight w = nice_weight_lookup(SCHED_IDLE, prio);
		EXPECT_EQ(w.weight, 3u);
		EXPECT_EQ(w.inverse, 1431655765u);
	}
}

TEST(SchedTables, BandwidthRatio)
{
	struct row { u64 period, runtime, ratio; };
	const row rows[] = {
		{ 0, 500000, 0 },
		{ 0, ~0ULL, 1ULL << 20 },
		{ 1000000, ~0ULL, 1ULL << 20 },
		{ 1000000, 500000, 1ULL << 19 },
		{ 1000000, 1000000, 1ULL << 20 },
		// Past 32 bits: the division is a full 64-bit one.
		{ 10000000000ULL, 2500000000ULL, 1ULL << 18 },
	};
	for (const row &r : rows)
		EXPECT_EQ(bandwidth_ratio(r.period, r.runtime), r.ratio) << r.period << "/" << r.runtime;
}

TEST(SchedTables, ClassForPrio)
{
	struct row { int prio; sched_class_index cls; };
	const row rows[] = { { -1, SCHED_CLASS_DEADLINE }, { 0, SCHED_CLASS_RT }, { 99, SCHED_CLASS_RT },
			     { 100, SCHED_CLASS_FAIR }, { 139, SCHED_CLASS_FAIR } };
	for (const row &r : rows)
		EXPECT_EQ(class_for_prio(SCHED_NORMAL, r.prio), r.cls) << r.prio;
}

TEST(SchedTables, TaskStateLetter)
{
	struct row { u32 state, exit_state; char letter; };
	const row rows[] = {
		{ 0, 0, 'R' },      { 1, 0, 'S' },      { 2, 0, 'D' },      { 4, 0, 'T' },
		{ 8, 0, 't' },      { 0, 0x10, 'X' },   { 0, 0x20, 'Z' },   { 0x40, 0, 'P' },
		{ 0x402, 0, 'I' },  { 0x1002, 0, 'D' }, { 0x8001, 0, 'D' },
		// The highest reportable bit wins; bits above 0x40 other than the idle pair do not show.
		{ 0x3, 0, 'D' },    { 0x101, 0, 'S' },  { 0x80, 0, 'R' },
	};
	for (const row &r : rows)
		EXPECT_EQ(task_state_letter(r.state, r.exit_state), r.letter)
			<< std::hex << r.state << "/" << r.exit_state;
}

TEST(SchedTables, PreemptModelParse)
{
	struct row { const char *text; int model; };
	const row rows[] = { { "none", 0 }, { "voluntary", 1 }, { "full", 2 }, { "lazy", 3 },
			     { "Full", -EINVAL }, { "", -EINVAL }, { "fullx", -EINVAL }, { "ful", -EINVAL } };
	for (const row &r : rows)
		EXPECT_EQ(preempt_model_parse(r.text), r.model) << '"' << r.text << '"';
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(preempt_model_parse(preempt_model_names[i]), i);
}
