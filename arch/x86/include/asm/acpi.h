// The ACPI interrupt configuration: the boot options, the MADT entries that describe local
// APICs, I/O APICs and interrupt wiring, the ISA-to-GSI map, the SCI, GSI registration and the
// global-lock primitives. The table walker hands MADT bytes to the parse entry points.
#pragma once

#include <zantor/compiler.h>
#include <zantor/mutex.h>
#include <zantor/types.h>

// ---- Flags (boot options and what the tables found) ----
extern int acpi_disabled;
extern int acpi_pci_disabled;
extern int acpi_no_irq_routing;
extern int acpi_forced;
extern int acpi_strict_mode;
extern int acpi_madt_lapic;
extern int acpi_madt_ioapic;
extern int acpi_interrupt_model;  // ACPI_IRQ_MODEL_PIC or ACPI_IRQ_MODEL_IOAPIC
extern u8 acpi_online_capable;
extern int acpi_skip_timer_override;
extern int acpi_use_timer_override;
extern int irq0_pin2_polarity_fix;
// "acpi=rsdt", "acpi=copy_dsdt", "acpi=nocmcff": read by the table code and machine checks.
extern int acpi_rsdt_forced;
extern int acpi_copy_dsdt;
extern int acpi_ignore_cmcff;

constexpr int ACPI_IRQ_MODEL_PIC = 0;
constexpr int ACPI_IRQ_MODEL_IOAPIC = 1;

// ACPI trigger and polarity values.
constexpr int ACPI_LEVEL_SENSITIVE = 0;
constexpr int ACPI_EDGE_SENSITIVE = 1;
constexpr int ACPI_ACTIVE_HIGH = 0;
constexpr int ACPI_ACTIVE_LOW = 1;

// MADT (and MP-table) interrupt flag fields: bits 0-1 polarity, bits 2-3 trigger.
constexpr unsigned int MADT_POLARITY_CONFORMS = 0, MADT_POLARITY_HIGH = 1, MADT_POLARITY_LOW = 3;
constexpr unsigned int MADT_TRIGGER_CONFORMS = 0, MADT_TRIGGER_EDGE = 1, MADT_TRIGGER_LEVEL = 3;
static inline unsigned int madt_flags_polarity(u16 f) { return f & 3u; }
static inline unsigned int madt_flags_trigger(u16 f) { return (f >> 2) & 3u; }

// "acpi_sci=": bits 0-1 polarity, bits 2-3 trigger (0: as the firmware says).
extern u8 sci_option_flags;
// The SCI's GSI once set up (-1 before).
extern u32 sci_gsi;
// Filled by the table code from the FADT: the SCI's ISA interrupt, the hardware-reduced flag.
extern u32 acpi_fadt_sci_irq;
constexpr u32 ACPI_SCI_NONE = 0xffffffffu;
extern bool acpi_reduced_hardware;
// What the SCI set-up told the ACPI core.
extern int acpi_sci_trigger;
extern int acpi_sci_polarity;

constexpr unsigned int NR_ISA_IRQS = 16;
// The GSI of each ISA interrupt (identity at start; -1: none).
extern int isa_gsi_map[NR_ISA_IRQS];
// Bit n: ISA IRQ n had an interrupt source override.
extern u16 isa_irq_overridden;

extern u64 acpi_lapic_address;
extern bool acpi_madt_pcat_compat;
// Serialises I/O APIC registration, GSI mapping and the MADT I/O APIC parse.
extern struct mutex acpi_ioapic_mutex;

// ---- MADT layout ----
struct acpi_table_madt {
	char signature[4];  // "APIC"
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[6];
	char oem_table_id[8];
	u32 oem_revision;
	u32 asl_compiler_id;
	u32 asl_compiler_revision;
	u32 lapic_address;
	u32 flags;  // bit 0: PC-AT compatible dual 8259
} __packed;
static_assert(sizeof(struct acpi_table_madt) == 44);
static_assert(__builtin_offsetof(struct acpi_table_madt, lapic_address) == 36);

enum acpi_madt_type : u8 {
	ACPI_MADT_LOCAL_APIC = 0,
	ACPI_MADT_IO_APIC = 1,
	ACPI_MADT_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_NMI_SOURCE = 3,
	ACPI_MADT_LOCAL_APIC_NMI = 4,
	ACPI_MADT_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_LOCAL_SAPIC = 7,
	ACPI_MADT_LOCAL_X2APIC = 9,
	ACPI_MADT_LOCAL_X2APIC_NMI = 10,
};

