// Host tests of the instruction decoder: the documented edge cases as table rows, and a byte
// corpus whose instruction boundaries are checked against objdump's i386 disassembly.
#include <asm/insn.h>
#include <zantor/errno.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct length_row {
	const char *name;
	std::vector<u8> bytes;
	int len;   // expected length, or a negative errno
};

class DecodeLength : public ::testing::TestWithParam<length_row> {};

TEST_P(DecodeLength, MatchesExpected)
{
	const length_row &r = GetParam();
	struct decoded_insn insn;
	int err = insn_decoder_init(&insn, r.bytes.data(), (int)r.bytes.size(), INSN_MODE_32);
	if (r.len < 0) {
		EXPECT_EQ(err, r.len);
	} else {
		ASSERT_EQ(err, 0);
		EXPECT_EQ(insn.length, r.len);
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeLength, ::testing::Values(
	length_row{ "nop", { 0x90 }, 1 },
	length_row{ "call_rel32", { 0xe8, 1, 2, 3, 4 }, 5 },
	length_row{ "call_rel16", { 0x66, 0xe8, 1, 2 }, 4 },
	length_row{ "mov_moffs32", { 0xa1, 1, 2, 3, 4 }, 5 },
	length_row{ "mov_moffs16", { 0x67, 0xa1, 1, 2 }, 4 },
	length_row{ "enter", { 0xc8, 0x10, 0x00, 0x01 }, 4 },
	length_row{ "far_jmp", { 0xea, 1, 2, 3, 4, 0x60, 0 }, 7 },
	length_row{ "far_jmp16", { 0x66, 0xea, 1, 2, 0x60, 0 }, 6 },
	length_row{ "test_imm8_group", { 0xf6, 0x05, 1, 2, 3, 4, 0x7f }, 7 },
	length_row{ "neg_group_no_imm", { 0xf6, 0xd8 }, 2 },
	length_row{ "test_imm32_group", { 0xf7, 0xc0, 1, 2, 3, 4 }, 6 },
	length_row{ "lea_sib_disp32", { 0x8d, 0x04, 0x25, 1, 2, 3, 4 }, 7 },
	length_row{ "lea_sib_ebp_disp8", { 0x8d, 0x44, 0x24, 0x08 }, 4 },
	length_row{ "modrm16_disp16", { 0x67, 0x8b, 0x06, 1, 2 }, 5 },
	length_row{ "modrm16_no_sib", { 0x67, 0x8b, 0x04 }, 3 },
	length_row{ "jcc_rel32", { 0x0f, 0x84, 1, 2, 3, 4 }, 6 },
	length_row{ "bt_imm", { 0x0f, 0xba, 0xe0, 3 }, 4 },
	length_row{ "serialize", { 0x0f, 0x01, 0xe8 }, 3 },
	length_row{ "endbr32", { 0xf3, 0x0f, 0x1e, 0xfb }, 4 },
	length_row{ "popcnt", { 0xf3, 0x0f, 0xb8, 0xc1 }, 4 },
	length_row{ "pshufd", { 0x66, 0x0f, 0x70, 0xc1, 0x1b }, 5 },
	length_row{ "palignr", { 0x66, 0x0f, 0x3a, 0x0f, 0xc1, 8 }, 6 },
	length_row{ "crc32", { 0xf2, 0x0f, 0x38, 0xf1, 0xc1 }, 5 },
	length_row{ "lds_not_vex", { 0xc5, 0x06 }, 2 },
	length_row{ "vzeroupper", { 0xc5, 0xf8, 0x77 }, 3 },
	length_row{ "vex3_vpshufb", { 0xc4, 0xe2, 0x71, 0x00, 0xc2 }, 5 },
	length_row{ "pop_modrm_not_xop", { 0x8f, 0x00 }, 2 },
	length_row{ "forced_emulation_cpuid", { 0x0f, 0x0b, 0x6b, 0x76, 0x6d, 0x0f, 0xa2 }, 7 },
	length_row{ "andn_without_vex", { 0x0f, 0x38, 0xf2, 0xc1 }, -EINVAL },
	length_row{ "truncated_imm", { 0xb8, 1, 2 }, -ENODATA },
	length_row{ "empty", {}, -ENODATA },
	length_row{ "sixteenth_byte_needed",
		    { 0x66, 0x2e, 0x66, 0x2e, 0x66, 0x2e, 0x66, 0x81, 0x84, 0x20, 1, 2, 3, 4, 5, 6 },
		    -ENODATA }),
	[](const auto &info) { return std::string(info.param.name); });

TEST(InsnDecode, SixteenByteBufferActsAsFifteen)
{
	// 14 prefixes + nop = 15 bytes: decodes; the 16th byte is never looked at.
	std::vector<u8> b(14, 0x66);
	b.push_back(0x90);
	b.push_back(0xcc);
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b.data(), 16, INSN_MODE_32), 0);
	EXPECT_EQ(insn.length, 15);
	EXPECT_EQ(insn.end_kaddr - insn.kaddr, 15);
}

