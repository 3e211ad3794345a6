// The decompressor's console: serial output, the text screen and the early serial set-up.
#include "decompressor_fakes.h"

namespace {

class Console : public ::testing::Test {
protected:
	boot_params bp;
	void SetUp() override { fake_reset(&bp); }
};

TEST_F(Console, SerialSetupFromTheCommandLine)
{
	struct row {
		const char *cmdline;
		u16 port;        // 0: no serial console
		u32 divisor;
	} rows[] = {
		{ "earlyprintk=serial,0x2e8,57600", 0x2E8, 2 },
		{ "earlyprintk=ttyS1", 0x2F8, 12 },
		{ "earlyprintk=serial,ttyS1,115200", 0x2F8, 1 },
		{ "earlyprintk=serial,ttyS0,115200 debug", 0x3F8, 1 },
		{ "earlyprintk=serial", 0x3F8, 12 },
		{ "earlyprintk=serial,0x0,38400", 0x3F8, 3 },
		{ "earlyprintk=,ttyS1,19200", 0x2F8, 6 },
		{ "earlyprintk=ttyS", 0x3F8, 12 },
		{ "earlyprintk=vga", 0, 0 },
		{ "earlyprintk=0x2f8", 0, 0 },
		{ "console=uart,io,0x3f8,115200", 0x3F8, 1 },
		{ "console=uart8250,io,0x2f8,0", 0x2F8, 12 },
		{ "console=ttyS0,115200", 0, 0 },
		{ "earlyprintk=ttyS1 console=uart,io,0x3f8,115200", 0x2F8, 12 },
		{ "quiet", 0, 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		fake_reset(&bp);
		fake_set_cmdline(&bp, r.cmdline);
		console_setup();
		EXPECT_EQ(serial_port_base, r.port);
		if (!r.port)
			continue;
		const fake_uart &u = fake.uarts[r.port];
		EXPECT_EQ(u.divisor(), r.divisor);
		EXPECT_EQ(u.lcr, 0x03);   // 8N1, divisor latch closed again
		EXPECT_EQ(u.mcr, 0x03);
		EXPECT_EQ(u.ier, 0);
		EXPECT_EQ(u.fcr, 0);
	}
}

TEST_F(Console, ConsoleUartWithoutRateKeepsTheProgrammedOne)
{
	struct row {
		u16 latch;
		u32 divisor;
	} rows[] = {
		{ 1, 1 },
		{ 12, 12 },
		{ 0, 12 },   // unprogrammed latch: no division by zero, default rate
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.latch);
		fake_reset(&bp);
		fake.uarts[0x3F8].dll = (u8)r.latch;
		fake.uarts[0x3F8].dlm = (u8)(r.latch >> 8);
		fake_set_cmdline(&bp, "console=uart,io,0x3f8");
		console_setup();
		EXPECT_EQ(serial_port_base, 0x3F8u);
		EXPECT_EQ(fake.uarts[0x3F8].divisor(), r.divisor);
	}
}

TEST_F(Console, SerialOutputTranslatesLineFeeds)
{
	serial_port_base = 0x2F8;
	boot_puts("a\nb\n");
	boot_put_number(0xC0FFEE, 16, 8);
	boot_put_number(0, 10, 1);
	boot_put_number(1234, 10, 1);
	EXPECT_EQ(serial_output(0x2F8), "a\r\nb\r\n00c0ffee01234");
}

TEST_F(Console, BusyTransmitterStillGetsEachCharacter)
{
	serial_port_base = 0x3F8;
	fake.uarts[0x3F8].lsr = 0;
	boot_puts("ok");
	EXPECT_EQ(serial_output(), "ok");
	EXPECT_EQ(fake.uarts[0x3F8].lsr_reads, 2u * 0xFFFF);
}

TEST_F(Console, WarningAndErrorFraming)
{
	serial_port_base = 0x3F8;
	boot_warn("careful");
	EXPECT_EQ(serial_output(), "\r\n\r\ncareful\r\n\r\n");
	fake.uarts.clear();
	EXPECT_TRUE(boot_halts([] { boot_error("stop"); }));
	EXPECT_EQ(serial_output(), error_text("stop"));
}

class Screen : public Console {
protected:
	static constexpr u32 COLS = 80, LINES = 25;
	u8 *cell(u32 x, u32 y) { return fake_phys(0xB8000) + (x + COLS * y) * 2; }
	void SetUp() override
	{
		Console::SetUp();
		bp.screen_info.video_mode = 3;
		bp.screen_info.video_cols = COLS;
		bp.screen_info.video_lines = LINES;
		console_init_screen(&bp);
		for (u32 y = 0; y < LINES; y++)
			for (u32 x = 0; x < COLS; x++) {
				cell(x, y)[0] = (u8)('A' + y);
				cell(x, y)[1] = (u8)(0x10 + y);
			}
	}
	u32 hw_cursor() { return fake.crt[14] << 8 | fake.crt[15]; }
};

TEST_F(Screen, WritesCharactersAndMovesTheCursor)
{
	bp.screen_info.cursor_col = 3;
	bp.screen_info.cursor_row = 2;
	boot_puts("hi\nx");
	EXPECT_EQ(cell(3, 2)[0], 'h');
	EXPECT_EQ(cell(4, 2)[0], 'i');
	EXPECT_EQ(cell(4, 2)[1], 0x12);   // attributes stay
	EXPECT_EQ(cell(0, 3)[0], 'x');
	EXPECT_EQ(bp.screen_info.cursor_col, 1);
	EXPECT_EQ(bp.screen_info.cursor_row, 3);
	EXPECT_EQ(hw_cursor(), 1 + COLS * 3);
}

TEST_F(Screen, LineFeedOnTheLastRowScrolls)
{
	bp.screen_info.cursor_col = 5;
	bp.screen_info.cursor_row = LINES - 1;
	boot_puts("\n");
	EXPECT_EQ(bp.screen_info.cursor_row, LINES - 1);
	EXPECT_EQ(bp.screen_info.cursor_col, 0);
	for (u32 y = 0; y < LINES - 1; y++) {
		EXPECT_EQ(cell(0, y)[0], 'A' + y + 1);
		EXPECT_EQ(cell(COLS - 1, y)[1], 0x10 + y + 1);
	}
	EXPECT_EQ(cell(0, LINES - 1)[0], ' ');
	EXPECT_EQ(cell(COLS - 1, LINES - 1)[0], ' ');
	EXPECT_EQ(cell(0, LINES - 1)[1], 0x10 + LINES - 1);
	EXPECT_EQ(hw_cursor(), COLS * (LINES - 1));
}

TEST_F(Screen, LastColumnWrapsAndScrolls)
{
	bp.screen_info.cursor_col = COLS - 1;
	bp.screen_info.cursor_row = LINES - 1;
	boot_puts("z");
	EXPECT_EQ(cell(COLS - 1, LINES - 2)[0], 'z');   // written, then scrolled up
	EXPECT_EQ(bp.screen_info.cursor_col, 0);
	EXPECT_EQ(bp.screen_info.cursor_row, LINES - 1);
}

TEST_F(Screen, MonochromeModeUsesItsOwnMemoryAndPort)
{
	bp.screen_info.video_mode = 7;
	console_init_screen(&bp);
	boot_puts("m");
	EXPECT_EQ(fake_phys(0xB0000)[0], 'm');
	EXPECT_EQ(text_screen.index_port, 0x3B4);
}

TEST_F(Screen, NoLinesOrColumnsNoScreenOutput)
{
	boot_text_lines = 0;
	boot_puts("q");
	EXPECT_EQ(cell(0, 0)[0], 'A');
	EXPECT_TRUE(fake.crt.empty());
}

} // namespace
