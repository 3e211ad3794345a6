// Early consoles: a polled 16550 serial port or the VGA text screen, chosen with
// "earlyprintk=", writing the kernel log before the real console drivers exist.
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <zantor/init.h>
#include <zantor/printk.h>

namespace {

// 16550 registers.
constexpr int UART_TX = 0, UART_IER = 1, UART_FCR = 2, UART_LCR = 3, UART_MCR = 4, UART_LSR = 5;
constexpr u8 UART_LCR_DLAB = 0x80;
constexpr u8 UART_LSR_THRE = 0x20;
constexpr u32 UART_CLOCK_BAUD = 115200;
constexpr u32 DEFAULT_BAUD = 9600;

u32 early_uart_base = 0x3F8;

u8 early_uart_io_read(u32 base, int reg) { return inb((u16)(base + reg)); }
void early_uart_io_write(u32 base, int reg, u8 value) { outb(value, (u16)(base + reg)); }

// Register accessors: port I/O until a memory-mapped port switches them.
u8 (*early_uart_reg_read)(u32 base, int reg);
void (*early_uart_reg_write)(u32 base, int reg, u8 value);

void early_uart_accessors_default(void)
{
	if (!early_uart_reg_read) {
		early_uart_reg_read = early_uart_io_read;
		early_uart_reg_write = early_uart_io_write;
	}
}

void early_uart_putc(char c)
{
	for (unsigned int polls = 0; polls < 0xFFFF; polls++) {
		if (early_uart_reg_read(early_uart_base, UART_LSR) & UART_LSR_THRE)
			break;
		cpu_relax();
	}
	early_uart_reg_write(early_uart_base, UART_TX, (u8)c);
}

void early_uart_write(struct console_driver *, const char *text, unsigned int len)
{
	for (unsigned int i = 0; i < len && text[i]; i++) {
		if (text[i] == '\n')
			early_uart_putc('\r');
		early_uart_putc(text[i]);
	}
}

void early_uart_program(u32 divisor)
{
	early_uart_reg_write(early_uart_base, UART_LCR, 0x03);
	early_uart_reg_write(early_uart_base, UART_IER, 0);
	early_uart_reg_write(early_uart_base, UART_FCR, 0);
	early_uart_reg_write(early_uart_base, UART_MCR, 0x03);
	u8 lcr = early_uart_reg_read(early_uart_base, UART_LCR);
	early_uart_reg_write(early_uart_base, UART_LCR, lcr | UART_LCR_DLAB);
	early_uart_reg_write(early_uart_base, UART_TX, divisor & 0xFF);
	early_uart_reg_write(early_uart_base, UART_IER, (divisor >> 8) & 0xFF);
	early_uart_reg_write(early_uart_base, UART_LCR, lcr & ~UART_LCR_DLAB);
}

bool starts_with(const char *s, const char *prefix)
{
	while (*prefix)
		if (*s++ != *prefix++)
			return false;
	return true;
}

int digit_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return 99;
}

// Unsigned number with the base taken from its prefix when base is 0; *end past the digits.
u32 parse_unsigned(const char *s, const char **end, unsigned int base)
{
	if (base == 0) {
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16) {
			base = 16;
			s += 2;
		} else {
			base = s[0] == '0' ? 8 : 10;
		}
	} else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		s += 2;
	}
	u32 value = 0;
	for (int d; (d = digit_value(*s)) < (int)base; s++)
		value = value * base + d;
	*end = s;
	return value;
}

u32 divisor_for(const char *speed)
{
	const char *end;
	u32 baud = parse_unsigned(speed, &end, 0);
	if (baud == 0)
		baud = DEFAULT_BAUD;
	return UART_CLOCK_BAUD / baud;
}