TEST(InsnDecode, RepeatedOperandSizePrefix)
{
	const u8 b[] = { 0x66, 0x66, 0x90 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, 3, INSN_MODE_32), 0);
	EXPECT_EQ(insn.prefixes.nbytes, 2);
	EXPECT_EQ(insn.prefixes.bytes[0], 0x66);
	EXPECT_EQ(insn.prefixes.bytes[1], 0);
	EXPECT_EQ(insn.opnd_bytes, 2);
	EXPECT_EQ(insn.length, 3);
}

TEST(InsnDecode, FifthDistinctPrefixIsTheOpcode)
{
	const u8 b[] = { 0xf0, 0x66, 0x2e, 0x67, 0x3e, 0x90 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	EXPECT_EQ(insn.prefixes.nbytes, 4);
	EXPECT_EQ(insn.opcode.bytes[0], 0x3e);
	EXPECT_EQ(insn.length, 5);
}

TEST(InsnDecode, LastPrefixChoosesTheVariant)
{
	// 0F 78: with 66 last, EXTRQ with two immediate bytes; with F3 last, no F3 form exists.
	const u8 a[] = { 0xf3, 0x66, 0x0f, 0x78, 0xc0, 1, 2 };
	const u8 b[] = { 0x66, 0xf3, 0x0f, 0x78, 0xc0, 1, 2 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, a, sizeof(a), INSN_MODE_32), 0);
	EXPECT_EQ(insn.prefixes.bytes[3], 0x66);
	EXPECT_EQ(insn.prefixes.bytes[0], 0xf3);
	EXPECT_EQ(insn.length, 7);
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	EXPECT_EQ(insn.prefixes.bytes[3], 0xf3);
	EXPECT_EQ(insn.prefixes.bytes[0], 0x66);
	EXPECT_EQ(insn.attr, 0u);
}

TEST(InsnDecode, LockOperandSizeCsKeepsOneOverride)
{
	const u8 b[] = { 0xf0, 0x66, 0x2e, 0x90 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	EXPECT_EQ(insn.prefixes.bytes[0], 0xf0);
	EXPECT_EQ(insn.prefixes.bytes[1], 0x66);
	EXPECT_EQ(insn.prefixes.bytes[2], 0x2e);
	EXPECT_EQ(insn.prefixes.bytes[3], 0x2e);
}

TEST(InsnDecode, VexAndXopPrefixes)
{
	struct decoded_insn insn;
	const u8 vz[] = { 0xc5, 0xf8, 0x77 };
	ASSERT_EQ(insn_decoder_init(&insn, vz, sizeof(vz), INSN_MODE_32), 0);
	EXPECT_EQ(insn.vex_prefix.nbytes, 2);
	EXPECT_EQ(insn.vex_prefix.bytes[2], 0x78);   // W clear, vvvv, L, pp from byte 1
	EXPECT_EQ(insn.opcode.bytes[0], 0x77);

	const u8 xop[] = { 0x8f, 0xe8, 0x78, 0xc0, 0xc1, 0x05 };   // vprotb xmm0, xmm1, 5
	ASSERT_EQ(insn_decoder_init(&insn, xop, sizeof(xop), INSN_MODE_32), 0);
	EXPECT_EQ(insn.vex_prefix.nbytes, 3);
	EXPECT_EQ(insn.length, 6);

	const u8 pop[] = { 0x8f, 0x00 };
	ASSERT_EQ(insn_decoder_init(&insn, pop, sizeof(pop), INSN_MODE_32), 0);
	EXPECT_EQ(insn.vex_prefix.nbytes, 0);
	EXPECT_EQ(insn.modrm.nbytes, 1);
}

TEST(InsnDecode, InvalidIn64BitMode)
{
	const u8 b[] = { 0x06, 0x90 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_64), 0);
	EXPECT_EQ(insn.attr, INAT_INV64);
	EXPECT_EQ(insn.length, 1);
}

