// Delay loops: __delay and the micro-/nanosecond forms over the delay method in force.
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/msr.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/smp.h>

// Until the start-up calibration defines the calibrated value, a strong definition elsewhere
// takes precedence over this one.
__weak unsigned long loops_per_jiffy = 1UL << 12;

void (*delay_fn)(u64 loops) = delay_loop;
void (*delay_halt_fn)(u64 start, u64 cycles);

void delay_loop(u64 loops)
{
	u32 d0 = (u32)loops;
	// The loop body sits on its own 16-byte line, entered through two aligned jumps, so
	// that its speed does not depend on where the caller was linked.
	__asm__ __volatile__("	testl %0, %0\n"
			     "	jz 3f\n"
			     "	jmp 1f\n"
			     "	.balign 16\n"
			     "1:	jmp 2f\n"
			     "	.balign 16\n"
			     "2:	decl %0\n"
			     "	jnz 2b\n"
			     "3:	decl %0\n"
			     : "+a"(d0));
}

void delay_tsc(u64 cycles)
{
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	u64 bclock = rdtsc_read();
	for (;;) {
		u64 now = rdtsc_read();
		if (now - bclock >= cycles)
			break;
		// Let others run between samples; a task moved to another CPU keeps what it has
		// waited and measures the rest against the new CPU's counter.
		preempt_enable();
		cpu_relax();
		preempt_disable();
		if (cpu != smp_processor_id()) {
			u64 waited = now - bclock;
			cycles = waited < cycles ? cycles - waited : 0;
			cpu = smp_processor_id();
			bclock = rdtsc_read();
		}
	}
	preempt_enable();
}

void delay_halt(u64 cycles)
{
	while (cycles) {
		u64 start = rdtsc_read();
		delay_halt_fn(start, cycles);
		u64 end = rdtsc_read();
		u64 waited = end - start;
		if (waited >= cycles)
			break;
		cycles -= waited;
	}
}

void delay_halt_tpause(u64 start, u64 cycles)
{
	u64 until = start + cycles;
	// Control 0: the deeper sleep state is allowed.
	__asm__ __volatile__("tpause %%ecx"
			     : : "c"(0), "a"((u32)until), "d"((u32)(until >> 32)) : "cc");
}

// Watched by MONITORX while waiting; nothing ever writes it.
static DEFINE_PER_CPU(u32, delay_monitor_line);

void delay_halt_mwaitx(u64 start, u64 cycles)
{
	(void)start;
	u32 timeout = cycles > 0xffffffffULL ? 0xffffffffu : (u32)cycles;
	// Only the timer ends the wait: nobody writes the watched line.
	const void *line = this_cpu_ptr(&delay_monitor_line);
	__asm__ __volatile__("monitorx" : : "a"(line), "c"(0), "d"(0));
	// Timer enabled (ECX bit 1), no C-states (EAX 0xF0), timeout in EBX.
	__asm__ __volatile__("mwaitx" : : "a"(0xf0), "b"(timeout), "c"(2));
}

void use_tsc_delay(void)
{
	if (delay_fn == delay_loop)
		delay_fn = delay_tsc;
}

void use_mwaitx_delay(void)
{
	delay_halt_fn = delay_halt_mwaitx;
	delay_fn = delay_halt;
}

int read_current_timer(unsigned long *timer_val)
{
	if (delay_fn == delay_tsc) {
		*timer_val = (unsigned long)rdtsc_read();
		return 0;
	}
	return -1;
}

void __delay(unsigned long loops)
{
	delay_fn(loops);
}

void __const_udelay(unsigned long xloops)
{
	unsigned long lpj = per_cpu(cpu_info, raw_smp_processor_id()).loops_per_jiffy;
	if (!lpj)
		lpj = loops_per_jiffy;
	// 4 * 250 = the tick rate, split so that both factors fit 32 bits: a 32 x 32 → 64
	// multiply, of which the high word is the count.
	u64 product = (u64)(u32)(xloops * 4) * (u32)(lpj * 250);
	__delay((unsigned long)(product >> 32) + 1);
}

void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * 0x000010c7);   // 2^32 / 10^6, rounded up
}

void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * 5);            // 2^32 / 10^9, rounded up
}
