// The register dump in its three modes and the code bytes around the faulting instruction.
#include <gtest/gtest.h>

#include <asm/traps.h>

#include "panic_log.h"
#include "shim/shim.h"

namespace {

struct pt_regs kernel_frame(unsigned long ip)
{
	struct pt_regs r = {};
	r.ax = 1;
	r.bx = 2;
	r.cx = 3;
	r.dx = 4;
	r.si = 5;
	r.di = 6;
	r.bp = 0x40dfff00;
	r.ds = 0x7b;
	r.es = 0x7b;
	r.fs = 0xd8;
	r.ip = ip;
	r.cs = 0x60;
	r.flags = 0x246;
	r.sp = 0xc0001000;
	r.ss = 0x68;
	return r;
}

TEST(TrapsDump, CodeBytesOfAnUnreadableIp)
{
	shim_printk_clear();
	struct pt_regs r = kernel_frame(0x1000);
	code_bytes_show(&r, "");
	EXPECT_EQ(std::vector<std::string>{ "Code: Unable to access opcode bytes at 0xfd6." }, log_lines());
}

TEST(TrapsDump, CodeBytesAroundIp)
{
	static unsigned char text[64];
	for (unsigned int i = 0; i < sizeof(text); i++)
		text[i] = (unsigned char)i;
	shim_printk_clear();
	struct pt_regs r = kernel_frame((unsigned long)text + 42);
	code_bytes_show(&r, "");

	std::string expect = "Code:";
	for (unsigned int i = 0; i < 64; i++) {
		char b[8];
		snprintf(b, sizeof(b), i == 42 ? " <%02x>" : " %02x", i);
		expect += b;
	}
	EXPECT_EQ(std::vector<std::string>{ expect }, log_lines());
}

TEST(TrapsDump, RegisterDumpModes)
{
	const std::string regs1 = "EAX: 00000001 EBX: 00000002 ECX: 00000003 EDX: 00000004";
	const std::string regs2 = "ESI: 00000005 EDI: 00000006 EBP: 40dfff00 ESP: c0001000";
	const std::string segs = "DS: 007b ES: 007b FS: 00d8 GS: 0000 SS: 0068 EFLAGS: 00000246";
	const std::string code = "Code: Unable to access opcode bytes at 0xfd6.";
	const std::string cr = "CR0: 80050033 CR2: 00000000 CR3: 00001000 CR4: 00000010";
	struct {
		enum regs_dump_mode mode;
		std::vector<std::string> tail;  // after the EIP line
	} rows[] = {
		{ REGS_DUMP_SHORT, { "RSP: 0068:00000000c0001000 EFLAGS: 00000246" } },
		{ REGS_DUMP_USER, { code, regs1, regs2, segs } },
		// Debug registers at their reset values print no lines.
		{ REGS_DUMP_ALL, { code, regs1, regs2, segs, cr } },
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.mode);
		shim_printk_clear();
		struct pt_regs r = kernel_frame(0x1000);
		register_dump_print(&r, row.mode, "");
		auto lines = log_lines();
		ASSERT_EQ(row.tail.size() + 1, lines.size());
		EXPECT_EQ(0u, lines[0].rfind("EIP: ", 0));
		EXPECT_EQ(row.tail, std::vector<std::string>(lines.begin() + 1, lines.end()));
	}
}

} // namespace