struct acpi_subtable_header {
	u8 type;
	u8 length;
} __packed;

struct acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;  // bit 0 enabled, bit 1 online capable
} __packed;
static_assert(sizeof(struct acpi_madt_local_apic) == 8);
constexpr u32 ACPI_MADT_ENABLED = 1;
constexpr u32 ACPI_MADT_ONLINE_CAPABLE = 2;

struct acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
} __packed;
static_assert(sizeof(struct acpi_madt_io_apic) == 12);

struct acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
} __packed;
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10);

struct acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
} __packed;
static_assert(sizeof(struct acpi_madt_nmi_source) == 8);

struct acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
} __packed;
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6);

struct acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
} __packed;
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12);

struct acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
} __packed;
static_assert(sizeof(struct acpi_madt_local_sapic) == 16);

struct acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
} __packed;
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16);

struct acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
} __packed;
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12);

// The smallest length an entry of type may have (0: a type the kernel does not handle).
[[nodiscard]] unsigned int acpi_madt_min_length(unsigned int type);

// One entry type a walk handles; handler returns 0 or a negative errno.
struct madt_entry_proc {
	unsigned int type;
	int (*handler)(const struct acpi_subtable_header *entry, const void *end);
	int count;  // entries handled by the walk
};
// Walks the entries of the MADT at table (len bytes reachable) and hands those of the listed
// types to their handlers, at most max of them (0: no limit). The number handled, or -EINVAL
// when an entry is short, runs past the table or a handler fails.
[[nodiscard]] int acpi_madt_walk(const void *table, u32 len, struct madt_entry_proc *procs,
				 unsigned int nprocs, unsigned int max);

// The MADT steps of the start-up: the header (local APIC address, 8259 flag), the early local
// APIC address override, then processors, I/O APICs with their sources and the SCI. Each
// returns 0 or a negative errno; a malformed table disables ACPI.
[[nodiscard]] int acpi_madt_parse_header(const void *table, u32 len, u8 fadt_revision, u8 fadt_minor);
[[nodiscard]] int acpi_madt_parse_lapic_address(const void *table, u32 len);
[[nodiscard]] int acpi_madt_parse_processors(const void *table, u32 len);
[[nodiscard]] int acpi_madt_parse_ioapics(const void *table, u32 len);
void acpi_madt_process(const void *table, u32 len);

// Interrupt source override and SCI set-up as the handlers apply them (trigger and polarity are
// MADT flag fields).
void acpi_legacy_override(u32 bus_irq, u16 polarity, u16 trigger, u32 gsi);
void acpi_sci_setup(u32 bus_irq, u16 polarity, u16 trigger, u32 gsi);
void acpi_legacy_identity_sources(void);
// Puts every ACPI interrupt setting back to its start value (tests and a failed parse).
void acpi_irq_config_reset(void);

// ---- Start-up ----
// Where the start-up finds the firmware tables: the early table set-up (0, or a negative errno
// when no root pointer is found: ACPI stays off), and the mapped table with a signature
// ("FACP", "APIC", "BOOT") with its length, or null.
struct acpi_table_ops {
	int (*init)(void);
	const void *(*find)(const char *sig, u32 *len);
};
extern const struct acpi_table_ops native_acpi_table_ops;
extern const struct acpi_table_ops *acpi_tables;
// In start-up order: the table set-up, the early MADT look (local APIC address, 8259 flag), and
// the full pass (FADT boot facts, processors, I/O APICs, overrides, SCI). Each returns at once
// (1) with ACPI off.
void acpi_boot_table_init(void);
int acpi_boot_early_init(void);
int acpi_boot_full_init(void);
// What the FADT told the start-up: the simple boot flag's CMOS index, the absent legacy devices
// of the IA-PC boot flags, the PM timer's I/O port (0: none).
extern u8 acpi_boot_cmos_index;
extern bool acpi_no_pnp_bios;
extern bool acpi_i8042_absent;
extern bool acpi_no_cmos_rtc;
extern bool acpi_no_vga;
extern u32 acpi_pm_timer_port;

