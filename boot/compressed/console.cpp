// Console output of the boot image: the early serial port and the text screen.
#include "console.h"

struct text_screen text_screen;

// A UART that never reports an empty transmitter still gets each character after this many polls.
constexpr u32 SERIAL_POLL_LIMIT = 0xFFFF;

static void serial_putc(u16 base, char c)
{
	for (u32 tries = SERIAL_POLL_LIMIT; tries; tries--) {
		if (port_ops.read_byte(base + UART_LSR) & UART_LSR_THRE)
			break;
		boot_cpu_relax();
	}
	port_ops.write_byte((u8)c, base + UART_TX);
}

static void serial_puts(u16 base, const char *s)
{
	for (; *s; s++) {
		if (*s == '\n')
			serial_putc(base, '\r');
		serial_putc(base, *s);
	}
}

// Moves rows 1..lines-1 up one row, characters and attributes, then blanks the last row's
// characters (its attributes stay).
static void screen_scroll(u32 cols, u32 lines)
{
	u8 *mem = text_screen.memory;
	u32 row_bytes = cols * 2;
	for (u32 i = 0; i < (lines - 1) * row_bytes; i++)
		mem[i] = mem[i + row_bytes];
	for (u32 i = (lines - 1) * row_bytes; i < lines * row_bytes; i += 2)
		mem[i] = ' ';
}

static void screen_puts(struct screen_info *si, const char *s)
{
	u32 cols = boot_text_cols, lines = boot_text_lines;
	u32 x = si->cursor_col, y = si->cursor_row;

	for (; *s; s++) {
		bool newline = *s == '\n';
		if (!newline) {
			text_screen.memory[(x + cols * y) * 2] = (u8)*s;
			newline = ++x >= cols;
		}
		if (newline) {
			x = 0;
			if (++y >= lines) {
				screen_scroll(cols, lines);
				y--;
			}
		}
	}

	si->cursor_col = (u8)x;
	si->cursor_row = (u8)y;
	// Hardware cursor: CRT controller registers 14 (high byte) and 15 (low byte) of the offset.
	u32 pos = x + cols * y;
	u16 port = text_screen.index_port;
	port_ops.write_byte(14, port);
	port_ops.write_byte((u8)(pos >> 8), port + 1);
	port_ops.write_byte(15, port);
	port_ops.write_byte((u8)pos, port + 1);
}

void boot_puts(const char *text)
{
	if (serial_port_base)
		serial_puts((u16)serial_port_base, text);
	if (boot_text_lines && boot_text_cols)
		screen_puts(&boot_params_ptr->screen_info, text);
}

void boot_put_number(u32 value, unsigned base, unsigned min_digits)
{
	char buf[33];
	unsigned i = sizeof(buf) - 1;

	if (base < 2 || base > 16)
		base = 16;
	if (min_digits > sizeof(buf) - 1)
		min_digits = sizeof(buf) - 1;
	buf[i] = '\0';
	do {
		buf[--i] = "0123456789abcdef"[value % base];
		value /= base;
	} while (value || sizeof(buf) - 1 - i < min_digits);
	boot_puts(buf + i);
}

void boot_warn(const char *message)
{
	boot_puts("\n\n");
	boot_puts(message);
	boot_puts("\n\n");
}

void boot_error(const char *message)
{
	boot_warn(message);
	boot_puts(" -- System halted");
	boot_halt();
}
