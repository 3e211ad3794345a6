// Register access of the I/O APICs on the machine: each one's 1 KiB window through its page of
// the fixed map, IOREGSEL at +0x00 and IOWIN at +0x10.
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/io_apic.h>
#include <zantor/printk.h>

// The window lies at the physical address's offset within its fixed-map page.
static unsigned long ioapic_window[MAX_IO_APICS];

static int native_ioapic_map(unsigned int idx, phys_addr_t addr)
{
	set_fixmap_nocache(FIX_IO_APIC_BASE_0 + idx, addr & ~0xfffu);
	ioapic_window[idx] = __fix_to_virt(FIX_IO_APIC_BASE_0 + idx) + (addr & 0xfffu);
	if (apic_verbosity)
		pr_info("mapped IOAPIC to %08lx (%08lx)\n", ioapic_window[idx], (unsigned long)addr);
	return 0;
}

static void native_ioapic_unmap(unsigned int idx)
{
	ioapic_window[idx] = 0;
}

static u32 native_ioapic_read(unsigned int idx, unsigned int reg)
{
	volatile u32 *win = (volatile u32 *)ioapic_window[idx];
	win[0] = reg;
	return win[4];
}

static void native_ioapic_write(unsigned int idx, unsigned int reg, u32 value)
{
	volatile u32 *win = (volatile u32 *)ioapic_window[idx];
	win[0] = reg;
	win[4] = value;
}

static void native_ioapic_eoi(unsigned int idx, unsigned int vector)
{
	volatile u32 *win = (volatile u32 *)ioapic_window[idx];
	win[0x40 / 4] = vector;
}

const struct ioapic_reg_ops native_ioapic_reg_ops = {
	.map = native_ioapic_map,
	.unmap = native_ioapic_unmap,
	.read = native_ioapic_read,
	.write = native_ioapic_write,
	.eoi = native_ioapic_eoi,
};
const struct ioapic_reg_ops *ioapic_regs = &native_ioapic_reg_ops;
