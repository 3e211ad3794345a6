// The "noop" APIC driver: installed while there is no usable local APIC; every operation does
// nothing and reads return 0.
#include <asm/apic.h>

static void noop_void(void) {}
static void noop_reg_write(u32, u32) {}
static u32 noop_reg_read(u32) { return 0; }
static u32 noop_wait_idle_safe(void) { return 0; }
static void noop_send_one(unsigned int, unsigned int) {}
static void noop_send_mask(const struct cpumask *, unsigned int) {}
static void noop_send_vector(unsigned int) {}
static u32 noop_dest(unsigned int cpu) { return 1u << cpu; }
static u64 noop_icr_read(void) { return 0; }
static void noop_icr_write(u32, u32) {}
static int noop_probe(void) { return 0; }
static u32 noop_apicid(unsigned int) { return 0xff; }
static u32 noop_decode(u32) { return 0; }
static int noop_wakeup(u32, unsigned long, unsigned int) { return -1; }

const struct apic_driver apic_noop_driver = {
	.eoi = noop_void,
	.eoi_direct = noop_void,
	.reg_write = noop_reg_write,
	.reg_read = noop_reg_read,
	.icr_wait_idle = noop_void,
	.icr_wait_idle_safe = noop_wait_idle_safe,
	.send_IPI_one = noop_send_one,
	.send_IPI_mask = noop_send_mask,
	.send_IPI_mask_allbutself = noop_send_mask,
	.send_IPI_others = noop_send_vector,
	.send_IPI_everyone = noop_send_vector,
	.send_IPI_self = noop_send_vector,
	.flags = APIC_DRV_LOGICAL_DESTINATION,
	.dest_apicid_of_cpu = noop_dest,
	.icr_read64 = noop_icr_read,
	.icr_write_pair = noop_icr_write,
	.apic_id_limit = 0xfe,
	.probe = noop_probe,
	.setup_hook = nullptr,
	.teardown_hook = nullptr,
	.madt_oem_match = nullptr,
	.init_logical_dest = noop_void,
	.cpu_present_to_apicid = noop_apicid,
	.decode_apic_id = noop_decode,
	.wakeup_cpu = noop_wakeup,
	.wakeup_cpu_64 = noop_wakeup,
	.vector_update_hook = nullptr,
	.name = "noop",
};

// Until the local APIC's registers are mapped and a driver probed.
const struct apic_driver *apic = &apic_noop_driver;
unsigned long apic_mmio_base;
