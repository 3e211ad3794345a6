// Local APIC register logic that needs nothing but the installed driver: the LVT count, the
// LINT1 entry, the extended LVT reservations, the MSI message layout, and the spurious and
// error interrupts.
#include <asm/apic.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/string.h>

bool lapic_integrated(u32 lvr)
{
	return (lvr & 0xf0) != 0;
}

int lapic_max_lvt_of(u32 lvr)
{
	return lapic_integrated(lvr) ? (int)apic_lvr_maxlvt(lvr) : 2;
}

int lapic_max_lvt(void)
{
	return lapic_max_lvt_of(apic_read(APIC_LVR));
}

u32 lapic_lint1_value(unsigned int cpu, bool integrated)
{
	u32 value = APIC_DM_NMI;
	bool unmasked = (cpu == 0 && lint1_nmi_policy != LINT1_NMI_NONE) || lint1_nmi_policy == LINT1_NMI_ALL;
	if (!unmasked)
		value |= APIC_LVT_MASKED;
	// The external 82489DX takes LINT1 level-triggered.
	if (!integrated)
		value |= APIC_INT_LEVELTRIG;
	return value;
}

// "apic_extnmi=": where LINT1's NMI goes.
int apic_extnmi_parse(const char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "bsp"))
		lint1_nmi_policy = LINT1_NMI_BSP;
	else if (!strcmp(arg, "all"))
		lint1_nmi_policy = LINT1_NMI_ALL;
	else if (!strcmp(arg, "none"))
		lint1_nmi_policy = LINT1_NMI_NONE;
	else {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}

// Shared by all CPUs: 0 for an unassigned offset, else the LVT value last reserved.
static u32 eilvt_reservations[APIC_EILVT_NR_MAX];

static bool eilvt_entry_is_changeable(u32 old, u32 next)
{
	return (old & APIC_LVT_MASKED) || next == APIC_LVT_MASKED || (next & ~APIC_LVT_MASKED) == old;
}

static u32 reserve_eilvt_offset(unsigned int offset, u32 next)
{
	if (offset >= APIC_EILVT_NR_MAX)
		return ~0u;
	u32 reserved = __atomic_load_n(&eilvt_reservations[offset], __ATOMIC_RELAXED);
	u32 vector;
	do {
		vector = reserved & ~APIC_LVT_MASKED;
		if (vector && !eilvt_entry_is_changeable(vector, next))
			return reserved;
	} while (!__atomic_compare_exchange_n(&eilvt_reservations[offset], &reserved, next, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	u32 assigned = next & ~APIC_LVT_MASKED;
	if (assigned && assigned != vector)
		pr_info("LVT offset %d assigned for vector 0x%02x\n", (int)offset, assigned);
	return next;
}

int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned long reg = APIC_EILVTn(offset);
	u32 next = (u32)mask << 16 | (u32)msg_type << 8 | vector;

	u32 reserved = reserve_eilvt_offset(offset, next);
	if (reserved != next) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       smp_processor_id(), reg, offset, next, reserved);
		return -EINVAL;
	}
	u32 old = apic_read((u32)reg);
	if (!eilvt_entry_is_changeable(old, next)) {
		pr_err("[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on this cpu\n",
		       smp_processor_id(), reg, offset, next, old);
		return -EBUSY;
	}
	apic_write((u32)reg, next);
	return 0;
}

void lapic_compose_msi_msg(u32 dest_apicid, unsigned int vector, struct msi_msg *msg, bool remapped)
{
	msg->address_lo = MSI_ADDR_BASE_LO | ((dest_apicid & 0xff) << 12);
	if (apic->flags & APIC_DRV_LOGICAL_DESTINATION)
		msg->address_lo |= MSI_ADDR_DEST_MODE_LOGICAL;
	msg->address_hi = remapped ? dest_apicid & ~0xffu : 0;
	msg->data = vector & 0xff;
	// Without remapping the address has room for 8 ID bits; the low bits are kept.
	WARN_ON_ONCE(!remapped && dest_apicid > 0xff);
}

u32 x86_msi_msg_get_destid(const struct msi_msg *msg, bool extid)
{
	u32 dest = (msg->address_lo >> 12) & 0xff;
	if (extid)
		dest |= msg->address_hi & ~0xffu;
	return dest;
}

void lapic_spurious_interrupt(unsigned int vector)
{
	inc_irq_stat(irq_spurious_count);
	// The APIC's own spurious vector never set an in-service bit.
	if (vector == SPURIOUS_APIC_VECTOR) {
		pr_info("Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n", smp_processor_id());
		return;
	}
	if (apic_read(apic_vector_reg(APIC_ISR, vector)) & apic_vector_bit(vector)) {
		apic_eoi();
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", vector, smp_processor_id());
	} else {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", vector, smp_processor_id());
	}
}

void lapic_error_interrupt(void)
{
	static const char *const error_names[] = {
		"Send CS error", "Receive CS error", "Send accept error", "Receive accept error",
		"Redirectable IPI", "Send illegal vector", "Received illegal vector", "Illegal register address",
	};

	if (lapic_max_lvt() > 3)
		apic_write(APIC_ESR, 0);
	u32 status = apic_read(APIC_ESR);
	apic_eoi();
	__atomic_fetch_add(&apic_error_count, 1, __ATOMIC_RELAXED);
	if (apic_verbosity < 2)
		return;
	printk(KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), status);
	for (unsigned int i = 0; i < 8; i++)
		if (status & (1u << i))
			pr_cont(" : %s", error_names[i]);
	pr_cont("\n");
}
