// Wait statuses as wait4 stores them and waitid decodes them, and the option and id checks of
// wait4 and waitid.
#include <gtest/gtest.h>
#include <climits>
#include <cerrno>

#include <zantor/sched/exit.h>

namespace {

TEST(WaitStatus, ExitCodesShiftIntoTheSecondByte)
{
	for (int code = 0; code <= 255; code++)
		EXPECT_EQ(wait_status_exited(code), code << 8) << code;
	// Only the low byte of the exit argument survives.
	EXPECT_EQ(wait_status_exited(0x1234), 0x3400);
	EXPECT_EQ(wait_status_exited(-1), 0xff00);
}

TEST(WaitStatus, SignalStopAndContinueEncodings)
{
	EXPECT_EQ(wait_status_killed(9, false), 9);
	EXPECT_EQ(wait_status_killed(11, true), 0x8b);
	EXPECT_EQ(wait_status_stopped(19), 0x137f);
	EXPECT_EQ(wait_status_stopped(5), 0x57f);
	EXPECT_EQ(WAIT_STATUS_CONTINUED, 0xffff);
}

TEST(WaitStatus, ResultCauseFromExitStatus)
{
	struct Row {
		int status, cause, code;
	} rows[] = {
		{ 0x0000, CLD_EXITED, 0 },   { 0x0700, CLD_EXITED, 7 },   { 0xff00, CLD_EXITED, 255 },
		{ 0x0009, CLD_KILLED, 9 },   { 0x000b, CLD_KILLED, 11 },  { 0x008b, CLD_DUMPED, 11 },
		{ 0x0086, CLD_DUMPED, 6 },   { 0x0040, CLD_KILLED, 64 },
	};
	for (const Row &r : rows) {
		struct wait_result res = {};
		wait_result_from_exit(r.status, &res);
		EXPECT_EQ(res.result_cause, r.cause) << std::hex << r.status;
		EXPECT_EQ(res.result_status, r.code) << std::hex << r.status;
	}
}

TEST(WaitOptions, Wait4)
{
	struct Row {
		unsigned int options;
		int err;
	} rows[] = {
		{ 0, 0 },
		{ WNOHANG | WUNTRACED | WCONTINUED, 0 },
		{ WAIT_OWN_THREAD_ONLY | WAIT_ALL_CHILDREN | WAIT_CLONE_CHILDREN, 0 },
		{ WEXITED, -EINVAL },
		{ WNOWAIT, -EINVAL },
		{ WNOHANG | WEXITED, -EINVAL },
		{ 0x10, -EINVAL },
		{ 0x8000, -EINVAL },
		{ 0x10000000, -EINVAL },
	};
	for (const Row &r : rows)
		EXPECT_EQ(wait4_options_check(r.options), r.err) << std::hex << r.options;
}

TEST(WaitOptions, Waitid)
{
	struct Row {
		unsigned int options;
		int err;
	} rows[] = {
		{ WEXITED, 0 },
		{ WSTOPPED, 0 },
		{ WCONTINUED, 0 },
		{ WEXITED | WNOWAIT | WNOHANG, 0 },
		{ WEXITED | WAIT_ALL_CHILDREN | WAIT_CLONE_CHILDREN | WAIT_OWN_THREAD_ONLY, 0 },
		{ 0, -EINVAL },                 // no state asked
		{ WNOHANG | WNOWAIT, -EINVAL },
		{ WAIT_ALL_CHILDREN, -EINVAL },
		{ WEXITED | 0x8000, -EINVAL },
		{ WEXITED | 0x10, -EINVAL },
	};
	for (const Row &r : rows)
		EXPECT_EQ(waitid_options_check(r.options), r.err) << std::hex << r.options;
}

TEST(WaitTarget, Wait4Ids)
{
	struct Row {
		int upid, err, id_type, nr;
	} rows[] = {
		{ -1, 0, WAIT_ID_ANY, 0 },
		{ 0, 0, WAIT_ID_PGID, 0 },
		{ -7, 0, WAIT_ID_PGID, 7 },
		{ INT_MIN + 1, 0, WAIT_ID_PGID, INT_MAX },
		{ 42, 0, WAIT_ID_PID, 42 },
		{ INT_MIN, -ESRCH, -1, -1 },
	};
	for (const Row &r : rows) {
		struct wait_target t = { -1, -1 };
		EXPECT_EQ(wait4_target_parse(r.upid, &t), r.err) << r.upid;
		EXPECT_EQ(t.id_type, r.id_type) << r.upid;
		EXPECT_EQ(t.nr, r.nr) << r.upid;
	}
}

TEST(WaitTarget, WaitidIds)
{
	struct Row {
		int which, upid, err, id_type, nr;
	} rows[] = {
		{ P_ALL, 123, 0, WAIT_ID_ANY, 0 },
		{ P_PID, 5, 0, WAIT_ID_PID, 5 },
		{ P_PID, 0, -EINVAL, -1, -1 },
		{ P_PID, -3, -EINVAL, -1, -1 },
		{ P_PGID, 0, 0, WAIT_ID_PGID, 0 },
		{ P_PGID, 9, 0, WAIT_ID_PGID, 9 },
		{ P_PGID, -1, -EINVAL, -1, -1 },
		{ WAIT_ID_PIDFD, -1, -EINVAL, -1, -1 },
		{ WAIT_ID_PIDFD, 3, -EINVAL, -1, -1 },   // no PID files yet
		{ 4, 0, -EINVAL, -1, -1 },
		{ -1, 0, -EINVAL, -1, -1 },
	};
	for (const Row &r : rows) {
		struct wait_target t = { -1, -1 };
		EXPECT_EQ(waitid_target_parse(r.which, r.upid, &t), r.err) << r.which << " " << r.upid;
		EXPECT_EQ(t.id_type, r.id_type) << r.which << " " << r.upid;
		EXPECT_EQ(t.nr, r.nr) << r.which << " " << r.upid;
	}
}

} // namespace