TEST(InsnDecode, ForcedEmulationPrefix)
{
	const u8 b[] = { 0x0f, 0x0b, 0x78, 0x65, 0x6e, 0x0f, 0xa2 };
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	EXPECT_EQ(insn.emulate_prefix_size, 5);
	EXPECT_EQ(insn.opcode.bytes[1], 0xa2);
	EXPECT_EQ(insn.length, 7);
}

TEST(InsnDecode, StepsRunTheirPredecessorsAndRetry)
{
	u8 b[] = { 0x81, 0x44, 0x24, 0x08, 1, 2, 3, 4 };
	struct decoded_insn insn;
	decoder_reset(&insn, b, 6, 0);   // immediate cut short
	EXPECT_EQ(decode_sib(&insn), 0);
	EXPECT_TRUE(insn.modrm.seen);
	EXPECT_EQ(insn.displacement.seen, 0);
	EXPECT_EQ(decode_length(&insn), -ENODATA);
	EXPECT_EQ(insn.immediate1.seen, 0);
	insn.end_kaddr = b + sizeof(b);
	EXPECT_EQ(decode_length(&insn), 0);
	EXPECT_EQ(insn.length, 8);
	EXPECT_EQ(insn.displacement.value, 8);
	EXPECT_EQ(insn.immediate1.value, 0x04030201);
}

TEST(InsnDecode, SignExtendedPieces)
{
	const u8 b[] = { 0x83, 0x45, 0xfc, 0xff };   // addl $-1, -4(%ebp)
	struct decoded_insn insn;
	ASSERT_EQ(insn_decoder_init(&insn, b, sizeof(b), INSN_MODE_32), 0);
	EXPECT_EQ(insn.displacement.value, -4);
	EXPECT_EQ(insn.immediate1.value, -1);
}

TEST(InsnDecode, RepAndMmioKinds)
{
	struct decoded_insn insn;
	const u8 movs[] = { 0xf3, 0x66, 0xa5 };
	decoder_reset(&insn, movs, sizeof(movs), 0);
	EXPECT_TRUE(insn_rep_prefixed(&insn));
	int size = -1;
	EXPECT_EQ(mmio_access_kind(&insn, &size), MMIO_MOVS);
	EXPECT_EQ(size, 2);

	struct {
		std::vector<u8> bytes;
		int kind, size;
	} rows[] = {
		{ { 0x88, 0x03 }, MMIO_WRITE, 1 },        { { 0x89, 0x03 }, MMIO_WRITE, 4 },
		{ { 0xc6, 0x03, 1 }, MMIO_WRITE_IMM, 1 }, { { 0x66, 0xc7, 0x03, 1, 2 }, MMIO_WRITE_IMM, 2 },
		{ { 0x8a, 0x03 }, MMIO_READ, 1 },         { { 0x8b, 0x03 }, MMIO_READ, 4 },
		{ { 0x0f, 0xb6, 0x03 }, MMIO_READ_ZERO_EXTEND, 1 },
		{ { 0x0f, 0xb7, 0x03 }, MMIO_READ_ZERO_EXTEND, 2 },
		{ { 0x0f, 0xbe, 0x03 }, MMIO_READ_SIGN_EXTEND, 1 },
		{ { 0x0f, 0xbf, 0x03 }, MMIO_READ_SIGN_EXTEND, 2 },
		{ { 0xa4 }, MMIO_MOVS, 1 },               { { 0x01, 0x03 }, MMIO_DECODE_FAILED, 0 },
	};
	for (auto &r : rows) {
		decoder_reset(&insn, r.bytes.data(), (int)r.bytes.size(), 0);
		EXPECT_EQ(mmio_access_kind(&insn, &size), r.kind) << std::hex << (int)r.bytes[0];
		EXPECT_EQ(size, r.size);
	}
	const u8 plain[] = { 0x90 };
	decoder_reset(&insn, plain, 1, 0);
	EXPECT_FALSE(insn_rep_prefixed(&insn));
}

