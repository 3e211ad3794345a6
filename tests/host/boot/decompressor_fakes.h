// Host fakes behind the decompressor's hardware accessors, and helpers of its tests: low physical
// memory, a UART and CRT model on the port operations, a scripted CPUID, a test-set payload and a
// halt that returns to the test.
#pragma once

#include <gtest/gtest.h>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decompressor_host_names.h"
#include "boot.h"
#include "acpi.h"
#include "bootlib.h"
#include "cmdline.h"
#include "console.h"
#include "cpuflags.h"
#include "extract.h"
#include "heap.h"
#pragma GCC visibility pop
#undef memcpy
#undef memmove
#undef memset
#undef memcmp
#undef strlen
#undef strnlen
#undef strcmp
#undef strncmp
#undef strstr
#undef strchr

// Physical addresses below this are backed by the fake; above it they are host addresses.
constexpr u32 FAKE_PHYS_SIZE = 0x110000;
u8 *fake_phys(u32 addr);

struct fake_uart {
	u8 lcr = 0, dll = 0, dlm = 0, ier = 0, fcr = 0, mcr = 0;
	u8 lsr = 0x20;        // transmitter empty unless a test says otherwise
	u32 lsr_reads = 0;
	std::string tx;
	u32 divisor() const { return dll | (u32)dlm << 8; }
};
struct __attribute__((visibility("hidden"))) fake_machine {
	std::map<u16, fake_uart> uarts;   // by base port (port & ~7)
	std::map<u8, u8> crt;             // CRT controller registers by index
	u8 crt_index = 0;
	std::map<u32, cpuid_regs> cpuid;  // by leaf
	bool cpuid_present = true;
	u16 fpu_status = 0, fpu_control = 0x037F;
	kernel_payload payload = {};
	jmp_buf *halt_jump = nullptr;
	int halts = 0;
};
extern fake_machine fake;

// Clears the fake machine and every piece of decompressor state, and points boot_params_ptr at
// a zeroed block.
void fake_reset(boot_params *bp);
// Puts a zero-terminated command line into fake low memory and points the header at it.
void fake_set_cmdline(boot_params *bp, const char *line, u32 addr = 0x20000);
// Serial output of the UART at base, as written to its transmit register.
std::string serial_output(u16 base = 0x3F8);
// Runs fn; true when it ended in boot_halt.
bool boot_halts(const std::function<void()> &fn);
// What boot_error prints for message, as the serial port receives it.
std::string error_text(const std::string &message);
