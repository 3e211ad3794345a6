// The scheduler's constant tables and the small pure functions over them: class of a
// priority, fair weights, bandwidth ratios, state letters and preemption-model names.
#include <zantor/errno.h>
#include <zantor/math64.h>
#include <zantor/sched/prio.h>
#include <zantor/sched/task_state.h>
#include <zantor/string.h>

enum sched_class_index class_for_prio(int, int prio)
{
	if (prio < 0)
		return SCHED_CLASS_DEADLINE;
	if (prio < MAX_RT_PRIO)
		return SCHED_CLASS_RT;
	return SCHED_CLASS_FAIR;
}

// Each step is about 1.25 times the next: one nice level is about 10% of CPU time.
const u32 nice_weight_table[NICE_WIDTH] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

const u32 nice_inverse_table[NICE_WIDTH] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

struct nice_weight nice_weight_lookup(int policy, int nice_prio)
{
	if (policy == SCHED_IDLE)
		return { WEIGHT_IDLEPRIO, WMULT_IDLEPRIO };
	int row = nice_prio - MAX_RT_PRIO;
	if (row < 0)
		row = 0;
	if (row >= NICE_WIDTH)
		row = NICE_WIDTH - 1;
	return { nice_weight_table[row], nice_inverse_table[row] };
}

u64 bandwidth_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return BW_UNIT;
	if (period == 0)
		return 0;
	return div64_u64(runtime << BW_SHIFT, period);
}

char task_state_letter(u32 state, u32 exit_state)
{
	static const char letters[] = "RSDTtXZPI";
	u32 s = (state | exit_state) & 0x7F;

	if ((state & STATE_IDLE) == STATE_IDLE)
		s = 0x80;
	if (state & (STATE_RTLOCK_WAIT | STATE_FROZEN))
		s = STATE_UNINTERRUPTIBLE;
	unsigned int i = s ? 32 - (unsigned int)__builtin_clz(s) : 0;
	return letters[i];
}

const char *const preempt_model_names[4] = { "none", "voluntary", "full", "lazy" };

int preempt_model_parse(const char *text)
{
	for (int i = 0; i < 4; i++)
		if (!strcmp(text, preempt_model_names[i]))
			return i;
	return -EINVAL;
}
