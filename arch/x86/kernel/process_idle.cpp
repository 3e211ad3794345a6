// The architecture's default idle: enable interrupts and halt in one step (sti; hlt), so that
// no wake-up interrupt can fall between the last need-resched test and the halt.
#include <zantor/compiler.h>

#define __cpuidle __attribute__((section("cpuidle_text"), noinline))

void __cpuidle x86_default_halt_idle(void)
{
	__asm__ __volatile__("sti; hlt" : : : "memory");
}

void __cpuidle arch_cpu_idle(void)
{
	x86_default_halt_idle();
}
