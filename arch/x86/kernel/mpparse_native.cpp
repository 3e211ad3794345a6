// Physical memory as the MP-table reader reaches it on the machine: the direct map of low
// memory, the block allocator's reservations and the edge/level registers' ports.
#include <asm/io.h>
#include <asm/mpspec.h>
#include <asm/e820.h>
#include <asm/pgtable.h>
#include <asm/topology.h>
#include <zantor/memblock.h>
#include <zantor/printk.h>

static const void *native_mp_map(phys_addr_t addr, size_t len)
{
	uintptr_t limit = (uintptr_t)high_memory - PAGE_OFFSET;
	if (addr < limit && len <= limit - addr)
		return phys_to_virt(addr);
	return nullptr;
}

static void native_mp_unmap(const void *, size_t) {}

static void native_mp_reserve(phys_addr_t addr, size_t len)
{
	if (memblock_reserve(addr, len))
		pr_err("MPTABLE: cannot reserve [mem %#010lx-%#010lx]\n", (unsigned long)addr,
		       (unsigned long)(addr + len - 1));
}

static u8 native_mp_inb(u16 port) { return inb(port); }

static phys_addr_t native_mp_alloc_reserved(size_t len, size_t align)
{
	u64 addr = e820__memblock_alloc_reserved(len, align);
	return addr > (phys_addr_t)~0u ? 0 : (phys_addr_t)addr;
}

const struct mp_phys_ops native_mp_phys_ops = {
	.map = native_mp_map,
	.unmap = native_mp_unmap,
	.reserve = native_mp_reserve,
	.inb = native_mp_inb,
	.alloc_reserved = native_mp_alloc_reserved,
};
const struct mp_phys_ops *mp_phys = &native_mp_phys_ops;
void (*mp_register_cpu_apic)(u32 apicid, u32 acpi_id, bool present) = topology_enumerate_apic;
