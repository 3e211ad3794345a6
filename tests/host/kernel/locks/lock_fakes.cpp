// Host stand-ins of the lock code's surroundings: counted spin-wait hints, per-CPU reschedule
// flags, the bottom-half enable.
#include "lock_fakes.h"

#include <core_shim.h>

#include <zantor/preempt.h>
#include <zantor/smp.h>
#include <zantor/softirq.h>

#include "lock_wait.h"

static thread_local unsigned long thread_hints;
static thread_local std::function<void()> thread_hook;
static thread_local fake_bh_enable thread_bh;
static std::atomic<bool> resched_flag[NR_CPUS];

void lock_spin_hint(void)
{
	thread_hints++;
	if (thread_hook)
		thread_hook();
	__builtin_ia32_pause();
}

bool need_resched(void)
{
	return resched_flag[raw_smp_processor_id()].load();
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	thread_bh.ip = ip;
	thread_bh.cnt = cnt;
	thread_bh.calls++;
	preempt_count_sub((int)cnt);
}

unsigned long fake_spin_hints() { return thread_hints; }
void fake_spin_hints_reset() { thread_hints = 0; }
void fake_set_spin_hook(std::function<void()> hook) { thread_hook = std::move(hook); }
void fake_set_need_resched(unsigned int cpu, bool on) { resched_flag[cpu].store(on); }
fake_bh_enable fake_last_bh_enable() { return thread_bh; }

std::thread cpu_thread(unsigned int cpu, std::function<void()> fn)
{
	return std::thread([cpu, fn = std::move(fn)] {
		shim_set_cpu(cpu);
		fn();
	});
}

bool wait_for(const std::function<bool()> &pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::yield();
	}
	return true;
}
