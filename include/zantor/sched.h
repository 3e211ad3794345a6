// Tasks as the start-up code and the reports see them: the current task, its PID and name.
#pragma once

#include <zantor/cred.h>
#include <zantor/types.h>

constexpr unsigned int TASK_COMM_LEN = 16;

struct task_struct {
	int pid;
	char comm[TASK_COMM_LEN];
	const struct cred *cred;
	unsigned long stack_canary;
};

#define current get_current()

static inline int task_pid_nr(const struct task_struct *task)
{
	return task->pid;
}

// The boot task: PID 0, "swapper"; it becomes the boot CPU's idle task.
extern struct task_struct init_task;

// Sleeps at most timeout jiffies in the state the caller set; returns the jiffies left.
constexpr long MAX_SCHEDULE_TIMEOUT = 0x7FFFFFFF;
long schedule_timeout(long timeout);