// ---- GSI registration ----
[[nodiscard]] int acpi_register_gsi(void *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
[[nodiscard]] int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
[[nodiscard]] int acpi_isa_gsi_lookup(unsigned int isa_irq, u32 *gsi);
[[nodiscard]] int gsi_register_ioapic(void *dev, u32 gsi, int trigger, int polarity);
void gsi_unregister_ioapic(u32 gsi);
extern int (*acpi_register_gsi_op)(void *dev, u32 gsi, int trigger, int polarity);
extern void (*acpi_unregister_gsi_op)(u32 gsi);
// Back to the PIC model's operations.
void acpi_gsi_ops_reset(void);

// The I/O APIC serving gsi (index into ioapic_table) and the pin; -1 when none.
[[nodiscard]] int acpi_gsi_ioapic(u32 gsi);

// What gsi_register_ioapic needs to know about a device: the PCI address of its interrupt.
struct acpi_pci_irq_dev {
	bool is_pci;
	u8 bus;
	u8 device;
	u8 pin;  // 1 = INTA ... 4 = INTD
};

// How the I/O APIC code maps a GSI to an interrupt number, finds or drops a mapping, and reads
// the attributes its firmware source gave the GSI. Negative errnos throughout.
struct acpi_gsi_map_ops {
	int (*map)(u32 gsi, bool level, bool active_low);
	int (*find)(u32 gsi);
	void (*unmap)(u32 gsi, unsigned int irq);
	int (*attributes)(u32 gsi, bool *level, bool *active_low);
};
extern const struct acpi_gsi_map_ops native_acpi_gsi_map_ops;
extern const struct acpi_gsi_map_ops *acpi_gsi_map;

// The edge/level control registers (ports 0x4D0, 0x4D1).
struct acpi_port_ops {
	u8 (*inb)(u16 port);
	void (*outb)(u8 value, u16 port);
};
extern const struct acpi_port_ops native_acpi_port_ops;
extern const struct acpi_port_ops *acpi_port;
// PIC model: puts irq's ELCR bit to trigger (MADT field value: 1 edge, 3 level).
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);

// ---- Processor hot-add and hot-remove (handle: the ACPI core's object) ----
[[nodiscard]] int acpi_map_cpu(void *handle, u32 apicid, u32 acpi_id, int *pcpu);
int acpi_unmap_cpu(int cpu);

// ---- I/O APIC hot-add and hot-remove (handle: the ACPI core's object) ----
// What the ACPI core knows of an I/O APIC object: the APIC ID its namespace gives for gsi_base
// (-1: none), its "_UID" integer (0 or a negative errno), and its path for messages.
struct acpi_ioapic_handle_ops {
	int (*apic_id)(void *handle, u32 gsi_base);
	int (*uid)(void *handle, u64 *uid);
	const char *(*path)(void *handle);
};
extern const struct acpi_ioapic_handle_ops native_acpi_ioapic_handle_ops;
extern const struct acpi_ioapic_handle_ops *acpi_ioapic_handles;
// Registers the I/O APIC at phys_addr serving from gsi_base (a dynamic domain, made at once):
// 0 or a negative errno (-EINVAL without an ID).
[[nodiscard]] int acpi_register_ioapic(void *handle, u64 phys_addr, u32 gsi_base);
[[nodiscard]] int acpi_unregister_ioapic(void *handle, u32 gsi_base);
[[nodiscard]] bool acpi_ioapic_is_present(void *handle, u32 gsi_base);

// ---- Global lock (FACS word: bit 0 pending, bit 1 owned) ----
// -1: was free and is now owned; 0: owned by another, pending now set.
[[nodiscard]] int acpi_global_lock_acquire(u32 *lock);
// The old pending bit: 1 means the firmware must be signalled.
[[nodiscard]] int acpi_global_lock_release(u32 *lock);

// ---- Root pointer handed over at boot ----
void acpi_root_pointer_set(u64 addr);
[[nodiscard]] u64 acpi_root_pointer_get(void);

// ---- Firmware quirk lists (empty until firmware identification data exists) ----
struct acpi_dmi_quirk {
	const char *ident;
	int (*callback)(const struct acpi_dmi_quirk *q);
};
extern const struct acpi_dmi_quirk acpi_dmi_early_quirks[];
extern const unsigned int acpi_dmi_early_quirk_count;
extern const struct acpi_dmi_quirk acpi_dmi_late_quirks[];
extern const unsigned int acpi_dmi_late_quirk_count;
// Runs each quirk whose row matches the machine; the number that matched.
unsigned int acpi_dmi_check(const struct acpi_dmi_quirk *list, unsigned int count);

// Boot-option parsers (also registered as early options).
[[nodiscard]] int acpi_option_parse(const char *arg);
[[nodiscard]] int acpi_pci_option_parse(const char *arg);
[[nodiscard]] int acpi_sci_option_parse(const char *arg);