// objdump as an oracle: disassemble a file of code bytes and return each instruction's length.
std::vector<int> objdump_lengths(const std::vector<u8> &code, const char *extra)
{
	char path[] = "/tmp/insn_corpus_XXXXXX";
	int fd = mkstemp(path);
	if (fd < 0)
		return {};
	if (write(fd, code.data(), code.size()) != (ssize_t)code.size()) {
		close(fd);
		unlink(path);
		return {};
	}
	close(fd);
	std::string cmd = std::string("objdump -D -b binary -m i386 -M i386 --insn-width=16 ") +
			  extra + " " + path + " 2>/dev/null";
	std::vector<int> lens;
	FILE *p = popen(cmd.c_str(), "r");
	if (p) {
		char line[512];
		while (fgets(line, sizeof(line), p)) {
			unsigned addr;
			int used = 0;
			if (sscanf(line, " %x:\t%n", &addr, &used) != 1 || !used)
				continue;
			int n = 0;
			const char *s = line + used;
			unsigned byte;
			int k;
			while (sscanf(s, "%2x%n", &byte, &k) == 1 && k == 2 && (s[2] == ' ' || s[2] == '\t')) {
				n++;
				s += 3;
				if (s[-1] == '\t')
					break;
			}
			if (n)
				lens.push_back(n);
		}
		pclose(p);
	}
	unlink(path);
	return lens;
}

// Decodes a corpus in one mode and compares each length with objdump's for the same machine.
void corpus_check(const std::vector<std::vector<u8>> &corpus, int mode, const char *machine)
{
	std::vector<u8> code;
	for (auto &c : corpus)
		code.insert(code.end(), c.begin(), c.end());
	std::vector<int> oracle = objdump_lengths(code, machine);
	size_t off = 0;
	for (size_t i = 0; i < corpus.size(); off += corpus[i].size(), i++) {
		ASSERT_LT(i, oracle.size()) << "objdump output ended early";
		ASSERT_EQ(oracle[i], (int)corpus[i].size()) << "corpus entry " << i << " disagrees with objdump";
		struct decoded_insn insn;
		int err = insn_decoder_init(&insn, code.data() + off, (int)(code.size() - off), mode);
		EXPECT_EQ(err, 0) << "entry " << i;
		EXPECT_EQ(insn.length, (int)corpus[i].size()) << "entry " << i << " first byte 0x"
							      << std::hex << (int)code[off];
	}
}

