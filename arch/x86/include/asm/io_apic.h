// The I/O APICs as the rest of the kernel sees them: the number of global system interrupts
// they serve and whether the firmware described one through ACPI.
// Lock order: acpi_ioapic_mutex, then the pin-mapping mutex of the I/O APIC domains, then the
// interrupt layer's locks (a domain's root mutex, sparse_irq_lock, descriptor locks,
// vector_domain_lock); ioapic_register_lock is innermost.
#pragma once

#include <zantor/spinlock.h>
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
	// The EOI register (version 0x20 and later): ends the level interrupt of vector.
	void (*eoi)(unsigned int idx, unsigned int vector);
};
extern const struct ioapic_reg_ops native_ioapic_reg_ops;
extern const struct ioapic_reg_ops *ioapic_regs;

// A registered I/O APIC's slot has entries; an unregistered one leaves a hole (entry_count 0)
// that the next registration takes. ioapic_count is one above the highest slot in use.
static inline bool ioapic_slot_used(int idx) { return ioapic_table[idx].entry_count > 0; }

// Registration checks the address and the GSI range, then gives the I/O APIC a unique ID where
// APIC IDs are 4 bits wide; once the interrupt set-up ran (hot-add) its domain is made at once.
[[nodiscard]] int ioapic_register(int id, u32 address, u32 gsi_base, const struct ioapic_domain_cfg *cfg);
// Removal of the I/O APIC serving from gsi_base: -ENODEV when none, -EBUSY while a pin is in use.
[[nodiscard]] int ioapic_unregister(u32 gsi_base);
[[nodiscard]] bool ioapic_is_registered(u32 gsi_base);
// Unmaps a registered I/O APIC and frees its slot (a failed hot-add, unregistration).
void ioapic_slot_release(int idx);
// Set once ioapic_setup made the domains.
extern bool ioapic_initialized;
// The domain of I/O APIC idx (interrupt set-up and hot-add): 0 or a negative errno.
[[nodiscard]] int ioapic_domain_create(int idx);
// The index of the I/O APIC serving gsi, or -1 with a message; the pin of gsi on I/O APIC
// idx, or -1 with a warning when gsi lies outside it.
[[nodiscard]] int ioapic_of_gsi(u32 gsi);
[[nodiscard]] int ioapic_pin_of_gsi(int idx, u32 gsi);
// How ioapic_map_gsi may act: look up only (0), allocate a mapping when there is none, and
// insist on a firmware source for the pin.
constexpr unsigned int IOAPIC_MAP_ALLOC = 1;
constexpr unsigned int IOAPIC_MAP_CHECK = 2;
struct irq_alloc_request;
// The interrupt number of gsi, or a negative errno (-ENOENT: looked up, not mapped; -EBUSY: mapped
// with another trigger or polarity). info (or null: the firmware source's) gives the attributes.
[[nodiscard]] int ioapic_map_gsi(u32 gsi, unsigned int flags, const struct irq_alloc_request *info);
// Drops one user of irq's mapping; the last one frees it (ISA lines keep theirs).
void ioapic_unmap_irq(unsigned int irq);
// Trigger and polarity the firmware source of gsi's pin gives: 0, or -ENODEV without one.
[[nodiscard]] int ioapic_gsi_attributes(u32 gsi, bool *level, bool *active_low);
// The interrupt of PCI device slot's INTx pin (0-3) on bus, mapped on first use; -1 if none.
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin);
// The pins (apic index, pin) of I/O APIC line irq, at most max of them: their number, or -1
// when irq is not an I/O APIC line.
struct ioapic_pin_ref {
	int apic;
	int pin;
};
int ioapic_irq_pins(unsigned int irq, struct ioapic_pin_ref *pins, int max);
// Local APIC arbitration IDs reloaded after I/O APIC IDs changed (an INIT level de-assert to all);
// nothing on APICs that arbitrate without them.
void lapic_sync_arb_ids(void);
// The I/O APIC state (registers, entries, lines per pin) at debug level ("apic=debug").
void ioapic_print_all(void);
// APIC IDs are 4 bits wide (Intel local APICs before version 0x14): I/O APICs then need IDs of
// their own. The IDs the local APICs hold as a bit map, with the broadcast ID 15 always set.
constexpr u32 IOAPIC_ID_BROADCAST = 0xf;
[[nodiscard]] bool ioapic_ids_4bit(void);
[[nodiscard]] u32 lapic_ids_4bit_in_use(void);
// The ID I/O APIC idx was registered with (the firmware's, before any unique-ID change).
[[nodiscard]] u8 ioapic_firmware_id(int idx);
// Where APIC IDs are 4 bits wide (Intel before the xAPIC), the I/O APIC IDs the MP table gives
// are made unique against the local APICs and each other and written to the hardware; the
// sources follow their I/O APIC's new ID.
void ioapic_fix_mp_ids(void);
// Every entry saved (saved_entries) and masked; restored as saved.
[[nodiscard]] int ioapic_mask_all(void);
void ioapic_restore_all(void);
// Appends a source record; an exact duplicate is ignored, one past the table's size dropped.
void irq_source_add(const struct mpc_intsrc *m);

// "noapic", or no usable configuration: the legacy lines stay on the PIC.
extern bool ioapic_support_off;

// Guards every register sequence (index, then data window); taken with interrupts off.
extern raw_spinlock_t ioapic_register_lock;
// One register of I/O APIC idx, under the register lock.
u32 ioapic_reg_read(unsigned int idx, unsigned int reg);
void ioapic_reg_write(unsigned int idx, unsigned int reg, u32 value);

