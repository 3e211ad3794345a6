// "testcon": a legacy console of the test image on COM1, registered from the console init
// calls, so that boots can watch the hand-over from the early console to a real one.
#include <asm/io.h>
#include <zantor/console.h>
#include <zantor/init.h>

constexpr u16 TESTCON_PORT = 0x3f8;
constexpr u16 UART_LSR = 5;
constexpr u8 UART_LSR_THRE = 0x20;

static void testcon_putc(char c)
{
	for (unsigned int polls = 0; polls < 0xffff; polls++) {
		if (inb(TESTCON_PORT + UART_LSR) & UART_LSR_THRE)
			break;
	}
	outb((u8)c, TESTCON_PORT);
}

// The port is already programmed by the boot loader's or the early console's set-up.
static void testcon_write(struct console_driver *con, const char *text, unsigned int len)
{
	(void)con;
	for (unsigned int i = 0; i < len; i++) {
		if (text[i] == '\n')
			testcon_putc('\r');
		testcon_putc(text[i]);
	}
}

static struct console_driver testcon = {
	.name = "testcon", .index = -1, .write = testcon_write, .flags = CON_PRINTBUFFER,
};

static int testcon_init(void)
{
	register_console(&testcon);
	return 0;
}
console_initcall(testcon_init);
