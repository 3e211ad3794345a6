// The setup's early serial console: chosen by "earlyprintk", else by a "console" that names a
// UART by its I/O port, and programmed 8N1 without interrupts or FIFO.
#include "boot.h"
#include "serial_options.h"

constexpr u16 UART_TX = 0;    // transmit holding; divisor low byte with DLAB
constexpr u16 UART_IER = 1;   // interrupt enable; divisor high byte with DLAB
constexpr u16 UART_FCR = 2;
constexpr u16 UART_LCR = 3;
constexpr u16 UART_MCR = 4;
constexpr u8 UART_LCR_8N1 = 0x03;
constexpr u8 UART_LCR_DLAB = 0x80;
constexpr u8 UART_MCR_DTR_RTS = 0x03;

static void early_serial_init(u16 port, u32 baud)
{
	u16 divisor = serial_divisor_of_baud(baud);

	outb(UART_LCR_8N1, port + UART_LCR);
	outb(0, port + UART_IER);
	outb(0, port + UART_FCR);
	outb(UART_MCR_DTR_RTS, port + UART_MCR);

	u8 lcr = inb(port + UART_LCR);
	outb(lcr | UART_LCR_DLAB, port + UART_LCR);
	outb(divisor & 0xff, port + UART_TX);
	outb(divisor >> 8, port + UART_IER);
	outb(lcr & ~UART_LCR_DLAB, port + UART_LCR);

	early_serial_base = port;
}

// The rate the firmware or loader left programmed in the UART.
static u32 probe_baud(u16 port)
{
	u8 lcr = inb(port + UART_LCR);

	outb(lcr | UART_LCR_DLAB, port + UART_LCR);
	u16 divisor = inb(port + UART_TX) | (inb(port + UART_IER) << 8);
	outb(lcr, port + UART_LCR);
	return serial_baud_of_divisor(divisor);
}

void console_init()
{
	char arg[64];
	u32 baud;

	if (cmdline_find_option("earlyprintk", arg, 32) > 0) {
		u16 port = serial_parse_earlyprintk(arg, &baud);
		if (port)
			early_serial_init(port, baud);
	}
	if (early_serial_base)
		return;

	if (cmdline_find_option("console", arg, sizeof(arg)) > 0) {
		bool probe;
		u16 port = serial_parse_console(arg, &baud, &probe);
		if (port)
			early_serial_init(port, probe ? probe_baud(port) : baud);
	}
}