// Registers 0-3: ID (bits 24-27; 24-31 on later parts), version (bits 0-7, PRQ bit 15, highest
// entry bits 16-23), arbitration ID (bits 24-27), boot configuration (bit 0 delivery type).
constexpr unsigned int IOAPIC_REG_ID = 0x00;
constexpr unsigned int IOAPIC_REG_VERSION = 0x01;
constexpr unsigned int IOAPIC_REG_ARB = 0x02;
constexpr unsigned int IOAPIC_REG_BOOT = 0x03;
constexpr u32 IOAPIC_ID_MASK_4BIT = 0x0f000000;
static inline unsigned int ioapic_id_of(u32 reg0) { return (reg0 >> 24) & 0xf; }

// A redirection entry: the low word at register 0x10 + 2 x pin, the high word after it.
constexpr unsigned int IOAPIC_REG_TABLE = 0x10;
struct ioapic_entry {
	u32 lo;
	u32 hi;
};
static_assert(sizeof(struct ioapic_entry) == 8);
constexpr u32 IOAPIC_ENTRY_DEST_LOGICAL = 0x800;
constexpr u32 IOAPIC_ENTRY_DELIVERY_PENDING = 0x1000;
constexpr u32 IOAPIC_ENTRY_ACTIVE_LOW = 0x2000;
constexpr u32 IOAPIC_ENTRY_REMOTE_IRR = 0x4000;
constexpr u32 IOAPIC_ENTRY_LEVEL = 0x8000;
constexpr u32 IOAPIC_ENTRY_MASKED = 0x10000;
constexpr unsigned int IOAPIC_DM_FIXED = 0;
constexpr unsigned int IOAPIC_DM_SMI = 2;
constexpr unsigned int IOAPIC_DM_EXTINT = 7;
static inline unsigned int ioapic_entry_vector(struct ioapic_entry e) { return e.lo & 0xff; }
static inline unsigned int ioapic_entry_delivery(struct ioapic_entry e) { return (e.lo >> 8) & 7; }
static inline unsigned int ioapic_entry_dest(struct ioapic_entry e) { return e.hi >> 24; }

struct ioapic_entry ioapic_read_entry(unsigned int idx, unsigned int pin);
void ioapic_write_entry(unsigned int idx, unsigned int pin, struct ioapic_entry e);
// The clear form: low word 0x10000 (masked, all else 0), then high word 0.
void ioapic_mask_entry(unsigned int idx, unsigned int pin);
void ioapic_pin_eoi(unsigned int idx, unsigned int pin, unsigned int vector);
// Masks a pin and drops a remote IRR left set; SMI entries are left alone.
void ioapic_pin_clear(unsigned int idx, unsigned int pin);
// Every pin of every I/O APIC cleared (shutdown).
void ioapic_clear_all(void);

// What a source record implies (flags 0: the bus default).
bool source_trigger_level(const struct mpc_intsrc *m);
bool source_polarity_low(const struct mpc_intsrc *m);

// "pirq=": PCI interrupts 16-23 redirected; pirq_redirect returns the interrupt to use.
constexpr unsigned int MAX_PIRQS = 8;
extern int pirq_overrides[MAX_PIRQS];
int pirq_redirect(unsigned int irq);
int pirq_option_parse(const char *str);

// The boot check that IRQ 0 ticks, and the wirings it tries in order: the I/O APIC pin of ISA
// IRQ 0 (pin1), the 8259 behind an I/O APIC pin (pin2), the local APIC's LINT0 as a virtual
// wire, then LINT0 in ExtINT mode. Each try routes, asks tick_works and undoes a failed route.
struct timer_check_ops {
	bool (*tick_works)(void);
	void (*pin1_route)(void);
	void (*pin1_clear)(void);
	void (*pic_route)(void);
	void (*pic_unroute)(void);
	void (*virtual_wire_route)(void);
	void (*virtual_wire_unroute)(void);
	void (*extint_route)(void);
};
struct timer_check_pins {
	int apic1, pin1;  // from the firmware's source of ISA IRQ 0 (-1: none)
	int apic2, pin2;  // the pin found carrying the 8259 (-1: none)
	bool no_pin1;     // set by the check when pin2 stood in for a missing pin1
};
enum timer_route {
	TIMER_VIA_IOAPIC,
	TIMER_VIA_8259,
	TIMER_VIA_VIRTUAL_WIRE,
	TIMER_VIA_EXTINT,
};
// "no_timer_check": every tick test succeeds. "disable_timer_pin_1": pin1 cleared after use.
extern bool no_timer_check;
extern bool disable_timer_pin_1;
// Set when the firmware handed over with x2APIC on (only changes the failure text).
extern bool x2apic_preenabled;
// The route that ticked; panics when none does.
enum timer_route timer_check_run(const struct timer_check_ops *ops, struct timer_check_pins *pins);

// One I/O APIC interrupt domain per I/O APIC, children of the vector domain, then the pins of
// every firmware source mapped and IRQ 0 proved (interrupt-mode set-up, symmetric I/O).
void ioapic_setup(void);
// Finds the 8259's ExtINT pin, compares it with the firmware's, then clears every pin.
void ioapic_early_enable(void);
// Legacy lines routed through an I/O APIC (bit n: ISA IRQ n).
extern u32 legacy_ioapic_irqs;
