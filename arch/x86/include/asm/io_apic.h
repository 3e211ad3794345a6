// The I/O APICs as the rest of the kernel sees them: the number of global system interrupts
// they serve and whether the firmware described one through ACPI.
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

[[nodiscard]] int ioapic_register(int id, u32 address, u32 gsi_base, const struct ioapic_domain_cfg *cfg);
// Appends a source record; an exact duplicate is ignored, one past the table's size dropped.
void irq_source_add(const struct mpc_intsrc *m);

// "noapic", or no usable configuration: the legacy lines stay on the PIC.
extern bool ioapic_support_off;

// Guards every register sequence (index, then data window); taken with interrupts off.
extern raw_spinlock_t ioapic_register_lock;

// A redirection entry: the low word at register 0x10 + 2 x pin, the high word after it.
constexpr unsigned int IOAPIC_REG_TABLE = 0x10;
struct ioapic_entry {
	u32 lo;
	u32 hi;
};
static_assert(sizeof(struct ioapic_entry) == 8);
constexpr u32 IOAPIC_ENTRY_DEST_LOGICAL = 0x800;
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