void early_uart_parse(const char *s)
{
	if (*s == ',')
		s++;
	const char *end;
	if (starts_with(s, "0x")) {
		early_uart_base = parse_unsigned(s, &end, 16);
	} else {
		static const u32 legacy_ports[] = { 0x3F8, 0x2F8 };
		if (starts_with(s, "ttyS"))
			s += 4;
		u32 index = parse_unsigned(s, &end, 10);
		early_uart_base = (end != s && index < 2) ? legacy_ports[index] : 0x3F8;
	}
	s = end;
	while (*s && *s != ',')
		s++;
	if (*s == ',')
		s++;
	early_uart_program(divisor_for(s));
}

// VGA text screen through the linear mapping of 0xB8000.
u32 screen_cols = 80, screen_rows = 25, cursor_row = 25, cursor_col = 0;

u16 *vga_cell(u32 row, u32 col)
{
	return (u16 *)phys_to_virt(0xB8000) + row * screen_cols + col;
}

void early_text_screen_write(struct console_driver *, const char *text, unsigned int len)
{
	for (unsigned int i = 0; i < len && text[i]; i++) {
		char c = text[i];
		if (cursor_row >= screen_rows) {
			for (u32 r = 1; r < screen_rows; r++)
				for (u32 col = 0; col < screen_cols; col++)
					*vga_cell(r - 1, col) = *vga_cell(r, col);
			for (u32 col = 0; col < screen_cols; col++)
				*vga_cell(screen_rows - 1, col) = 0x0720;
			cursor_row = screen_rows - 1;
		}
		switch (c) {
		case '\b':
			if (cursor_col > 0)
				cursor_col--;
			break;
		case '\r':
			cursor_col = 0;
			break;
		case '\n':
			cursor_col = 0;
			cursor_row++;
			break;
		default:
			*vga_cell(cursor_row, cursor_col) = 0x0700 | (u8)c;
			if (++cursor_col >= screen_cols) {
				cursor_col = 0;
				cursor_row++;
			}
			break;
		}
	}
}

// Both records and writers live outside start-up memory: a boot console still registered
// when that memory is freed would otherwise be retired and the log would go dark.
struct console_driver early_serial_console = {
	.name = "earlyser", .index = -1, .write = early_uart_write, .flags = CON_PRINTBUFFER };
struct console_driver early_vga_console = {
	.name = "earlyvga", .index = -1, .write = early_text_screen_write, .flags = CON_PRINTBUFFER };

void early_console_attach(struct console_driver *con, bool keep)
{
	if (early_console) {
		_printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", early_console->name);
		return;
	}
	early_console = con;
	if (keep)
		con->flags &= ~CON_BOOT;
	else
		con->flags |= CON_BOOT;
	register_console(con);
}

bool contains(const char *s, const char *word)
{
	for (; *s; s++)
		if (starts_with(s, word))
			return true;
	return false;
}

int earlyprintk_option(char *text)
{
	if (!text || early_console)
		return 0;
	early_uart_accessors_default();
	bool keep = contains(text, "keep");
	const char *s = text;
	while (*s) {
		if (starts_with(s, "mmio32")) {
			// Memory-mapped ports need the early temporary mapping: not yet available.
			s += 6;
			continue;
		}
		if (starts_with(s, "serial")) {
			s += 6;
			early_uart_parse(s);
			early_console_attach(&early_serial_console, keep);
			if (starts_with(s, ",ttyS"))
				s += 5;
		} else if (starts_with(s, "ttyS")) {
			early_uart_parse(s + 4);
			early_console_attach(&early_serial_console, keep);
		} else if (starts_with(s, "pciserial")) {
			// PCI UARTs need early configuration-space reads: not yet available.
			s += 9;
			continue;
		} else if (starts_with(s, "vga") &&
			   boot_params.screen_info.video_type == VIDEO_TYPE_VGA) {
			screen_cols = boot_params.screen_info.video_cols;
			screen_rows = boot_params.screen_info.video_lines;
			cursor_row = boot_params.screen_info.cursor_row;
			early_console_attach(&early_vga_console, keep);
		}
		s++;
	}
	return 0;
}

} // namespace

early_param("earlyprintk", earlyprintk_option);
