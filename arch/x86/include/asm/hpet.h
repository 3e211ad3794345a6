// The HPET timer block: registers, the boot options, start-up and the clock-event operations
// of its channels. Register access goes through an operations record so that host tests can
// put a fake block behind it.
#pragma once

#include <zantor/clockchips.h>
#include <zantor/compiler.h>
#include <zantor/types.h>

constexpr u32 HPET_ID = 0x000;
constexpr u32 HPET_PERIOD = 0x004;
constexpr u32 HPET_CFG = 0x010;
constexpr u32 HPET_STATUS = 0x020;
constexpr u32 HPET_COUNTER = 0x0f0;
constexpr u32 HPET_MMAP_SIZE = 0x400;
constexpr u32 HPET_ID_NUMBER_MASK = 0x1f00;
constexpr u32 HPET_ID_NUMBER_SHIFT = 8;
constexpr u32 HPET_ID_LEGSUP = 0x8000;
constexpr u32 HPET_CFG_ENABLE = 0x001;
constexpr u32 HPET_CFG_LEGACY = 0x002;
constexpr u32 HPET_MIN_PERIOD_FS = 100000;
constexpr u32 HPET_MAX_PERIOD_FS = 100000000;

// Channel n's registers.
static constexpr u32 hpet_tn_cfg(unsigned int n) { return 0x100 + 0x20 * n; }
static constexpr u32 hpet_tn_cmp(unsigned int n) { return 0x108 + 0x20 * n; }
static constexpr u32 hpet_tn_route(unsigned int n) { return 0x110 + 0x20 * n; }
constexpr u32 HPET_TN_LEVEL = 0x0002;
constexpr u32 HPET_TN_ENABLE = 0x0004;
constexpr u32 HPET_TN_PERIODIC = 0x0008;
constexpr u32 HPET_TN_PERIODIC_CAP = 0x0010;
constexpr u32 HPET_TN_64BIT_CAP = 0x0020;
constexpr u32 HPET_TN_SETVAL = 0x0040;
constexpr u32 HPET_TN_32BIT = 0x0100;
constexpr u32 HPET_TN_ROUTE = 0x3e00;
constexpr u32 HPET_TN_ROUTE_SHIFT = 9;
constexpr u32 HPET_TN_FSB = 0x4000;
constexpr u32 HPET_TN_FSB_CAP = 0x8000;

// Mapping and 32-bit register access of the block at a physical address.
struct hpet_io_ops {
	void *(*map)(phys_addr_t pa, u32 size);
	void (*unmap)(void *va, u32 size);
	u32 (*read)(void *base, u32 reg);
	void (*write)(void *base, u32 value, u32 reg);
};
extern const struct hpet_io_ops native_hpet_io_ops;
extern const struct hpet_io_ops *hpet_io;

enum hpet_chan_mode : u32 {
	HPET_MODE_UNUSED = 0,
	HPET_MODE_LEGACY = 1,
	HPET_MODE_CLOCKEVT = 2,
	HPET_MODE_DEVICE = 3,
};

struct hpet_chan_record {
	struct clock_event_device evt;
	unsigned int num;
	int cpu;
	unsigned int irq;
	bool in_use;
	enum hpet_chan_mode mode;
	u32 boot_cfg;
	char name[10];
};

extern unsigned long hpet_fw_address;
extern unsigned long hpet_forced_address;
extern bool hpet_boot_disabled;
extern bool hpet_force_requested;
extern bool hpet_verbose_dump;
extern bool hpet_msi_off;

// 1 when the legacy tick device was registered, else 0.
int hpet_enable(void);
int hpet_late_init(void);
bool is_hpet_enabled(void);
u32 hpet_readl(u32 reg);
void hpet_writel(u32 value, u32 reg);
void hpet_counter_restart(void);
void hpet_config_dump(const char *function, int line);
// Forgets everything hpet_enable set up (host tests start each case afresh).
void hpet_reset_for_test(void);
unsigned int hpet_channel_count(void);
struct hpet_chan_record *hpet_channel(unsigned int n);

int hpet_ce_oneshot(struct clock_event_device *evt);
int hpet_ce_shutdown(struct clock_event_device *evt);
int hpet_ce_next_event(unsigned long delta, struct clock_event_device *evt);
int hpet_clkevt_set_state_periodic(struct clock_event_device *evt);

// The minimal firmware-table walk: the HPET table's block address, 0 when none is found.
unsigned long acpi_hpet_address_find(void);
