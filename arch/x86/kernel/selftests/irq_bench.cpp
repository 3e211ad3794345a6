// Interrupt benchmarks (bench image only): a self-IPI on a device vector to the return of a
// no-op handler, and the edge flow handler of a line on the dummy chip against a direct call of
// its handler.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <zantor/bench.h>
#include <zantor/interrupt.h>
#include <zantor/irqdesc.h>
#include <zantor/irqflags.h>
#include <zantor/smp.h>
#include <zantor/spinlock.h>

constexpr unsigned int BENCH_VECTOR = 0x41;
static volatile unsigned int bench_irq_hits;

static irqreturn_t bench_irq_handler(int, void *)
{
	bench_irq_hits = bench_irq_hits + 1;
	return IRQ_HANDLED;
}

static bool bench_selfipi_lost;

// Interrupts are on: the self-IPI is taken as soon as the ICR write completes. A lost one
// ends the waiting (and the benchmark's report) instead of the boot.
static void bench_selfipi_op(void *, u32)
{
	unsigned int before = bench_irq_hits;
	if (bench_selfipi_lost)
		return;
	apic->send_IPI_self(BENCH_VECTOR);
	for (u32 spins = 0; bench_irq_hits == before; spins++) {
		if (spins == 10000000) {
			bench_selfipi_lost = true;
			return;
		}
		__asm__ __volatile__("pause" ::: "memory");
	}
}

// Lines delivered through the local APIC end with an EOI at their acknowledge step.
static void bench_apic_ack(struct irq_data *)
{
	apic_eoi();
}
static const struct irq_chip bench_apic_chip = { .name = "bench", .irq_ack = bench_apic_ack };

static void bench_flow_op(void *arg, u32)
{
	(void)generic_handle_irq((unsigned int)(uintptr_t)arg);
}

static void bench_direct_op(void *arg, u32)
{
	(void)bench_irq_handler((int)(uintptr_t)arg, nullptr);
}

static void vector_slot_set(unsigned int vector, struct irq_descriptor *desc)
{
	unsigned long flags;
	raw_spin_lock_irqsave(&vector_domain_lock, flags);
	per_cpu(vector_desc_table, smp_processor_id())[vector] = desc;
	raw_spin_unlock_irqrestore(&vector_domain_lock, flags);
}

static void irq_benchmarks(void)
{
	static int cookie;
	int irq = irq_alloc_descs(-1, 0, 1, 0);
	if (irq < 0)
		return;
	irq_set_chip_and_handler((unsigned int)irq, &dummy_irq_chip, handle_edge_irq);
	if (request_irq((unsigned int)irq, bench_irq_handler, IRQF_NO_THREAD, "bench", &cookie)) {
		irq_free_descs((unsigned int)irq, 1);
		return;
	}

	void *arg = (void *)(uintptr_t)irq;
	unsigned long flags;
	local_irq_save(flags);
	u32 flow = bench_measure(bench_flow_op, arg, 2000);
	u32 direct = bench_measure(bench_direct_op, arg, 2000);
	local_irq_restore(flags);
	bench_report("irq_flow_edge", flow, "cycles");
	bench_report("irq_flow_direct", direct, "cycles");

	if (apic != &apic_noop_driver && per_cpu(vector_desc_table, smp_processor_id())[BENCH_VECTOR] == VECTOR_UNUSED &&
	    !irq_set_chip((unsigned int)irq, &bench_apic_chip)) {
		vector_slot_set(BENCH_VECTOR, irq_descriptor_lookup((unsigned int)irq));
		u32 cycles = bench_measure(bench_selfipi_op, nullptr, 2000);
		vector_slot_set(BENCH_VECTOR, VECTOR_UNUSED);
		if (!bench_selfipi_lost)
			bench_report("irq_selfipi", cycles, "cycles");
	}
	(void)free_irq((unsigned int)irq, &cookie);
	irq_free_descs((unsigned int)irq, 1);
}
ZANTOR_BENCH(irq_benchmarks);
