// The boot image's console (serial port and text screen) and its message-and-stop routines.
#pragma once

#include "boot.h"

// Text screen: memory and display-controller index port (0xB0000/0x3B4 for monochrome mode 7,
// else 0xB8000/0x3D4); lines and columns live in boot_text_lines/boot_text_cols.
struct text_screen {
	u8 *memory;
	u16 index_port;
};
extern struct text_screen text_screen;

constexpr u32 UART_CLOCK_BAUD = 115200;
constexpr u32 UART_DEFAULT_BAUD = 9600;
constexpr u16 UART_DEFAULT_PORT = 0x3F8;
constexpr u16 UART_SECOND_PORT = 0x2F8;
// UART registers, offsets from the port base.
constexpr u16 UART_TX = 0, UART_DLL = 0, UART_IER = 1, UART_DLM = 1, UART_FCR = 2;
constexpr u16 UART_LCR = 3, UART_MCR = 4, UART_LSR = 5;
constexpr u8 UART_LCR_DLAB = 0x80, UART_LCR_8N1 = 0x03, UART_MCR_DTR_RTS = 0x03;
constexpr u8 UART_LSR_THRE = 0x20;

// Picks the text screen for the video mode in screen_info and direct port I/O.
void console_init_screen(struct boot_params *bp);
// Configures the early serial port from "earlyprintk" or, failing that, "console".
void console_setup();
void serial_port_init(u16 port, u32 baud);

void boot_puts(const char *text);
// Lowercase digits, at least min_digits of them (zero-padded).
void boot_put_number(u32 value, unsigned base, unsigned min_digits);
void boot_warn(const char *message);
[[noreturn]] void boot_error(const char *message);
