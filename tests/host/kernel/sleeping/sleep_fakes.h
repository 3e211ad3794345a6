// Threads as tasks for the sleeping-lock host tests: each test thread runs as a fake task on a
// CPU of its own; schedule() blocks the thread until a wake-up sets its task running again.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <zantor/sched.h>

// A task record for one thread: running, one reference, no signals.
struct fake_task {
	struct task_struct task;
	fake_task();
};

// Runs fn on a new thread as task t on CPU cpu (the calling thread keeps its own task).
std::thread task_thread(fake_task *t, unsigned int cpu, std::function<void()> fn);
// Makes the calling thread run as t on cpu.
void fake_task_enter(fake_task *t, unsigned int cpu);

// Polls pred until it holds or about ten seconds pass; the caller's task is off its CPU meanwhile.
bool wait_for(const std::function<bool()> &pred);
// pred holds and the task sleeps (blocked in schedule).
bool wait_sleeping(fake_task *t, const std::function<bool()> &pred);

// While held, woken tasks stay blocked in schedule (their state already running).
void fake_hold_wakeups(bool hold);

// Every might_resched call so far (all threads).
unsigned long fake_might_resched_calls();

// The tick count the locks read; tests move it.
void fake_jiffies_add(unsigned long ticks);

void fake_signal(struct task_struct *task, bool fatal);
void fake_signal_clear(struct task_struct *task);
