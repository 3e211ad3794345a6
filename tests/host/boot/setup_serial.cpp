// The setup's early serial options: which port and rate "earlyprintk" and "console" choose.
#include <gtest/gtest.h>

#include "serial_options.h"

namespace {

TEST(SetupSerial, Earlyprintk)
{
	const struct {
		const char *value;
		u16 port;
		u32 baud;
	} rows[] = {
		{ "serial,ttyS0,115200", 0x3f8, 115200 },
		{ "serial,0x2e8,57600", 0x2e8, 57600 },
		{ "ttyS1", 0x2f8, 9600 },
		{ "serial,ttyS1,38400", 0x2f8, 38400 },
		{ "serial", 0x3f8, 9600 },
		// A zero port keeps the default and is left unparsed, so the rate reads as 0.
		{ "serial,0x0,57600", 0x3f8, 9600 },
		{ "serial,0x12345,57600", 0x3f8, 57600 }, // beyond the I/O space: the default port
		{ "ttyS0,0", 0x3f8, 9600 },               // a zero rate is the default rate
		{ ",ttyS1,19200", 0x2f8, 19200 },
		{ "ttyS", 0x3f8, 9600 },                  // the terminator is not consumed
		{ "vga", 0, 9600 },
		{ "serialx", 0x3f8, 9600 },
		{ "", 0, 9600 },
	};
	for (const auto &r : rows) {
		u32 baud = 0;
		EXPECT_EQ(serial_parse_earlyprintk(r.value, &baud), r.port) << r.value;
		EXPECT_EQ(baud, r.baud) << r.value;
	}
}

TEST(SetupSerial, Console)
{
	const struct {
		const char *value;
		u16 port;
		u32 baud;
		bool probe;
	} rows[] = {
		{ "uart,io,0x3f8,115200", 0x3f8, 115200, false },
		{ "uart8250,io,0x2f8,0", 0x2f8, 9600, false },
		{ "uart8250,io,760", 760, 9600, true },   // rate read back from the UART
		{ "uart,io,0x3f8", 0x3f8, 9600, true },
		{ "ttyS0,115200", 0, 9600, false },       // a terminal device is no UART address
		{ "uart,mmio,0xfe000000", 0, 9600, false },
		{ "uart,io,0x10000,9600", 0, 9600, false },
	};
	for (const auto &r : rows) {
		u32 baud = 0;
		bool probe = !r.probe;
		EXPECT_EQ(serial_parse_console(r.value, &baud, &probe), r.port) << r.value;
		if (!r.port)
			continue;
		EXPECT_EQ(probe, r.probe) << r.value;
		if (!r.probe) {
			EXPECT_EQ(baud, r.baud) << r.value;
		}
	}
}

TEST(SetupSerial, DivisorAndRate)
{
	EXPECT_EQ(serial_divisor_of_baud(57600), 2);
	EXPECT_EQ(serial_divisor_of_baud(9600), 12);
	EXPECT_EQ(serial_divisor_of_baud(115200), 1);
	EXPECT_EQ(serial_divisor_of_baud(230400), 1);   // never the undefined divisor 0
	EXPECT_EQ(serial_baud_of_divisor(1), 115200u);
	EXPECT_EQ(serial_baud_of_divisor(12), 9600u);
	EXPECT_EQ(serial_baud_of_divisor(0), 9600u);    // an unprogrammed latch divides nothing
}

}  // namespace