TEST(InsnDecode, CorpusAgreesWithObjdump)
{
	if (system("objdump --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "objdump not available";
	// Instructions of every immediate, ModRM, SIB, displacement and prefix shape.
	const std::vector<std::vector<u8>> corpus = {
		{ 0x55 }, { 0x89, 0xe5 }, { 0x83, 0xec, 0x10 }, { 0x81, 0xec, 0x00, 0x01, 0, 0 },
		{ 0x8b, 0x45, 0x08 }, { 0x8b, 0x85, 0x00, 0xff, 0xff, 0xff }, { 0x8b, 0x04, 0x24 },
		{ 0x8b, 0x44, 0x8e, 0x10 }, { 0x8b, 0x04, 0x8d, 0x00, 0x10, 0, 0 },
		{ 0x8b, 0x0d, 0x78, 0x56, 0x34, 0x12 }, { 0xa1, 1, 2, 3, 4 }, { 0xa2, 1, 2, 3, 4 },
		{ 0x66, 0x89, 0x08 }, { 0x66, 0xc7, 0x00, 0x34, 0x12 }, { 0xc7, 0x00, 1, 2, 3, 4 },
		{ 0xc6, 0x40, 0x04, 0x07 }, { 0xb8, 1, 2, 3, 4 }, { 0x66, 0xb8, 1, 2 }, { 0xb0, 1 },
		{ 0x69, 0xc0, 1, 2, 3, 4 }, { 0x6b, 0xc0, 3 }, { 0x68, 1, 2, 3, 4 }, { 0x6a, 0x01 },
		{ 0xe8, 0, 0, 0, 0 }, { 0xe9, 0, 0, 0, 0 }, { 0xeb, 0x02 }, { 0x74, 0x05 },
		{ 0x0f, 0x85, 1, 0, 0, 0 }, { 0xff, 0x15, 1, 2, 3, 4 }, { 0xff, 0xd0 }, { 0xff, 0x24, 0x85, 1, 2, 3, 4 },
		{ 0xc3 }, { 0xc2, 0x04, 0x00 }, { 0xc9 }, { 0xc8, 0x08, 0x00, 0x00 }, { 0xcc }, { 0xcd, 0x80 },
		{ 0xf0, 0x0f, 0xb1, 0x0a }, { 0xf0, 0xff, 0x00 }, { 0xf0, 0x0f, 0xc7, 0x0e },
		{ 0xf3, 0xa5 }, { 0xf3, 0xab }, { 0xf2, 0xae }, { 0xf3, 0x90 }, { 0x0f, 0x0b },
		{ 0x0f, 0xb6, 0x45, 0xff }, { 0x0f, 0xbf, 0x00 }, { 0x0f, 0xa2 }, { 0x0f, 0x31 },
		{ 0x0f, 0x30 }, { 0x0f, 0x32 }, { 0x0f, 0x20, 0xc0 }, { 0x0f, 0x22, 0xd8 },
		{ 0x0f, 0x01, 0x15, 1, 2, 3, 4 }, { 0x0f, 0x00, 0xd8 }, { 0x0f, 0xae, 0xf0 },
		{ 0x0f, 0xae, 0x38 }, { 0x0f, 0x18, 0x08 }, { 0x0f, 0x1f, 0x44, 0x00, 0x00 },
		{ 0x0f, 0x1f, 0x80, 0, 0, 0, 0 }, { 0x66, 0x0f, 0x1f, 0x84, 0x00, 0, 0, 0, 0 },
		{ 0x8d, 0x76, 0x00 }, { 0x8d, 0x74, 0x26, 0x00 }, { 0x3e, 0x8d, 0x74, 0x26, 0x00 },
		{ 0x8d, 0xb6, 0, 0, 0, 0 }, { 0x8d, 0xb4, 0x26, 0, 0, 0, 0 }, { 0x89, 0xf6 },
		{ 0x0f, 0xba, 0x20, 0x05 }, { 0x0f, 0xa4, 0xc2, 0x04 }, { 0x0f, 0xad, 0xc2 },
		{ 0x0f, 0x44, 0xc1 }, { 0x0f, 0x94, 0xc0 }, { 0x0f, 0xc8 }, { 0x0f, 0xbc, 0xc1 },
		{ 0xc1, 0xe0, 0x04 }, { 0xd1, 0xe8 }, { 0xd3, 0xe0 }, { 0xf7, 0xe1 }, { 0xf7, 0xf9 },
		{ 0xf6, 0xc1, 0x01 }, { 0xf7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8 }, { 0xfe, 0xc0 },
		{ 0xd9, 0xee }, { 0xdd, 0x5d, 0xf8 }, { 0xdb, 0xe3 }, { 0x9b },
		{ 0xe4, 0x60 }, { 0xe6, 0x80 }, { 0xec }, { 0xee }, { 0x66, 0xed },
		{ 0x64, 0xa1, 0, 0, 0, 0 }, { 0x64, 0x8b, 0x0d, 4, 0, 0, 0 }, { 0x65, 0x8b, 0x00 },
		{ 0x26, 0x8a, 0x07 }, { 0x36, 0x8b, 0x04, 0x24 }, { 0x67, 0x8b, 0x47, 0x02 },
		{ 0x67, 0x8b, 0x87, 0x34, 0x12 }, { 0x67, 0x8a, 0x0e, 0x34, 0x12 },
		{ 0x9a, 1, 2, 3, 4, 0x60, 0 }, { 0xea, 1, 2, 3, 4, 0x60, 0 }, { 0xcf }, { 0x61 }, { 0x60 },
		{ 0x9c }, { 0x9d }, { 0xfa }, { 0xfb }, { 0xf4 }, { 0x0f, 0x09 }, { 0x0f, 0x06 },
		{ 0xe2, 0xfe }, { 0xe3, 0x00 }, { 0xd7 }, { 0x98 }, { 0x99 }, { 0x27 },
		{ 0x62, 0x08 }, { 0x63, 0xc8 }, { 0xc4, 0x06 }, { 0xc5, 0x06 }, { 0x8f, 0x00 },
		{ 0xd4, 0x0a }, { 0xd5, 0x0a },
		{ 0x0f, 0x10, 0x00 }, { 0x66, 0x0f, 0x6f, 0x01 }, { 0xf3, 0x0f, 0x6f, 0x01 },
		{ 0x66, 0x0f, 0x70, 0xc1, 0x1b }, { 0xf2, 0x0f, 0x70, 0xc1, 0x1b },
		{ 0x66, 0x0f, 0x73, 0xd8, 0x04 }, { 0x0f, 0xc2, 0xc1, 0x01 }, { 0x66, 0x0f, 0xc6, 0xc1, 0x01 },
		{ 0x66, 0x0f, 0x38, 0x00, 0xc1 }, { 0x66, 0x0f, 0x3a, 0x0f, 0xc1, 0x08 },
		{ 0x66, 0x0f, 0x3a, 0x44, 0xc1, 0x00 }, { 0xf2, 0x0f, 0x38, 0xf1, 0xc1 },
		{ 0x0f, 0x38, 0xf0, 0x01 }, { 0xf3, 0x0f, 0xb8, 0xc1 }, { 0xf3, 0x0f, 0xbc, 0xc1 },
		{ 0x0f, 0x01, 0xe8 }, { 0x0f, 0x01, 0xcb }, { 0x0f, 0x01, 0xca }, { 0xf3, 0x0f, 0x1e, 0xfb },
		{ 0xc5, 0xf8, 0x77 }, { 0xc5, 0xf9, 0x6f, 0x01 }, { 0xc5, 0xfd, 0x6f, 0x44, 0x24, 0x20 },
		{ 0xc4, 0xe2, 0x71, 0x00, 0xc2 }, { 0xc4, 0xe3, 0x79, 0x0f, 0xc1, 0x04 },
		{ 0xc4, 0xe2, 0x70, 0xf2, 0xc2 }, { 0xc5, 0xf1, 0x73, 0xd0, 0x04 },
		// Map-1 VEX opcodes without prefix variants under every pp, and the mask-register forms.
		{ 0xc5, 0xf9, 0x74, 0xc1 }, { 0xc5, 0xfd, 0x76, 0x01 }, { 0xc5, 0xf8, 0x90, 0xc1 },
		{ 0xc5, 0xf9, 0x90, 0xc1 }, { 0xc5, 0xf8, 0x98, 0xc1 }, { 0xc5, 0xf8, 0x44, 0xc1 },
		{ 0xc5, 0xf4, 0x41, 0xc2 }, { 0xc5, 0xf8, 0x93, 0xc1 },
	};
	corpus_check(corpus, INSN_MODE_32, "");
}

} // namespace

namespace {

// Every instruction of this test program's own text (GoogleTest, the C library's static parts
// and the kernel sources under test, all compiled by the host compiler) decodes to the length
// objdump gives it.
TEST(InsnDecode, OwnTextAgreesWithObjdump)
{
	if (system("objdump --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "objdump not available";
	std::string cmd = "objdump -d -M i386 --insn-width=16 -j .text /proc/" +
			  std::to_string(getpid()) + "/exe 2>/dev/null";
	FILE *p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	char line[512];
	int checked = 0, mismatches = 0;
	while (fgets(line, sizeof(line), p)) {
		unsigned addr;
		int used = 0;
		if (sscanf(line, " %x:\t%n", &addr, &used) != 1 || !used)
			continue;
		if (strstr(line, "(bad)") || strstr(line, "..."))
			continue;
		u8 bytes[16];
		int n = 0, k;
		unsigned byte;
		const char *s = line + used;
		while (n < 16 && sscanf(s, "%2x%n", &byte, &k) == 1 && k == 2 && (s[2] == ' ' || s[2] == '\t')) {
			bytes[n++] = (u8)byte;
			s += 3;
			if (s[-1] == '\t')
				break;
		}
		if (!n)
			continue;
		struct decoded_insn insn;
		int err = insn_decoder_init(&insn, bytes, n, INSN_MODE_32);
		checked++;
		if (err || insn.length != n) {
			if (++mismatches <= 10)
				ADD_FAILURE() << "at 0x" << std::hex << addr << ": " << line << "decoder: err "
					      << std::dec << err << " length " << (int)insn.length;
		}
	}
	pclose(p);
	EXPECT_GT(checked, 10000);
	EXPECT_EQ(mismatches, 0);
}

} // namespace

namespace {

// 64-bit forms: REX and its registers, RIP-relative operands, 8-byte immediates, the
// instructions that exist only there, and VEX, EVEX and XOP encodings with extended registers.
TEST(InsnDecode, SixtyFourBitCorpusAgreesWithObjdump)
{
	if (system("objdump --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "objdump not available";
	corpus_check({
		{ 0x41, 0x54 }, { 0x41, 0x5f }, { 0x48, 0x89, 0xe5 }, { 0x4c, 0x89, 0xc7 },
		{ 0x48, 0x83, 0xec, 0x08 }, { 0x48, 0x81, 0xec, 0, 1, 0, 0 }, { 0x48, 0xc7, 0xc0, 1, 2, 3, 4 },
		{ 0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8 }, { 0x49, 0xbb, 1, 2, 3, 4, 5, 6, 7, 8 },
		{ 0xb8, 1, 2, 3, 4 }, { 0x66, 0xb8, 1, 2 }, { 0x48, 0x8b, 0x05, 1, 2, 3, 4 },
		{ 0x48, 0x8d, 0x3d, 1, 2, 3, 4 }, { 0xff, 0x25, 1, 2, 3, 4 }, { 0xff, 0x15, 1, 2, 3, 4 },
		{ 0x41, 0xff, 0xd3 }, { 0x48, 0x63, 0xc8 }, { 0x40, 0x88, 0xc7 }, { 0x44, 0x8b, 0x44, 0x24, 0x08 },
		{ 0x4a, 0x8b, 0x04, 0xe5, 1, 2, 3, 4 }, { 0x48, 0xa1, 1, 2, 3, 4, 5, 6, 7, 8 },
		{ 0x0f, 0x05 }, { 0x0f, 0x07 }, { 0x48, 0xcf }, { 0x0f, 0x01, 0xf8 }, { 0x0f, 0x01, 0xf9 },
		{ 0xf3, 0x48, 0xab }, { 0xf3, 0x48, 0xa5 }, { 0x48, 0x0f, 0xc7, 0x0e }, { 0x48, 0x0f, 0xc8 },
		{ 0x49, 0x0f, 0xb1, 0x0a }, { 0xf0, 0x48, 0x0f, 0xc1, 0x07 }, { 0x48, 0x98 }, { 0x48, 0x99 },
		{ 0xe8, 0, 0, 0, 0 }, { 0xe9, 0, 0, 0, 0 }, { 0x0f, 0x84, 1, 0, 0, 0 }, { 0xeb, 0x02 },
		{ 0x6a, 0x01 }, { 0x68, 1, 2, 3, 4 }, { 0xc3 }, { 0xc2, 0x08, 0x00 }, { 0x48, 0xf7, 0xf1 },
		{ 0x48, 0xf7, 0xc0, 1, 2, 3, 4 }, { 0x48, 0xc1, 0xe0, 0x04 }, { 0x48, 0x0f, 0xaf, 0xc1 },
		{ 0x48, 0x69, 0xc0, 1, 2, 3, 4 }, { 0x65, 0x48, 0x8b, 0x04, 0x25, 0x28, 0, 0, 0 },
		{ 0x64, 0x48, 0x8b, 0x04, 0x25, 0x28, 0, 0, 0 }, { 0x67, 0x8b, 0x00 }, { 0x67, 0x48, 0x8b, 0x40, 0x08 },
		{ 0xf3, 0x0f, 0x1e, 0xfa }, { 0x0f, 0x1f, 0x44, 0x00, 0x00 }, { 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0, 0, 0, 0, 0 },
		{ 0x66, 0x48, 0x0f, 0x6e, 0xc0 }, { 0xf3, 0x48, 0x0f, 0xb8, 0xc1 }, { 0xf3, 0x48, 0x0f, 0xbc, 0xc1 },
		{ 0x66, 0x41, 0x0f, 0x3a, 0x16, 0xc0, 0x01 }, { 0x66, 0x0f, 0x38, 0xf6, 0xc1 },
		{ 0xf3, 0x0f, 0x38, 0xf6, 0xc1 }, { 0x48, 0x0f, 0x38, 0xf6, 0x01 }, { 0x66, 0x0f, 0x38, 0xf5, 0x01 },
		{ 0xc4, 0x41, 0x7c, 0x28, 0xc1 }, { 0xc5, 0x7d, 0x6f, 0x05, 1, 2, 3, 4 },
		{ 0xc4, 0xc2, 0x71, 0x00, 0xc2 }, { 0xc4, 0xe3, 0xfd, 0x00, 0xc1, 0x4e },
		{ 0xc4, 0xe2, 0xf8, 0xf2, 0xc2 }, { 0xc4, 0xe2, 0x7b, 0xf6, 0xc1 }, { 0xc4, 0xe3, 0x7b, 0xf0, 0xc1, 0x05 },
		{ 0x62, 0xf1, 0x7c, 0x48, 0x10, 0x00 }, { 0x62, 0xf1, 0xfd, 0x48, 0x6f, 0x44, 0x24, 0x01 },
		{ 0x62, 0x61, 0x7c, 0x48, 0x28, 0xc1 }, { 0x62, 0xf2, 0x7d, 0x48, 0x58, 0xc1 },
		{ 0x62, 0xf3, 0x7d, 0x48, 0x1f, 0xc9, 0x04 }, { 0x62, 0xf1, 0x75, 0x48, 0x72, 0xe0, 0x03 },
		{ 0x62, 0xf2, 0xfd, 0x48, 0x90, 0x04, 0x88 },
		{ 0x8f, 0xe8, 0x78, 0xc0, 0xc1, 0x05 }, { 0x8f, 0xe9, 0x78, 0x81, 0xc1 },
		{ 0x8f, 0xea, 0x78, 0x10, 0xc1, 1, 2, 3, 4 },
	}, INSN_MODE_64, "-m i386:x86-64 -M x86-64");
}

// EVEX in 32-bit mode: 62 with the top two bits of its next byte set (else BOUND), and the
// displacement of a compressed 8-bit offset still one byte long.
TEST(InsnDecode, EvexCorpusAgreesWithObjdump)
{
	if (system("objdump --version >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "objdump not available";
	corpus_check({
		{ 0x62, 0xf1, 0x7c, 0x48, 0x10, 0x00 }, { 0x62, 0xf1, 0xfd, 0x48, 0x6f, 0x44, 0x24, 0x01 },
		{ 0x62, 0xf1, 0x7c, 0x48, 0x28, 0x80, 1, 2, 3, 4 }, { 0x62, 0xf2, 0x7d, 0x48, 0x58, 0xc1 },
		{ 0x62, 0xf3, 0x7d, 0x48, 0x1f, 0xc9, 0x04 }, { 0x62, 0xf1, 0x75, 0x48, 0x72, 0xe0, 0x03 },
		{ 0x62, 0xf1, 0x7c, 0x08, 0x58, 0xc1 }, { 0x62, 0xf1, 0xff, 0x28, 0x10, 0xc1 },
		{ 0x62, 0x08 }, { 0x62, 0x45, 0x08 },
	}, INSN_MODE_32, "");
}

// Opcodes that exist only VEX/EVEX-encoded, or only with a mandatory prefix, are refused in the
// legacy or unprefixed form.
TEST(InsnDecode, EncodingOnlyFormsRefused)
{
	const std::vector<std::vector<u8>> refused = {
		{ 0x0f, 0x38, 0xf5, 0xc1 },               // WRUSS needs 66
		{ 0x0f, 0x38, 0xf7, 0xc1 },               // BEXTR is VEX only
		{ 0xc4, 0xe3, 0x79, 0x1f, 0xc1, 0x04 },   // VPCMPD is EVEX only
	};
	for (auto &b : refused) {
		struct decoded_insn insn;
		EXPECT_LT(insn_decoder_init(&insn, b.data(), (int)b.size(), INSN_MODE_32), 0)
			<< std::hex << (int)b[0] << " " << (int)b[1] << " " << (int)b[2];
	}
}

TEST(InsnDecode, SixtyFourBitBasics)
{
	struct decoded_insn insn;
	const u8 riprel[] = { 0x48, 0x8b, 0x05, 1, 2, 3, 4 };   // mov rip+disp32, %rax
	ASSERT_EQ(insn_decoder_init(&insn, riprel, sizeof(riprel), INSN_MODE_64), 0);
	EXPECT_EQ(insn.length, 7);
	EXPECT_EQ(insn.opnd_bytes, 8);
	EXPECT_EQ(insn.rex_prefix.nbytes, 1);
	EXPECT_TRUE(modrm_is_ip_relative(&insn));
	ASSERT_EQ(insn_decoder_init(&insn, riprel + 1, sizeof(riprel) - 1, INSN_MODE_32), 0);
	EXPECT_FALSE(modrm_is_ip_relative(&insn));

	const u8 movabs[] = { 0x48, 0xb8, 1, 2, 3, 4, 5, 6, 7, 8 };
	ASSERT_EQ(insn_decoder_init(&insn, movabs, sizeof(movabs), INSN_MODE_64), 0);
	EXPECT_EQ(insn.length, 10);
	EXPECT_EQ(insn.immediate1.value, 0x04030201);
	EXPECT_EQ(insn.immediate2.value, 0x08070605);

	const u8 push[] = { 0x50 };
	ASSERT_EQ(insn_decoder_init(&insn, push, 1, INSN_MODE_64), 0);
	EXPECT_EQ(insn.opnd_bytes, 8);
}

} // namespace
