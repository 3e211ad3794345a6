// Opens the A20 gate: first check whether it is open already, then ask the BIOS, then the
// keyboard controller's output port, then the fast gate at port 0x92.
#include "boot.h"

constexpr int A20_ROUNDS = 255;
constexpr int A20_TEST_SHORT = 32;
constexpr int A20_TEST_LONG = 0x200000;
constexpr u16 KBC_DATA = 0x60;
constexpr u16 KBC_STATUS = 0x64;

// Waits until the keyboard controller accepts input, dropping bytes it has waiting. Returns 0
// when ready, -1 when it never was or looks absent (a floating bus reads 0xFF).
static int kbc_wait_input()
{
	int ff_reads = 32;

	for (u32 polls = 100000; polls; polls--) {
		io_delay();
		u8 status = inb(KBC_STATUS);
		if (status == 0xff) {
			if (!--ff_reads)
				return -1;
		}
		if (status & 1) {
			io_delay();
			(void)inb(KBC_DATA);
		} else if (!(status & 2)) {
			return 0;
		}
	}
	return -1;
}

// With A20 off, linear 0x100200 (FFFF:0210) aliases 0x200 (0000:0200): bump the word at 0x200
// and see whether the other address follows.
static bool a20_test(int loops)
{
	bool open = false;

	set_fs(0x0000);
	set_gs(0xffff);

	u32 saved = rdfs32(0x200);
	u32 ctr = saved;
	while (loops--) {
		wrfs32(++ctr, 0x200);
		io_delay();
		if (rdgs32(0x210) != ctr) {
			open = true;
			break;
		}
	}
	wrfs32(saved, 0x200);
	return open;
}

static void a20_enable_bios()
{
	struct biosregs regs;

	initregs(&regs);
	regs.ax = 0x2401;
	intcall(0x15, &regs, nullptr);
}

static void a20_enable_kbc()
{
	(void)kbc_wait_input();
	outb(0xd1, KBC_STATUS);   // next byte to the data port goes to the output port
	(void)kbc_wait_input();
	outb(0xdf, KBC_DATA);     // A20 on
	(void)kbc_wait_input();
	outb(0xff, KBC_STATUS);   // a null command: some controllers need it to latch the change
}

static void a20_enable_fast()
{
	u8 port_a = inb(0x92);

	port_a |= 0x02;    // A20
	port_a &= ~0x01;   // never the reset bit
	outb(port_a, 0x92);
}

int enable_a20()
{
	for (int round = 0; round < A20_ROUNDS; round++) {
		if (a20_test(A20_TEST_SHORT))
			return 0;

		a20_enable_bios();
		if (a20_test(A20_TEST_SHORT))
			return 0;

		bool kbc_present = kbc_wait_input() == 0;
		if (a20_test(A20_TEST_SHORT))
			return 0;

		if (kbc_present) {
			a20_enable_kbc();
			if (a20_test(A20_TEST_LONG))
				return 0;
		}

		a20_enable_fast();
		if (a20_test(A20_TEST_LONG))
			return 0;
	}
	return -1;
}
