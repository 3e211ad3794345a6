// The architecture's descriptor hooks until the x86 vector code provides them: the sixteen
// legacy lines preallocated, dynamic numbers above them, and stray interrupts only counted.
#include <zantor/irqdesc.h>

constexpr unsigned int NR_LEGACY_IRQS = 16;

unsigned int arch_irq_prealloc_count(void)
{
	return NR_LEGACY_IRQS;
}

int arch_irq_early_init(void)
{
	return 0;
}

unsigned int arch_irq_dynamic_base(unsigned int from)
{
	return from < NR_LEGACY_IRQS ? NR_LEGACY_IRQS : from;
}

void ack_bad_irq(unsigned int irq)
{
	(void)irq;
}
