// Host tests of the NMI shoot-down state and its NMI handler; "another CPU" is simulated by
// moving the stopping CPU's number, and the stop ends the case through a jump.
#include <gtest/gtest.h>

#include <setjmp.h>

#include <asm/reboot.h>
#include <zantor/atomic.h>
#include <zantor/smp.h>

extern atomic_t crash_nmi_pending;

namespace {

jmp_buf stop_jump;
int callback_calls;
unsigned int callback_cpu;

void record_callback(unsigned int cpu, struct pt_regs *)
{
	callback_calls++;
	callback_cpu = cpu;
}

void fake_stop_this_cpu(void)
{
	longjmp(stop_jump, 1);
}

} // namespace

void machine_cpu_stop(void)
{
	longjmp(stop_jump, 2);
}

namespace {

TEST(RebootCrash, ShootDownStateAndHandler)
{
	struct pt_regs *regs = nullptr;

	// Before any shoot-down, a spinning CPU's check does nothing.
	crash_nmi_run_callback(regs);
	EXPECT_EQ(callback_calls, 0);

	crash_nmi_stop_cpus(record_callback);
	EXPECT_EQ(crash_stopping_cpu, (int)smp_processor_id());
	EXPECT_EQ(crash_nmi_sent, 1);
	// On the stopping CPU the NMI is simply handled.
	EXPECT_EQ(crash_nmi_handler(regs), 1);
	EXPECT_EQ(callback_calls, 0);

	// Elsewhere: callback, one answer counted, then the SMP stop (or a plain halt).
	crash_stopping_cpu = (int)smp_processor_id() + 1;
	for (int expected_jump : { 1, 2 }) {
		smp_stop_this_cpu = expected_jump == 1 ? fake_stop_this_cpu : nullptr;
		atomic_set(&crash_nmi_pending, 1);
		int jumped = setjmp(stop_jump);
		if (!jumped)
			crash_nmi_run_callback(regs);
		EXPECT_EQ(jumped, expected_jump);
		EXPECT_EQ(atomic_read(&crash_nmi_pending), 0);
	}
	EXPECT_EQ(callback_calls, 2);
	EXPECT_EQ(callback_cpu, smp_processor_id());
	smp_stop_this_cpu = nullptr;
}

} // namespace
