// The I/O APICs as the rest of the kernel sees them: the number of global system interrupts
// they serve and whether the firmware described one through ACPI.
#pragma once

#include <zantor/types.h>

// One above the highest global system interrupt of any registered I/O APIC (0 without one).
extern unsigned int gsi_top;
// Set when the ACPI tables describe an I/O APIC.
extern bool acpi_ioapic;

struct mpc_intsrc;

constexpr unsigned int MAX_IO_APICS = 64;
constexpr unsigned int MAX_IRQ_SOURCES = 256;

// How an I/O APIC's interrupt numbers are chosen.
enum ioapic_domain_type : u32 {
	IOAPIC_DOMAIN_INVALID,
	IOAPIC_DOMAIN_LEGACY,
	IOAPIC_DOMAIN_STRICT,
	IOAPIC_DOMAIN_DYNAMIC,
};

struct ioapic_domain_cfg {
	enum ioapic_domain_type type;
	const void *ops;
	void *dev;
};

struct ioapic_record {
	int entry_count;
	u64 *saved_entries;
	struct {
		u8 type, apicid, apicver, flags;
		u32 apicaddr;
	} mp_record;
	u32 gsi_first, gsi_last;
	struct ioapic_domain_cfg cfg;
	void *domain;
	void *window_resource;
};
extern struct ioapic_record ioapic_table[MAX_IO_APICS];
extern int ioapic_count;

// The firmware's interrupt sources in MP-table layout.
extern struct mpc_intsrc irq_source_table[MAX_IRQ_SOURCES];
extern int irq_source_count;

// Register access of I/O APIC idx (its window mapped by map, undone by unmap); the native record
// goes through the fixed map.
struct ioapic_reg_ops {
	int (*map)(unsigned int idx, phys_addr_t addr);
	void (*unmap)(unsigned int idx);
	u32 (*read)(unsigned int idx, unsigned int reg);
	void (*write)(unsigned int idx, unsigned int reg, u32 value);
};
extern const struct ioapic_reg_ops native_ioapic_reg_ops;
extern const struct ioapic_reg_ops *ioapic_regs;

[[nodiscard]] int ioapic_register(int id, u32 address, u32 gsi_base, const struct ioapic_domain_cfg *cfg);
// Appends a source record; an exact duplicate is ignored, one past the table's size dropped.
void irq_source_add(const struct mpc_intsrc *m);

// "noapic", or no usable configuration: the legacy lines stay on the PIC.
extern bool ioapic_support_off;
// Routing legacy and PCI lines through the I/O APIC needs its interrupt domains, not built yet.
constexpr bool ioapic_routing_available = false;
