// How the "earlyprintk" and "console" option values choose the early serial port and its rate.
// Pure text rules, shared by the setup code and its host tests.
#pragma once

#include <zantor/types.h>

constexpr u16 EARLY_SERIAL_DEFAULT_PORT = 0x3f8;
constexpr u32 EARLY_SERIAL_DEFAULT_BAUD = 9600;
constexpr u32 UART_BASE_CLOCK = 115200;   // divisor 1

static inline bool serial_opt_prefix(const char *s, const char *prefix)
{
	while (*prefix)
		if (*s++ != *prefix++)
			return false;
	return true;
}

static inline unsigned int serial_opt_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 10;
	return 36;
}

// Unsigned parse. Base 0: "0x" followed by a hexadecimal digit selects 16, a leading "0" 8,
// anything else 10; base 16 also skips such a "0x". Stops at the first non-digit.
static inline u64 serial_opt_number(const char *s, const char **end, unsigned int base)
{
	u64 v = 0;

	if (s[0] == '0' && (s[1] | 0x20) == 'x' && serial_opt_digit(s[2]) < 16 &&
	    (base == 0 || base == 16)) {
		base = 16;
		s += 2;
	} else if (base == 0) {
		base = s[0] == '0' ? 8 : 10;
	}
	for (unsigned int d; (d = serial_opt_digit(*s)) < base; s++)
		v = v * base + d;
	*end = s;
	return v;
}

// A rate, or the default one when the text holds no number or zero.
static inline u32 serial_opt_baud(const char *s)
{
	const char *end;
	u64 baud = serial_opt_number(s, &end, 0);

	return (end == s || !baud || baud > 0xffffffffu) ? EARLY_SERIAL_DEFAULT_BAUD : static_cast<u32>(baud);
}

// "earlyprintk" value: "serial[,0x<port>|,ttyS<n>][,<baud>]" or "ttyS<n>[,<baud>]".
// Returns the I/O port, 0 when the value names no serial port, and the rate in *baud.
static inline u16 serial_parse_earlyprintk(const char *arg, u32 *baud)
{
	u16 port = 0;
	const char *p = arg;

	if (serial_opt_prefix(p, "serial")) {
		port = EARLY_SERIAL_DEFAULT_PORT;
		p += 6;
	}
	if (*p == ',')
		p++;

	if (p == arg + 7 && serial_opt_prefix(p, "0x")) {
		const char *end;
		u64 v = serial_opt_number(p, &end, 16);
		// A zero or missing number is not consumed; one beyond the I/O space is, but keeps
		// the default port rather than a truncated one.
		if (v && end != p) {
			if (v <= 0xffff)
				port = static_cast<u16>(v);
			p = end;
		}
	} else if (serial_opt_prefix(p, "ttyS")) {
		p += 4;
		port = *p == '1' ? 0x2f8 : EARLY_SERIAL_DEFAULT_PORT;
		if (*p)   // never step over the terminator
			p++;
	}

	if (*p == ',')
		p++;
	*baud = serial_opt_baud(p);
	return port;
}

// "console" value: "uart8250,io,<port>[,<baud>]" or "uart,io,<port>[,<baud>]". Returns the
// port (0: not a serial console); *probe is set when the rate must be read from the UART.
static inline u16 serial_parse_console(const char *arg, u32 *baud, bool *probe)
{
	const char *p;
	const char *end;

	*probe = false;
	*baud = EARLY_SERIAL_DEFAULT_BAUD;
	if (serial_opt_prefix(arg, "uart8250,io,"))
		p = arg + 12;
	else if (serial_opt_prefix(arg, "uart,io,"))
		p = arg + 8;
	else
		return 0;

	u64 port = serial_opt_number(p, &end, 0);
	if (port > 0xffff)
		return 0;
	if (*end == ',')
		*baud = serial_opt_baud(end + 1);
	else
		*probe = true;
	return static_cast<u16>(port);
}

// The rate behind a divisor latch value; a latch of 0 (never programmed) gives the default rate.
static inline u32 serial_baud_of_divisor(u16 divisor)
{
	return divisor ? UART_BASE_CLOCK / divisor : EARLY_SERIAL_DEFAULT_BAUD;
}

// Divisor latch value for a rate; rates above the base clock cannot be had and get divisor 1.
static inline u16 serial_divisor_of_baud(u32 baud)
{
	u32 d = UART_BASE_CLOCK / baud;

	return static_cast<u16>(d ? d : 1);
}
