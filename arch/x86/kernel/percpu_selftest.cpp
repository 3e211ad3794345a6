// Start-up self-check of the per-CPU areas (test image only): the boot CPU's %fs segment, the
// %fs accessors against the offset table, and new per-CPU objects on every possible CPU.
#include <asm/desc.h>
#include <asm/io.h>
#include <asm/percpu.h>
#include <zantor/cpumask.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/selftest.h>

namespace {

DEFINE_PER_CPU(u32, selftest_word);
DEFINE_PER_CPU(u16, selftest_half);
DEFINE_PER_CPU(u8, selftest_byte);
DEFINE_PER_CPU(u64, selftest_wide);

void report(bool ok, const char *name, const char *why)
{
	if (ok)
		_printk("ok - percpu: %s\n", name);
	else
		_printk("not ok - percpu: %s: %s\n", name, why);
}

void percpu_segment_check(void)
{
	u16 fs;
	struct desc_ptr gdt;
	__asm__ __volatile__("movw %%fs, %0" : "=r"(fs));
	gdt_store(&gdt);
	const struct seg_desc *d = (const struct seg_desc *)gdt.address + GDT_ENTRY_PERCPU;
	bool ok = fs == 0xd8 && seg_desc_base(d) == __per_cpu_offset[0] && d->type_bits == PERCPU_SEG_ACCESS &&
		  (d->limit1_flags >> 4) == PERCPU_SEG_FLAGS && seg_desc_limit(d) == 0xfffff;
	report(ok, "fs segment", "FS 0xd8 with entry 27 based at CPU 0's offset");

	ok = __per_cpu_offset[0] != 0 && this_cpu_read(this_cpu_off) == __per_cpu_offset[0] &&
	     this_cpu_read(cpu_number) == 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		ok = ok && per_cpu(this_cpu_off, cpu) == __per_cpu_offset[cpu] && per_cpu(cpu_number, cpu) == (int)cpu;
	report(ok, "offsets", "this_cpu_off and cpu_number of each possible CPU");
}

void percpu_accessor_check(void)
{
	unsigned int cpu = smp_processor_id();
	this_cpu_write(selftest_word, 0x12345678u);
	this_cpu_add(selftest_word, 0x10);
	this_cpu_write(selftest_half, 0xbeef);
	this_cpu_dec(selftest_half);
	this_cpu_write(selftest_byte, 0x7f);
	this_cpu_inc(selftest_byte);
	this_cpu_write(selftest_wide, 0x1122334455667788ULL);
	bool ok = per_cpu(selftest_word, cpu) == 0x12345688u && per_cpu(selftest_half, cpu) == 0xbeee &&
		  per_cpu(selftest_byte, cpu) == 0x80 && per_cpu(selftest_wide, cpu) == 0x1122334455667788ULL &&
		  this_cpu_ptr(&selftest_word) == per_cpu_ptr(&selftest_word, cpu);
	// The link-time copy is no CPU's any more.
	ok = ok && selftest_word != 0x12345688u;
	per_cpu(selftest_word, cpu) = 0xcafe;
	ok = ok && this_cpu_read(selftest_word) == 0xcafe && this_cpu_read(selftest_wide) == 0x1122334455667788ULL;
	report(ok, "this_cpu through fs", "this_cpu_* and per_cpu(var, smp_processor_id()) disagree");
}

void percpu_alloc_check(void)
{
	unsigned int cpu;
	u32 *p = (u32 *)__alloc_percpu(64, 8);
	bool ok = p != nullptr;
	if (ok) {
		for_each_possible_cpu(cpu) {
			u32 *copy = per_cpu_ptr(p, cpu);
			for (int i = 0; i < 16; i++)
				copy[i] = 0xdeadbeef;
		}
		u32 *phys_view = (u32 *)phys_to_virt(percpu_addr_to_phys(per_cpu_ptr(p, 0)));
		ok = *phys_view == 0xdeadbeef;
		free_percpu(p);
	}
	u32 *q = (u32 *)__alloc_percpu(64, 8);
	ok = ok && q != nullptr;
	if (q) {
		for_each_possible_cpu(cpu) {
			const u32 *copy = per_cpu_ptr(q, cpu);
			for (int i = 0; i < 16; i++)
				ok = ok && copy[i] == 0;
		}
		ok = ok && this_cpu_ptr(q) == per_cpu_ptr(q, smp_processor_id());
		free_percpu(q);
	}
	report(ok, "new objects read zero", "64-byte object on every possible CPU");
}

void percpu_selftest(void)
{
	percpu_segment_check();
	percpu_accessor_check();
	percpu_alloc_check();
}

} // namespace

ZANTOR_SELFTEST(percpu_selftest);
