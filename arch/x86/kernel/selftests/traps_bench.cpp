// The bare-trap baseline of the bench image: an int3 in the kernel that a die notifier claims,
// entry to exception_return and back.
#include <asm/idt.h>
#include <asm/traps.h>
#include <zantor/bench.h>
#include <zantor/notifier.h>

static int bench_int3_claim(struct notifier_entry *, unsigned long event, void *)
{
	return event == DIE_INT3 ? NOTIFY_STOP : NOTIFY_DONE;
}

static struct notifier_entry bench_int3_nb = { bench_int3_claim, nullptr, 0 };

static void bench_int3_op(void *, u32)
{
	__asm__ __volatile__("int3" ::: "memory");
}

static void traps_benchmarks(void)
{
	struct desc_ptr idt;

	// Only with this kernel's table loaded does the breakpoint reach its handler.
	idt_store(&idt);
	if (idt.address != (unsigned long)idt_table || register_die_notifier(&bench_int3_nb))
		return;
	bench_report("trap_roundtrip", bench_measure(bench_int3_op, nullptr, 2000), "cycles");
	unregister_die_notifier(&bench_int3_nb);
}
ZANTOR_BENCH(traps_benchmarks);
