// The record of the scheduler's jiffies time-out sleep, shared by its wake-up callback and the
// sleep itself.
#pragma once

#include <zantor/timer.h>

struct task_struct;

struct sleep_timer_record {
	struct timer_entry timer;
	struct task_struct *task;  // null once woken
};
