// The local APIC as the rest of the kernel reaches it: the installed driver record `apic`, whose
// operations acknowledge interrupts, access registers and send inter-processor interrupts, and
// the register offsets those operations use.
#pragma once

#include <asm/apicdef.h>
#include <zantor/compiler.h>
#include <zantor/cpumask.h>
#include <zantor/types.h>

// Driver flags.
constexpr u32 APIC_DRV_KEEP_ESR_DISABLED = 1u << 0;
constexpr u32 APIC_DRV_LOGICAL_DESTINATION = 1u << 1;
constexpr u32 APIC_DRV_CAN_NMI_OFFLINE_CPU = 1u << 3;

struct apic_driver {
	void (*eoi)(void);
	void (*eoi_direct)(void);
	void (*reg_write)(u32 reg, u32 value);
	u32 (*reg_read)(u32 reg);
	void (*icr_wait_idle)(void);
	u32 (*icr_wait_idle_safe)(void);
	void (*send_IPI_one)(unsigned int cpu, unsigned int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, unsigned int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, unsigned int vector);
	void (*send_IPI_others)(unsigned int vector);
	void (*send_IPI_everyone)(unsigned int vector);
	void (*send_IPI_self)(unsigned int vector);
	u32 flags;
	u32 (*dest_apicid_of_cpu)(unsigned int cpu);
	u64 (*icr_read64)(void);
	void (*icr_write_pair)(u32 low, u32 dest);
	u32 apic_id_limit;
	int (*probe)(void);
	void (*setup_hook)(void);
	void (*teardown_hook)(void);
	int (*madt_oem_match)(const char *oem_id, const char *oem_table_id);
	void (*init_logical_dest)(void);
	u32 (*cpu_present_to_apicid)(unsigned int cpu);
	u32 (*decode_apic_id)(u32 raw);
	int (*wakeup_cpu)(u32 apicid, unsigned long start_ip, unsigned int cpu);
	int (*wakeup_cpu_64)(u32 apicid, unsigned long start_ip, unsigned int cpu);
	void (*vector_update_hook)(unsigned int cpu, unsigned int vector, bool set);
	const char *name;
};
static_assert(__builtin_offsetof(struct apic_driver, flags) == 12 * 4);
static_assert(__builtin_offsetof(struct apic_driver, name) == 27 * 4);

// The installed driver; never null.
extern const struct apic_driver *apic;
extern const struct apic_driver apic_noop_driver;
extern const struct apic_driver apic_default_driver;

static inline void apic_eoi(void) { apic->eoi(); }
static inline u32 apic_read(u32 reg) { return apic->reg_read(reg); }
static inline void apic_write(u32 reg, u32 value) { apic->reg_write(reg, value); }

// The virtual address of the register page once it is mapped (0 before).
extern unsigned long apic_mmio_base;

// The boot CPU's local APIC in virtual-wire mode, so that the legacy PIC's interrupts reach the
// CPU through LINT0 (nothing while the register page is not mapped).
void lapic_init_virtual_wire(void);
// Reserves the system vectors in the vector allocator and hands the legacy vectors to CPU 0.
void lapic_reserve_system_vectors(void);

// The local APIC's physical address as the firmware tables give it (0 until registered).
extern u32 mp_lapic_addr;
// The firmware asked for PIC mode through the IMCR.
extern bool mp_pic_mode;
void lapic_register_address(u32 address);
// Maps the registered address into the fixed map (architecture set-up).
void lapic_map_registers(void);
// "apic=verbose": 1 prints the firmware tables' entries.
extern int apic_verbosity;
// The boot CPU's APIC ID and APIC version, read when the address is registered.
extern u32 boot_cpu_physical_apicid;
extern u32 boot_cpu_lapic_version;
