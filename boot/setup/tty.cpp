// The setup's console: the BIOS teletype service, and the early serial port when one is set.
#include "boot.h"

u16 early_serial_base;   // 0: no serial output

static void serial_putchar(int ch)
{
	// At most 0xFFFF status reads, then the character goes out regardless.
	for (unsigned int timeout = 0xffff; !(inb(early_serial_base + 5) & 0x20) && --timeout;)
		cpu_relax();
	outb(static_cast<u8>(ch), early_serial_base);
}

static void bios_putchar(int ch)
{
	struct biosregs regs;

	initregs(&regs);
	regs.bx = 0x0007;   // page 0, attribute 7
	regs.cx = 0x0001;
	regs.ah = 0x0e;
	regs.al = static_cast<u8>(ch);
	intcall(0x10, &regs, nullptr);
}

void putchar(int ch)
{
	if (ch == '\n')
		putchar('\r');

	bios_putchar(ch);
	if (early_serial_base)
		serial_putchar(ch);
}

void puts(const char *s)
{
	while (*s)
		putchar(*s++);
}
