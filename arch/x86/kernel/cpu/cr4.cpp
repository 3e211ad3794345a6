// The CR4 shadow of each CPU and the pinning of the security bits of CR4 and CR0: once the boot
// CPU is set up, a write that would drop or add a pinned bit is corrected and reported.
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <zantor/bug.h>
#include <zantor/irqflags.h>
#include <zantor/percpu.h>

#include "cpu.h"

static DEFINE_PER_CPU(u32, cpu_tlbstate_cr4);
static bool cr4_pinning_on;
static u32 cr4_pinned_bits;

// Returns the value that ended up in the register.
static u32 cr4_write_pinned(u32 value)
{
	u32 bits_changed = 0;
	for (;;) {
		cr4_write_raw(value);
		if (!cr4_pinning_on || (value & X86_CR4_PINNED_MASK) == cr4_pinned_bits)
			break;
		bits_changed = (value & X86_CR4_PINNED_MASK) ^ cr4_pinned_bits;
		value = (value & ~X86_CR4_PINNED_MASK) | cr4_pinned_bits;
	}
	WARN_ONCE(bits_changed, "pinned CR4 bits changed: 0x%lx!?\n", (unsigned long)bits_changed);
	return value;
}

void native_write_cr4(u32 value)
{
	this_cpu_write(cpu_tlbstate_cr4, cr4_write_pinned(value));
}

void cr4_shadow_init(void)
{
	this_cpu_write(cpu_tlbstate_cr4, cr4_read_raw());
}

u32 cr4_read_shadow(void)
{
	return this_cpu_read(cpu_tlbstate_cr4);
}

void cr4_update_irqsoff(u32 set, u32 clear)
{
	u32 old = this_cpu_read(cpu_tlbstate_cr4);
	u32 val = (old & ~clear) | set;
	if (val != old) {
		native_write_cr4(val);
	}
}

void cr4_bits_set(u32 mask)
{
	unsigned long flags;
	local_irq_save(flags);
	cr4_update_irqsoff(mask, 0);
	local_irq_restore(flags);
}

void cr4_bits_clear(u32 mask)
{
	unsigned long flags;
	local_irq_save(flags);
	cr4_update_irqsoff(0, mask);
	local_irq_restore(flags);
}

void cr4_init_from_hw(void)
{
	u32 cr4 = cr4_read_raw();
	if (boot_cpu_has(X86_FEATURE_PCID))
		cr4 |= X86_CR4_PCIDE;
	if (cr4_pinning_on)
		cr4 = (cr4 & ~X86_CR4_PINNED_MASK) | cr4_pinned_bits;
	cr4_write_raw(cr4);
	this_cpu_write(cpu_tlbstate_cr4, cr4);
}

void native_write_cr0(u32 value)
{
	bool wp_missing = false;
	for (;;) {
		cr0_write_raw(value);
		if (!cr4_pinning_on || (value & X86_CR0_WP))
			break;
		// Kernel writes to read-only pages must keep faulting.
		wp_missing = true;
		value |= X86_CR0_WP;
	}
	WARN_ONCE(wp_missing, "CR0 WP bit went missing!?\n");
}

void cr4_state_reset(void)
{
	cr4_pinning_on = false;
	cr4_pinned_bits = 0;
}

void cr4_pinning_enable(void)
{
	cr4_pinned_bits = cr4_read_shadow() & X86_CR4_PINNED_MASK;
	cr4_pinning_on = true;
}
