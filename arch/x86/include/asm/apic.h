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

u32 default_cpu_present_to_apicid(unsigned int cpu);

// IPI sends of the default driver (apic/ipi.cpp).
constexpr unsigned int NMI_VECTOR = 2;
void send_IPI_to_dest(u32 dest, unsigned int vector, u32 mode);
void send_IPI_shorthand(u32 shorthand, unsigned int vector);
void default_send_IPI_one(unsigned int cpu, unsigned int vector);
void default_send_IPI_mask_logical(const struct cpumask *mask, unsigned int vector);
void default_send_IPI_mask_allbutself_logical(const struct cpumask *mask, unsigned int vector);
void default_send_IPI_mask_sequence_phys(const struct cpumask *mask, unsigned int vector);
void default_send_IPI_allbutself(unsigned int vector);
void default_send_IPI_all(unsigned int vector);
void default_send_IPI_self(unsigned int vector);

// Cross-CPU requests and the stop of the other CPUs.
void apic_send_IPI_all_others(unsigned int vector);
void native_smp_send_reschedule(unsigned int cpu);
void native_send_call_func_single_ipi(unsigned int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void halt_other_cpus(bool wait);
// Recomputes whether the broadcast shorthands may be used (after CPUs came or went).
void ipi_shorthand_update(void);
extern bool ipi_shorthand_allowed;
extern int ipi_shorthand_off;
// CPUs that went through start-up at least once (the boot CPU from the start).
extern struct cpumask cpus_booted_once_mask;

// Installing a driver; the probe at the late time hook; the early static-call set-up.
void apic_driver_install(const struct apic_driver *driver);
void apic_static_calls_init(void);
void apic_probe_driver(void);
// "apic=": 0 or -EINVAL for an empty value.
[[nodiscard]] int apic_option_parse(const char *arg);
// Quiets the local APIC before a stop or a hand-over: LVTs masked, software-disabled.
void lapic_quiesce(void);
// A CPU stopping for the reboot vector leaves the stop mask.
void halt_this_cpu_for_stop(void);

// How the boot CPU's interrupts are wired after start-up.
enum interrupt_mode {
	INTR_MODE_PIC,
	INTR_MODE_VIRTUAL_WIRE,
	INTR_MODE_VIRTUAL_WIRE_NO_CONFIG,
	INTR_MODE_SYMMETRIC_IO,
	INTR_MODE_SYMMETRIC_IO_NO_ROUTING,
};
extern enum interrupt_mode interrupt_mode;
// Where LINT1's NMI goes ("apic_extnmi=").
enum lint1_nmi_policy { LINT1_NMI_BSP, LINT1_NMI_ALL, LINT1_NMI_NONE };
extern enum lint1_nmi_policy lint1_nmi_policy;
// "nolapic"; "lapic" forces an APIC the firmware turned off.
extern bool lapic_disabled;
extern int lapic_force_on;

// An integrated APIC has a version in bits 4-7; the external 82489DX has none.
bool lapic_integrated(u32 lvr);
// 2 for an 82489DX, else the version register's count.
int lapic_max_lvt_of(u32 lvr);
// LINT1: NMI, unmasked per the "apic_extnmi" policy, level-triggered on an 82489DX.
u32 lapic_lint1_value(unsigned int cpu, bool integrated);
// Reserves extended LVT offset (0..3) for vector: 0, -EINVAL (taken elsewhere or offset out of
// range) or -EBUSY (this CPU's register holds another vector).
[[nodiscard]] int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);

// An MSI message as a device is programmed with.
struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};
void lapic_compose_msi_msg(u32 dest_apicid, unsigned int vector, struct msi_msg *msg, bool remapped);
u32 x86_msi_msg_get_destid(const struct msi_msg *msg, bool extid);
int lapic_max_lvt(void);
void lapic_clear(void);
void lapic_soft_disable(void);
void lapic_disable(void);
void lapic_setup_cpu(void);
void lapic_finish_setup(void);
void select_interrupt_mode(void);
// Start-up: a firmware-enabled x2APIC (IA32_APIC_BASE bit 10) disables the APIC.
void lapic_x2apic_check(void);
constexpr u64 MSR_IA32_APICBASE_X2APIC_ENABLE = 0x400;
// PIC mode through the IMCR, or the boot CPU's APIC as a virtual wire (shutdown and reboot).
void lapic_enter_pic_mode(bool virt_wire_setup);
void lapic_restore_boot_irq_mode(void);
void interrupt_mode_init(void);
// Bodies of the spurious and error vectors.
void lapic_spurious_interrupt(unsigned int vector);
void lapic_error_interrupt(void);
// "apic_extnmi=": 0, or -EINVAL with the "Unknown external NMI delivery mode" line.
[[nodiscard]] int apic_extnmi_parse(const char *arg);
