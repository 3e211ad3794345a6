// The firmware's MultiProcessor configuration: the floating pointer and configuration table
// layouts, the state the table reader keeps, and the physical-memory access it goes through.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// The 16-byte floating pointer.
struct mpf_intel {
	char signature[4];  // "_MP_"
	u32 physptr;        // configuration table; 0: a default configuration
	u8 length;          // in 16-byte units: 1
	u8 version;         // 1 or 4
	u8 checksum;
	u8 feature1;        // default configuration number
	u8 feature2;        // bit 7: IMCR present (PIC mode)
	u8 feature3, feature4, feature5;
};
static_assert(sizeof(struct mpf_intel) == 16);
static_assert(__builtin_offsetof(struct mpf_intel, checksum) == 10);

// The configuration table header; entries follow up to `length`.
struct mpc_table {
	char signature[4];  // "PCMP"
	u16 length;
	u8 version;
	u8 checksum;
	char oem[8];
	char productid[12];
	u32 oemptr;
	u16 oemsize;
	u16 oemcount;
	u32 lapic;
	u32 reserved;
};
static_assert(sizeof(struct mpc_table) == 44);
static_assert(__builtin_offsetof(struct mpc_table, lapic) == 36);

enum mp_entry_type : u8 {
	MP_PROCESSOR = 0,
	MP_BUS = 1,
	MP_IOAPIC = 2,
	MP_INTSRC = 3,
	MP_LINTSRC = 4,
};

struct mpc_cpu {
	u8 type;
	u8 apicid;
	u8 apicver;
	u8 cpuflag;  // bit 0 enabled, bit 1 boot processor
	u32 cpufeature;
	u32 featureflag;
	u32 reserved[2];
};
static_assert(sizeof(struct mpc_cpu) == 20);
constexpr u8 CPU_ENABLED = 1;
constexpr u8 CPU_BOOTPROCESSOR = 2;

struct mpc_bus {
	u8 type;
	u8 busid;
	char bustype[6];
};
static_assert(sizeof(struct mpc_bus) == 8);

struct mpc_ioapic {
	u8 type;
	u8 apicid;
	u8 apicver;
	u8 flags;  // bit 0 usable
	u32 apicaddr;
};
static_assert(sizeof(struct mpc_ioapic) == 8);
constexpr u8 MPC_APIC_USABLE = 1;

// Interrupt sources (type 3) and local interrupt sources (type 4) share this layout.
struct mpc_intsrc {
	u8 type;
	u8 irqtype;  // 0 vectored, 1 NMI, 2 SMI, 3 ExtINT
	u16 irqflag; // bits 0-1 polarity, 2-3 trigger
	u8 srcbus;
	u8 srcbusirq;
	u8 dstapic;
	u8 dstirq;
};
static_assert(sizeof(struct mpc_intsrc) == 8);
constexpr u8 MP_INT = 0;
constexpr u8 MP_NMI = 1;
constexpr u8 MP_SMI = 2;
constexpr u8 MP_EXTINT = 3;
constexpr u8 MP_APIC_ALL = 0xff;
static inline unsigned int mp_irq_polarity(const struct mpc_intsrc *m) { return m->irqflag & 3; }
static inline unsigned int mp_irq_trigger(const struct mpc_intsrc *m) { return (m->irqflag >> 2) & 3; }

constexpr unsigned int MAX_MP_BUSSES = 256;
// Buses that are ISA or EISA (a clear bit is a PCI bus).
extern unsigned long mp_bus_not_pci[MAX_MP_BUSSES / 32];
// Buses the firmware tables named at all.
extern unsigned long mp_bus_known[MAX_MP_BUSSES / 32];

// Physical memory as the reader reaches it: the native record maps through the direct map or
// ioremap and reserves through the block allocator.
struct mp_phys_ops {
	const void *(*map)(phys_addr_t addr, size_t len);
	void (*unmap)(const void *ptr, size_t len);
	void (*reserve)(phys_addr_t addr, size_t len);
	u8 (*inb)(u16 port);
	// Reserved memory for a new table: its physical address, or 0.
	phys_addr_t (*alloc_reserved)(size_t len, size_t align);
};
extern const struct mp_phys_ops native_mp_phys_ops;
extern const struct mp_phys_ops *mp_phys;
// Where processor entries go: the topology's registration on the machine.
extern void (*mp_register_cpu_apic)(u32 apicid, u32 acpi_id, bool present);

extern phys_addr_t mpf_address;
extern bool mpf_present;
extern unsigned int mp_processor_count;
// Set by the ACPI configuration when its tables supplied the local APICs.
extern bool acpi_lapic;

// Start-up: the scan of low memory for the floating pointer, and the early (local APIC
// address only) and late configuration passes.
void mp_table_scan(void);
void mp_table_read(bool early);
// "alloc_mptable": the new table's memory, reserved during architecture set-up.
void mp_table_alloc_new(void);
// The late rewrite of the firmware's interrupt sources ("update_mptable").
int mp_table_update(void);
extern bool update_mptable_enabled;
extern bool alloc_mptable_enabled;
extern size_t new_table_length;
extern phys_addr_t new_table_phys;
// The header checks (signature, checksum, revision, local APIC address): 0 when usable.
[[nodiscard]] int mp_table_header_check(const struct mpc_table *mpc);
