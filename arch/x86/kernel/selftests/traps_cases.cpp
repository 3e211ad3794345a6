// Start-up cases of exception entry, the fix-ups and the unwinder (test image only):
// "boottest.run=x86" runs the quiet checks, "x86-oops" and "x86-double-fault" end in reports
// that the boot tests expect.
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/msr.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <zantor/errno.h>
#include <zantor/notifier.h>
#include <zantor/percpu.h>
#include <zantor/printk.h>
#include <zantor/sprintf.h>

#include "../../../../kernel/boottest/boottest.h"

// The access-rights dword of a selector (LAR), or 0 when LAR refuses it.
static unsigned long segment_access_rights(unsigned long sel)
{
	unsigned long ar = 0;
	__asm__ __volatile__("larl %1, %0\n\tjz 1f\n\txorl %0, %0\n1:" : "+r"(ar) : "r"(sel) : "cc");
	return ar;
}

static void x86_descriptors(void)
{
	struct desc_ptr idt, gdt;
	unsigned long dr7;
	u64 sysenter_cs = 0;

	idt_store(&idt);
	gdt_store(&gdt);
	__asm__ __volatile__("movl %%db7, %0" : "=r"(dr7));
	int msr_err = rdmsr_safe(MSR_IA32_SYSENTER_CS, &sysenter_cs);
	u16 fs;
	__asm__ __volatile__("movw %%fs, %0" : "=rm"(fs));
	const struct seg_desc *live_gdt = (const struct seg_desc *)gdt.address;
	unsigned long percpu_base = seg_desc_base(&live_gdt[KERNEL_PERCPU >> 3]);

	if (tr_store() != TSS_SELECTOR)
		boottest_fail("x86/descriptors", "STR 0x%x", tr_store());
	else if (segment_limit(TSS_SELECTOR) != TSS_LIMIT)
		boottest_fail("x86/descriptors", "LSL 0x80 = 0x%lx", segment_limit(TSS_SELECTOR));
	else if (idt.size != 0x7ff)
		boottest_fail("x86/descriptors", "SIDT limit 0x%x", idt.size);
	else if (gdt.size != 0xff)
		boottest_fail("x86/descriptors", "SGDT limit 0x%x", gdt.size);
	else if (segment_limit(0xe3) != 0)
		boottest_fail("x86/descriptors", "LSL 0xe3 = 0x%lx", segment_limit(0xe3));
	// The CPU-number segment must be there for LSL to read 0 from it, not merely refused.
	else if (segment_access_rights(0xe3) != 0x40f500)
		boottest_fail("x86/descriptors", "LAR 0xe3 = 0x%lx", segment_access_rights(0xe3));
	// The table in use is the CPU's own, reached through its entry area.
	else if (gdt.address != cpu_entry_area_base(0) + CEA_GDT)
		boottest_fail("x86/descriptors", "SGDT base 0x%lx, entry area 0x%lx", gdt.address,
			      cpu_entry_area_base(0));
	else if (fs != KERNEL_PERCPU || percpu_base != __per_cpu_offset[0])
		boottest_fail("x86/descriptors", "FS 0x%x with base 0x%lx, per-CPU offset 0x%lx", fs,
			      percpu_base, __per_cpu_offset[0]);
	else if (boot_cpu_has(X86_FEATURE_SEP) && (msr_err || sysenter_cs != 0x60))
		boottest_fail("x86/descriptors", "SYSENTER_CS 0x%llx (%d)", sysenter_cs, msr_err);
	else if (dr7 != 0x400)
		boottest_fail("x86/descriptors", "DR7 0x%lx", dr7);
	else
		boottest_pass("x86/descriptors");
}

