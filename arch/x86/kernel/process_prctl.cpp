// The x86 process controls: the arch_prctl call, CPUID faulting and RDTSC trapping of a task,
// and the randomised placement of the initial stack and the program break.
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/mm_struct.h>
#include <zantor/preempt.h>
#include <zantor/random.h>
#include <zantor/sched.h>
#include <zantor/syscalls.h>

constexpr u32 MSR_MISC_FEATURES_ENABLES = 0x140;
constexpr u64 MISC_FEATURES_CPUID_FAULT = 1ull << 0;
constexpr u32 MSR_AMD_HWCR = 0xc0010015;
constexpr u64 HWCR_CPUID_USER_DIS = 1ull << 35;

// Personality flag: no address-space randomisation for this task.
constexpr u32 PERSONALITY_ADDR_NO_RANDOMIZE = 0x40000;
constexpr unsigned long PAGE_BYTES = 4096;
constexpr unsigned long BRK_RANDOM_RANGE = 0x2000000;

static void msr_bit_update(u32 msr, u64 bit, bool on)
{
	u64 v;

	if (rdmsr_safe(msr, &v))
		return;
	u64 nv = on ? v | bit : v & ~bit;
	if (nv != v)
		(void)wrmsr_safe(msr, nv);
}

void cpuid_fault_switch(bool on)
{
	if (boot_cpu_data.vendor == X86_VENDOR_INTEL)
		msr_bit_update(MSR_MISC_FEATURES_ENABLES, MISC_FEATURES_CPUID_FAULT, on);
	else if (boot_cpu_data.vendor == X86_VENDOR_AMD)
		msr_bit_update(MSR_AMD_HWCR, HWCR_CPUID_USER_DIS, on);
}

// The flag and this CPU's state change together (preemption off): the switch applies the flag
// on every later CPU.
static void cpuid_fault_task_set(bool fault)
{
	struct task_struct *curr = current;

	preempt_disable();
	if (fault)
		__atomic_fetch_or(&curr->thread_flags, THREAD_CPUID_FAULT, __ATOMIC_SEQ_CST);
	else
		__atomic_fetch_and(&curr->thread_flags, ~THREAD_CPUID_FAULT, __ATOMIC_SEQ_CST);
	cpuid_fault_switch(fault);
	preempt_enable();
}

static void tsc_trap_task_set(bool trap)
{
	struct task_struct *curr = current;

	preempt_disable();
	unsigned long old;
	if (trap)
		old = __atomic_fetch_or(&curr->thread_flags, THREAD_TSC_SIGSEGV, __ATOMIC_SEQ_CST);
	else
		old = __atomic_fetch_and(&curr->thread_flags, ~THREAD_TSC_SIGSEGV, __ATOMIC_SEQ_CST);
	if (trap && !(old & THREAD_TSC_SIGSEGV))
		cr4_bits_set(X86_CR4_TSD);
	else if (!trap && (old & THREAD_TSC_SIGSEGV))
		cr4_bits_clear(X86_CR4_TSD);
	preempt_enable();
}

int tsc_mode_get(user_ptr<u32> where)
{
	u32 mode = (READ_ONCE(current->thread_flags) & THREAD_TSC_SIGSEGV) ? TSC_MODE_SIGSEGV : TSC_MODE_ENABLE;

	return copy_to_user(where, &mode, sizeof(mode)) ? -EFAULT : 0;
}

int tsc_mode_set(unsigned int mode)
{
	if (mode == TSC_MODE_SIGSEGV)
		tsc_trap_task_set(true);
	else if (mode == TSC_MODE_ENABLE)
		tsc_trap_task_set(false);
	else
		return -EINVAL;
	return 0;
}

long sys_arch_prctl(int option, unsigned long arg2)
{
	switch (option) {
	case ARCH_GET_CPUID:
		return (READ_ONCE(current->thread_flags) & THREAD_CPUID_FAULT) ? 0 : 1;
	case ARCH_SET_CPUID:
		if (!boot_cpu_has(X86_FEATURE_CPUID_FAULT))
			return -ENODEV;
		cpuid_fault_task_set(arg2 == 0);
		return 0;
	default:
		// The extended-state permission options (0x1021-0x1025) join with the extended
		// state; until then they are unknown like any other.
		return -EINVAL;
	}
}

unsigned long stack_align_random(unsigned long sp)
{
	if (!(current->personality & PERSONALITY_ADDR_NO_RANDOMIZE))
		sp -= (get_random_u32() & 0xffff) >> 3;
	return sp & ~0xful;
}

unsigned long brk_randomize(struct mm_struct *mm)
{
	unsigned long start = (mm->brk + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
	unsigned long range = BRK_RANDOM_RANGE;

	if (start < mm->brk)
		return mm->brk;
	// Keep the range below the top of the address space.
	if (range > ~start)
		range = ~start;
	unsigned long pages = range / PAGE_BYTES;
	if (!pages)
		return start;
	return start + (unsigned long)get_random_u32_below((u32)pages) * PAGE_BYTES;
}
