// Set-up of tracing, performance events, the debugger and task statistics until they exist (empty).
#include "../../init/start_calls.h"

void ftrace_init(void)
{
}

void early_trace_init(void)
{
}

void trace_init(void)
{
}

void perf_event_init(void)
{
}

void debugger_init_late(void)
{
}

void taskstats_init_early(void)
{
}

void delayacct_init(void)
{
}
