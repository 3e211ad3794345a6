// TLB flushing on this CPU (CR3 reload, global flush, INVLPG) and the kernel-range flushes that
// every online CPU runs through the cross-CPU call service.
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/irqflags.h>
#include <zantor/preempt.h>

constexpr u32 X86_CR4_PGE = 1u << 7;
constexpr unsigned long INVPCID_TYPE_ALL_INCL_GLOBAL = 2;

long tlb_single_page_flush_ceiling = 33;

void flush_tlb_local(void)
{
	WARN_ON_ONCE(preempt_count() == 0 && !arch_irqs_disabled_flags(arch_local_save_flags()));
	unsigned long cr3;
	__asm__ __volatile__("movl %%cr3, %0\n\tmovl %0, %%cr3" : "=r"(cr3) : : "memory");
}

static void invpcid_flush_all(void)
{
	struct {
		u64 pcid, addr;
	} desc = {0, 0};
	__asm__ __volatile__("invpcid %0, %1" : : "m"(desc), "r"(INVPCID_TYPE_ALL_INCL_GLOBAL) : "memory");
}

void flush_tlb_global(void)
{
	if (boot_cpu_has(X86_FEATURE_INVPCID)) {
		invpcid_flush_all();
		return;
	}
	unsigned long flags;
	local_irq_save(flags);
	u32 cr4 = cr4_read_shadow();
	// Clearing PGE drops every entry, global ones included; the shadow keeps the old value.
	__asm__ __volatile__("movl %0, %%cr4" : : "r"(cr4 ^ X86_CR4_PGE) : "memory");
	__asm__ __volatile__("movl %0, %%cr4" : : "r"(cr4) : "memory");
	local_irq_restore(flags);
}

void __flush_tlb_all(void)
{
	if (boot_cpu_has(X86_FEATURE_PGE))
		flush_tlb_global();
	else
		flush_tlb_local();
}

void flush_tlb_one_user(u32 addr)
{
	__asm__ __volatile__("invlpg (%0)" : : "r"(addr) : "memory");
}

void tlb_drop_kernel_page(u32 addr)
{
	flush_tlb_one_user(addr);
}

struct kernel_flush_request {
	u32 start, end;
};

static void kernel_flush_on_cpu(const struct kernel_flush_request *req)
{
	if (req->end == TLB_RANGE_WHOLE ||
	    (long)((req->end - req->start) >> 12) > tlb_single_page_flush_ceiling) {
		__flush_tlb_all();
		return;
	}
	for (u32 addr = req->start; addr < req->end && addr >= req->start; addr += 4096)
		tlb_drop_kernel_page(addr);
}

// Stand-in for the cross-CPU call: only this CPU runs until the secondary CPUs are started, so
// the request runs here with interrupts off, as the call's handler would.
static void kernel_flush_all_cpus(const struct kernel_flush_request *req)
{
	unsigned long flags;
	preempt_disable();
	local_irq_save(flags);
	kernel_flush_on_cpu(req);
	local_irq_restore(flags);
	preempt_enable();
}

void tlb_flush_kernel_range(u32 start, u32 end)
{
	struct kernel_flush_request req = {start & ~0xFFFu, end};
	kernel_flush_all_cpus(&req);
}

void tlb_flush_everywhere(void)
{
	struct kernel_flush_request req = {0, TLB_RANGE_WHOLE};
	kernel_flush_all_cpus(&req);
}