// The boot CPU's TSS: the entry stack in sp0, no valid I/O bitmap and every port refused in it,
// and with SYSENTER the kernel code selector in ss1 and the entry stack in SYSENTER_ESP.
static void x86_tss(void)
{
	const struct tss_struct *tss = cpu_entry_tss(0);
	unsigned long entry_stack_top = cpu_entry_area_base(0) + CEA_ENTRY_STACK_END;
	u64 sysenter_esp = 0;
	unsigned int open_ports = 0;

	for (u8 b : tss->io_bitmap.bitmap)
		open_ports += b != 0xff;
	if (tss->x86_tss.sp0 != entry_stack_top)
		boottest_fail("x86/tss", "sp0 0x%lx, entry stack top 0x%lx", tss->x86_tss.sp0, entry_stack_top);
	else if (tss->x86_tss.io_bitmap_base != IO_BITMAP_OFFSET_INVALID || open_ports)
		boottest_fail("x86/tss", "I/O bitmap offset 0x%x, %u bytes with open ports",
			      tss->x86_tss.io_bitmap_base, open_ports);
	else if (boot_cpu_has(X86_FEATURE_SEP) &&
		 (tss->x86_tss.ss1 != KERNEL_CS || rdmsr_safe(MSR_IA32_SYSENTER_ESP, &sysenter_esp) ||
		  sysenter_esp != entry_stack_top))
		boottest_fail("x86/tss", "ss1 0x%x, SYSENTER_ESP 0x%llx", tss->x86_tss.ss1, sysenter_esp);
	else
		boottest_pass("x86/tss");
}

// WRMSR of a value whose high half every CPU refuses with #GP(0) (TCG ignores unknown MSRs).
constexpr u32 MSR_TSC_DEADLINE_HIGH_TEST = 0x6e1;

static void wrmsr_unchecked(u32 msr, u64 value)
{
	__asm__ __volatile__("1:	wrmsr\n"
			     "2:\n"
			     EXTABLE_ASM(1b, 2b, 8)
			     : : "c"(msr), "a"((u32)value), "d"((u32)(value >> 32)) : "memory");
}

static void x86_msr_fixups(void)
{
	// The first prints one report with a call trace; the second is silent.
	wrmsr_unchecked(MSR_TSC_DEADLINE_HIGH_TEST, 1ull << 32);
	wrmsr_unchecked(MSR_TSC_DEADLINE_HIGH_TEST, 1ull << 32);
	boottest_pass("x86/wrmsr-unchecked");

	int err = wrmsr_safe(MSR_TSC_DEADLINE_HIGH_TEST, 1ull << 32);
	if (err != -EIO)
		boottest_fail("x86/wrmsr-checked", "result %d, expected -5", err);
	else
		boottest_pass("x86/wrmsr-checked");
}

// A supervisor page at 0xBFFFB000 followed by an unmapped one, mapped in the current page
// directory for the zero-padding row.
constexpr unsigned long FIXTURE_PAGE = 0xbfffb000ul;
static u32 fixture_pt[1024] __aligned(4096);
static u8 fixture_page[4096] __aligned(4096);

static bool fixture_map(void)
{
	unsigned long cr3;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	u32 *pgd = (u32 *)(cr3 + 0xc0000000ul);
	unsigned int pde = FIXTURE_PAGE >> 22, pte = (FIXTURE_PAGE >> 12) & 1023;

	if (pgd[pde] & 1)
		return false;  // someone maps this range already: leave it alone
	fixture_pt[pte] = (u32)((unsigned long)fixture_page - 0xc0000000ul) | 0x3;
	pgd[pde] = (u32)((unsigned long)fixture_pt - 0xc0000000ul) | 0x3;
	__asm__ __volatile__("movl %%cr3, %%eax; movl %%eax, %%cr3" ::: "eax", "memory");
	return true;
}

static void fixture_unmap(void)
{
	unsigned long cr3;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(cr3));
	u32 *pgd = (u32 *)(cr3 + 0xc0000000ul);
	pgd[FIXTURE_PAGE >> 22] = 0;
	__asm__ __volatile__("movl %%cr3, %%eax; movl %%eax, %%cr3" ::: "eax", "memory");
}

