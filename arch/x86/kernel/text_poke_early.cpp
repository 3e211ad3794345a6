// Writing text while no other CPU can run it: a plain copy, then a serialising instruction so
// that this CPU refetches what it may already have decoded.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/text-patching.h>
#include <zantor/irqflags.h>

void text_serialize(void)
{
	// SERIALIZE where the CPU has it; else an IRET to the next instruction, which serialises on
	// every CPU this kernel runs on.
	if (static_cpu_has<X86_FEATURE_SERIALIZE>()) {
		__asm__ __volatile__(".byte 0x0f, 0x01, 0xe8" ::: "memory");
		return;
	}
	__asm__ __volatile__("pushfl\n\t"
			     "pushl %%cs\n\t"
			     "pushl $1f\n\t"
			     "iret\n"
			     "1:" ::: "memory");
}

void *text_write_early(void *addr, const void *bytes, size_t len)
{
	// No module text exists yet, so every write is to text this CPU may execute.
	unsigned long flags;
	local_irq_save(flags);
	__builtin_memcpy(addr, bytes, len);
	text_serialize();
	local_irq_restore(flags);
	return addr;
}
