// Early console set-up: the text screen from screen_info and the serial port from the command
// line ("earlyprintk=" or, failing that, "console=uart...").
#include "console.h"
#include "cmdline.h"
#include "bootlib.h"

constexpr u8 VIDEO_MODE_MONO = 7;

void console_init_screen(struct boot_params *bp)
{
	if (bp->screen_info.video_mode == VIDEO_MODE_MONO) {
		text_screen.memory = (u8 *)boot_phys_ptr(0xB0000);
		text_screen.index_port = 0x3B4;
	} else {
		text_screen.memory = (u8 *)boot_phys_ptr(0xB8000);
		text_screen.index_port = 0x3D4;
	}
	boot_text_lines = bp->screen_info.video_lines;
	boot_text_cols = bp->screen_info.video_cols;
	boot_port_ops_direct();
}

void serial_port_init(u16 port, u32 baud)
{
	port_ops.write_byte(UART_LCR_8N1, port + UART_LCR);
	port_ops.write_byte(0, port + UART_IER);
	port_ops.write_byte(0, port + UART_FCR);
	port_ops.write_byte(UART_MCR_DTR_RTS, port + UART_MCR);

	u32 divisor = UART_CLOCK_BAUD / (baud ? baud : UART_DEFAULT_BAUD);
	u8 lcr = port_ops.read_byte(port + UART_LCR);
	port_ops.write_byte(lcr | UART_LCR_DLAB, port + UART_LCR);
	port_ops.write_byte((u8)divisor, port + UART_DLL);
	port_ops.write_byte((u8)(divisor >> 8), port + UART_DLM);
	port_ops.write_byte(lcr & ~UART_LCR_DLAB, port + UART_LCR);
	serial_port_base = port;
}

static bool starts_with(const char *s, const char *prefix)
{
	return !strncmp(s, prefix, strlen(prefix));
}

// "earlyprintk=[serial[,0xPORT|,ttySn]|ttySn][,baud]": returns the port, 0 for none.
static u16 parse_earlyprintk(u32 *baud)
{
	char arg[32];
	if (cmdline_option_value("earlyprintk", arg, sizeof(arg)) <= 0)
		return 0;

	const char *p = arg;
	u16 port = 0;
	bool port_given = false;
	if (starts_with(p, "serial")) {
		port = UART_DEFAULT_PORT;
		p += 6;
		if (*p == ',' && starts_with(p + 1, "0x")) {
			char *e;
			u16 v = (u16)boot_strtoull(p + 1, &e, 16);
			p = e;
			port_given = true;
			if (v)
				port = v;
		}
	}
	if (!port_given) {
		const char *q = *p == ',' ? p + 1 : p;
		if (starts_with(q, "ttyS")) {
			port = q[4] == '1' ? UART_SECOND_PORT : UART_DEFAULT_PORT;
			// The unit digit is consumed with the name, but never a terminator.
			p = q + (q[4] ? 5 : 4);
		}
	}
	if (!port)
		return 0;

	if (*p == ',')
		p++;
	*baud = (u32)boot_strtoull(p, nullptr, 0);
	if (!*baud)
		*baud = UART_DEFAULT_BAUD;
	return port;
}

// The UART's current rate, from its divisor latch. An unprogrammed latch (0) reads as the
// default rate rather than dividing by zero.
static u32 probe_baud(u16 port)
{
	u8 lcr = port_ops.read_byte(port + UART_LCR);
	port_ops.write_byte(lcr | UART_LCR_DLAB, port + UART_LCR);
	u32 divisor = port_ops.read_byte(port + UART_DLL);
	divisor |= (u32)port_ops.read_byte(port + UART_DLM) << 8;
	port_ops.write_byte(lcr, port + UART_LCR);
	return divisor ? UART_CLOCK_BAUD / divisor : UART_DEFAULT_BAUD;
}

// "console=uart8250,io,PORT[,baud]" or "console=uart,io,PORT[,baud]": returns the port, 0 for none.
static u16 parse_console_uart(u32 *baud)
{
	char arg[64];
	if (cmdline_option_value("console", arg, sizeof(arg)) <= 0)
		return 0;

	const char *p;
	if (starts_with(arg, "uart8250,io,"))
		p = arg + 12;
	else if (starts_with(arg, "uart,io,"))
		p = arg + 8;
	else
		return 0;

	char *e;
	u16 port = (u16)boot_strtoull(p, &e, 0);
	if (!port)
		return 0;
	if (*e == ',') {
		*baud = (u32)boot_strtoull(e + 1, nullptr, 0);
		if (!*baud)
			*baud = UART_DEFAULT_BAUD;
	} else {
		*baud = probe_baud(port);
	}
	return port;
}

void console_setup()
{
	u32 baud = UART_DEFAULT_BAUD;
	u16 port = parse_earlyprintk(&baud);
	if (!port)
		port = parse_console_uart(&baud);
	if (port)
		serial_port_init(port, baud);
}