static void x86_zeropad(void)
{
	if (!fixture_map()) {
		boottest_fail("x86/zeropad", "fixture range already mapped");
		return;
	}
	fixture_page[4094] = 0x5a;
	fixture_page[4095] = 0xa5;
	unsigned long value = 0xdeadbeef;
	const void *addr = (const void *)(FIXTURE_PAGE + 4094);
	__asm__ __volatile__("1:	movl (%1), %0\n"
			     "2:\n"
			     EXTABLE_ASM(1b, 2b, 20)
			     : "+r"(value) : "r"(addr) : "memory");
	fixture_unmap();
	if (value != 0xa55a)
		boottest_fail("x86/zeropad", "loaded 0x%lx, expected 0xa55a", value);
	else
		boottest_pass("x86/zeropad");
}

// A known call chain: each level records where it returns to.
static unsigned long walk_addrs[8];
static unsigned int walk_count;
static unsigned long chain_ret[2];

static bool walk_collect(void *cookie, unsigned long addr)
{
	(void)cookie;
	walk_addrs[walk_count++] = addr;
	return walk_count < ARRAY_SIZE(walk_addrs);
}

static __noinline void walk_level2(void)
{
	chain_ret[1] = (unsigned long)__builtin_return_address(0);
	walk_count = 0;
	stack_walk_arch(walk_collect, nullptr, current, nullptr);
	barrier();
}

static __noinline void walk_level1(void)
{
	chain_ret[0] = (unsigned long)__builtin_return_address(0);
	walk_level2();
	barrier();
}

static void x86_stack_walk(void)
{
	walk_level1();
	if (walk_count < 3)
		boottest_fail("x86/stack-walk", "%u addresses", walk_count);
	else if (walk_addrs[1] != chain_ret[1] || walk_addrs[2] != chain_ret[0])
		boottest_fail("x86/stack-walk", "got %pS, %pS; expected %pS, %pS", (void *)walk_addrs[1],
			      (void *)walk_addrs[2], (void *)chain_ret[1], (void *)chain_ret[0]);
	else
		boottest_pass("x86/stack-walk");
}

static void boottest_x86(const char *)
{
	x86_descriptors();
	x86_tss();
	x86_msr_fixups();
	x86_zeropad();
	x86_stack_walk();
}
// Its MSR report belongs to its own boot test: "all" leaves it out.
BOOTTEST_CASE(x86, "x86", boottest_x86, 1);

// The oops case: a die notifier stops event 1 and resumes after the invalid instruction.
extern "C" const char x86_oops_resume[];
static int x86_oops_seen;

static int x86_oops_notify(struct notifier_entry *, unsigned long event, void *data)
{
	struct die_args *args = (struct die_args *)data;
	if (event != DIE_OOPS)
		return NOTIFY_DONE;
	x86_oops_seen++;
	args->regs->ip = (unsigned long)x86_oops_resume;
	return NOTIFY_STOP;
}

static struct notifier_entry x86_oops_nb = { x86_oops_notify, nullptr, 0 };

static void boottest_x86_oops(const char *name)
{
	if (register_die_notifier(&x86_oops_nb)) {
		boottest_fail(name, "notifier not registered");
		return;
	}
	__asm__ __volatile__("ud2\n"
			     ".globl x86_oops_resume\n"
			     "x86_oops_resume:\n" ::: "memory");
	unregister_die_notifier(&x86_oops_nb);
	if (x86_oops_seen != 1)
		boottest_fail(name, "notifier saw %d oopses", x86_oops_seen);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(x86_oops, "x86-oops", boottest_x86_oops, 1);

// A stack pointer in unmapped memory: the page fault cannot push its frame.
static void boottest_x86_double_fault(const char *name)
{
	__asm__ __volatile__("movl $0x50000000, %%esp\n\tpushl $0" ::: "memory");
	boottest_fail(name, "survived the double fault");
}
BOOTTEST_CASE(x86_double_fault, "x86-double-fault", boottest_x86_double_fault, 1);
