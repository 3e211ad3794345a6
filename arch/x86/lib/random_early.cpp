// The early random number that randomises memory layout before the random pool exists: RDRAND
// when the CPU has it, mixed with the time-stamp counter or, without one, the 8254 timer's
// counter 0, then spread by one multiply.
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <zantor/console.h>

constexpr int RDRAND_ATTEMPTS = 10;
constexpr u32 RANDOM_MIX_MULTIPLIER = 0x3f39e593;

constexpr u16 PIT_CH0_PORT = 0x40, PIT_MODE_PORT = 0x43;
// Read-back command: latch counter 0's status and count.
constexpr u8 PIT_READBACK_CH0 = 0xc2;
// Status bit 6: the counter has not been loaded with its count yet.
constexpr u8 PIT_STATUS_NULL_COUNT = 0x40;

static u32 pit_counter0_read(const struct random_early_ops *ops)
{
	ops->port_write(PIT_READBACK_CH0, PIT_MODE_PORT);
	while (ops->port_read(PIT_CH0_PORT) & PIT_STATUS_NULL_COUNT)
		;
	u32 lo = ops->port_read(PIT_CH0_PORT);
	u32 hi = ops->port_read(PIT_CH0_PORT);
	return lo | hi << 8;
}

u32 random_early_mix(const struct random_early_ops *ops, const char *purpose)
{
	u32 random = 0;

	if (purpose) {
		ops->print(purpose);
		ops->print(" KASLR using");
	}
	if (boot_cpu_has(X86_FEATURE_RDRAND)) {
		ops->print(" RDRAND");
		for (int i = 0; i < RDRAND_ATTEMPTS; i++) {
			u32 value;
			if (ops->rdrand(&value)) {
				random ^= value;
				break;
			}
		}
	}
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		ops->print(" RDTSC");
		random ^= (u32)ops->rdtsc();
	} else {
		ops->print(" i8254");
		random ^= pit_counter0_read(ops);
	}
	// 32 x 32 -> 64 bits: the high half folded into the low one.
	u64 product = (u64)random * RANDOM_MIX_MULTIPLIER;
	random = (u32)product + (u32)(product >> 32);
	if (purpose)
		ops->print("...\n");
	return random;
}

static bool native_rdrand(u32 *value) { return rdrand_once(value); }
static u64 native_rdtsc(void) { return rdtsc_read(); }
static u8 native_port_read(u16 port) { return inb(port); }
static void native_port_write(u8 value, u16 port) { outb(value, port); }
static void native_print(const char *text) { early_console_printf("%s", text); }

static const struct random_early_ops random_early_native_ops = {
	.rdrand = native_rdrand,
	.rdtsc = native_rdtsc,
	.port_read = native_port_read,
	.port_write = native_port_write,
	.print = native_print,
};

u32 random_early_long(const char *purpose)
{
	return random_early_mix(&random_early_native_ops, purpose);
}
