// Fake hardware behind the timer drivers: a PIT whose channel 2 counts down with the fake
// TSC, an HPET register block with a settable counter, and physical memory for firmware tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../../../../arch/x86/include/asm/msr.h"
#include <asm/hpet.h>
#include <asm/timer.h>

// PIT: channel 2 counts at 1,193,182 Hz of a TSC of tsc_khz; each TSC read advances by
// fake_tsc_step. spike_at / spike_cycles: the TSC read numbered spike_at jumps ahead once.
struct fake_pit_state {
	u64 tsc_khz = 2000000;
	u64 tsc_step = 100;
	long spike_at = -1;
	u64 spike_cycles = 0;
	std::vector<std::pair<u16, u8>> writes;  // every port write
};
extern fake_pit_state fake_pit;
// Installs the fake ports and the TSC (starting at 1,000,000).
void fake_pit_install();
void fake_pit_remove();
u64 fake_tsc_now();

// HPET: registers by offset; the main counter advances by counter_step on every read of it.
struct fake_hpet_state {
	std::map<u32, u32> regs;
	u32 counter_step = 1000;
	// Non-zero: the counter follows the fake TSC, one tick per that many cycles.
	u32 tsc_per_tick = 0;
	bool mapped = false;
	bool map_fails = false;
};
extern fake_hpet_state fake_hpet;
// A block with period fs, channels channels and the legacy capability as given.
void fake_hpet_install(u32 period_fs, unsigned int channels, bool legacy);
void fake_hpet_remove();

// Physical memory [0, size) for the firmware-table walk; map fails outside it.
struct fake_phys_state {
	std::vector<u8> mem;
	unsigned int maps = 0, unmaps = 0;
};
extern fake_phys_state fake_phys;
void fake_phys_install(size_t size);
void fake_phys_remove();
void fake_phys_put(u32 pa, const std::vector<u8> &bytes);
