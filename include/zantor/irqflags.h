// Local interrupt enable state: the EFLAGS interrupt flag. Host tests supply a per-thread
// stand-in (user mode may not execute cli/sti).
#pragma once

#include <zantor/compiler.h>

constexpr unsigned long X86_EFLAGS_IF = 0x200;

#ifdef ZANTOR_HOST
unsigned long arch_local_save_flags(void);
void arch_local_irq_restore(unsigned long flags);
void arch_local_irq_disable(void);
void arch_local_irq_enable(void);
#else
static __always_inline unsigned long arch_local_save_flags(void)
{
	unsigned long flags;
	__asm__ __volatile__("pushfl; popl %0" : "=rm"(flags) : : "memory");
	return flags;
}
static __always_inline void arch_local_irq_restore(unsigned long flags)
{
	__asm__ __volatile__("pushl %0; popfl" : : "g"(flags) : "memory", "cc");
}
static __always_inline void arch_local_irq_disable(void) { __asm__ __volatile__("cli" ::: "memory"); }
static __always_inline void arch_local_irq_enable(void) { __asm__ __volatile__("sti" ::: "memory"); }
#endif

static __always_inline unsigned long arch_local_irq_save(void)
{
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_disable();
	return flags;
}
static __always_inline bool arch_irqs_disabled_flags(unsigned long flags) { return !(flags & X86_EFLAGS_IF); }

#define local_irq_save(flags)     do { (flags) = arch_local_irq_save(); } while (0)
#define local_irq_restore(flags)  arch_local_irq_restore(flags)
#define local_irq_disable()       arch_local_irq_disable()
#define local_irq_enable()        arch_local_irq_enable()
#define local_save_flags(flags)   do { (flags) = arch_local_save_flags(); } while (0)
#define irqs_disabled_flags(flags) arch_irqs_disabled_flags(flags)
#define irqs_disabled()           arch_irqs_disabled_flags(arch_local_save_flags())
