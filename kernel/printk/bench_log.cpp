// Benchmarks of the log: storing a 64-byte message that no console prints (level at the
// console level), and reading a record back formatted as a console line.
#include <zantor/bench.h>

#include "internal.h"

namespace {

// 63 characters and the newline: a 64-byte message.
const char bench_message[] = "log bench record 0123456789abcdefghijklmnopqrstuvwxyz0123456789\n";
static_assert(sizeof(bench_message) - 1 == 64);

struct log_print_buffers bench_pbufs;

void log_store_op(void *, u32)
{
	_printk(KERN_DEBUG "%s", bench_message);
}

void log_format_op(void *arg, u32)
{
	struct log_formatted_message m = {};

	m.pbufs = &bench_pbufs;
	(void)log_format_next_record(&m, *(u64 *)arg, false, false);
	barrier();
}

void log_bench(void)
{
	int saved_level = console_loglevel;

	// Below the console level even after "debug" raised it: stored, never printed.
	console_loglevel = LOGLEVEL_DEBUG;
	bench_report("log_store", bench_measure(log_store_op, nullptr, 2000), "cycles/record");
	console_loglevel = saved_level;

	u64 seq = prb_end_seq(prb) - 1;
	bench_report("log_format", bench_measure(log_format_op, &seq, 2000), "cycles/record");
}

} // namespace

ZANTOR_BENCH(log_bench);
