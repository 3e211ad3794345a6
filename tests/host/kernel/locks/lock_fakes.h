// Test control of the lock code's surroundings on the host: threads act as CPUs, each with its
// own preemption count, interrupt flag and reschedule flag; every spin-wait hint is counted and
// may run a per-thread hook; bottom-half enables are recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <zantor/types.h>

// Spin-wait hints issued by the calling thread since its last reset.
unsigned long fake_spin_hints();
void fake_spin_hints_reset();
// Runs on the calling thread at every spin-wait hint, before the pause (empty: none).
void fake_set_spin_hook(std::function<void()> hook);

// The reschedule flag that owner_spin_enter polls, per CPU.
void fake_set_need_resched(unsigned int cpu, bool on);

// The last __local_bh_enable_ip call on the calling thread.
struct fake_bh_enable {
	unsigned long ip;
	unsigned int cnt;
	unsigned long calls;
};
fake_bh_enable fake_last_bh_enable();

// A thread that runs fn as CPU cpu (its own preemption count and interrupt flag).
std::thread cpu_thread(unsigned int cpu, std::function<void()> fn);

// Polls pred until it holds or about ten seconds pass.
bool wait_for(const std::function<bool()> &pred);
