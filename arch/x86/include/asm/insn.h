// The x86 instruction decoder: one instruction split into prefixes, opcode, ModRM, SIB,
// displacement and immediates, with its length; table-driven from the opcode-map attribute
// tables (arch/x86/lib/x86-opcode-map.inc).
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct pt_regs;

constexpr int MAX_INSN_SIZE = 15;

// One decoded piece. `value` is sign-extended where the piece is a number.
struct insn_part {
	union {
		s32 value;
		u8 bytes[4];
	};
	u8 seen;
	u8 nbytes;
};

using opcode_attr = u32;

struct decoded_insn {
	struct insn_part prefixes;   // bytes 0-3: distinct legacy prefixes; byte 3: the last one
	struct insn_part rex_prefix; // REX, or REX2 and its payload (64-bit mode)
	struct insn_part vex_prefix; // VEX (2/3), EVEX (4) or XOP (3) bytes
	struct insn_part opcode;
	struct insn_part modrm;
	struct insn_part sib;
	struct insn_part displacement;
	struct insn_part immediate1; // also moffs and the low half of 8-byte immediates
	struct insn_part immediate2; // high half, far-pointer selector, ENTER's second byte
	s32 emulate_prefix_size;
	opcode_attr attr;
	u8 opnd_bytes;
	u8 addr_bytes;
	u8 length;
	u8 x86_64;
	const u8 *kaddr;   // start
	const u8 *end_kaddr;
	const u8 *next_byte;
};

// Attribute word layout.
constexpr u32 INAT_PFX_MASK = 0x1f;
constexpr u32 INAT_PFX_OPNDSZ = 1, INAT_PFX_REPE = 2, INAT_PFX_REPNE = 3, INAT_PFX_LOCK = 4,
	      INAT_PFX_CS = 5, INAT_PFX_DS = 6, INAT_PFX_ES = 7, INAT_PFX_FS = 8, INAT_PFX_GS = 9,
	      INAT_PFX_SS = 10, INAT_PFX_ADDRSZ = 11, INAT_PFX_REX = 12, INAT_PFX_VEX2 = 13,
	      INAT_PFX_VEX3 = 14, INAT_PFX_EVEX = 15, INAT_PFX_REX2 = 16, INAT_PFX_XOP = 17;
constexpr u32 INAT_LSTPFX_MAX = 3;   // ids 1-3 select a mandatory-prefix variant
constexpr u32 INAT_LGCPFX_MAX = 11;  // ids 1-11 are legacy prefixes
constexpr u32 INAT_ESC_SHIFT = 5, INAT_ESC_MASK = 3u << INAT_ESC_SHIFT;
constexpr u32 INAT_GRP_SHIFT = 7, INAT_GRP_MASK = 31u << INAT_GRP_SHIFT;
constexpr u32 INAT_IMM_SHIFT = 12, INAT_IMM_MASK = 7u << INAT_IMM_SHIFT;
constexpr u32 INAT_IMM_BYTE = 1, INAT_IMM_WORD = 2, INAT_IMM_DWORD = 3, INAT_IMM_QWORD = 4,
	      INAT_IMM_PTR = 5, INAT_IMM_VWORD32 = 6, INAT_IMM_VWORD = 7;
constexpr u32 INAT_MODRM = 1u << 15;
constexpr u32 INAT_FORCE64 = 1u << 16;
constexpr u32 INAT_SCNDIMM = 1u << 17;
constexpr u32 INAT_MOFFSET = 1u << 18;
constexpr u32 INAT_VARIANT = 1u << 19;
constexpr u32 INAT_VEXOK = 1u << 20;
constexpr u32 INAT_VEXONLY = 1u << 21;
constexpr u32 INAT_EVEXONLY = 1u << 22;
constexpr u32 INAT_NO_REX2 = 1u << 23;
constexpr u32 INAT_OPSIZE16_VEX66 = 1u << 25;
constexpr u32 INAT_INV64 = 1u << 26;

static inline u32 inat_prefix_id(opcode_attr a) { return a & INAT_PFX_MASK; }
static inline u32 inat_escape_id(opcode_attr a) { return (a & INAT_ESC_MASK) >> INAT_ESC_SHIFT; }
static inline u32 inat_group_id(opcode_attr a) { return (a & INAT_GRP_MASK) >> INAT_GRP_SHIFT; }
static inline u32 inat_imm_kind(opcode_attr a) { return (a & INAT_IMM_MASK) >> INAT_IMM_SHIFT; }

// Attribute lookups over the generated tables; a missing table yields 0.
opcode_attr attr_of_byte(u8 opcode);
int mandatory_prefix_index(u8 prefix);
opcode_attr attr_of_escape(u8 opcode, int variant, opcode_attr esc_attr);
opcode_attr attr_of_group(u8 modrm, int variant, opcode_attr grp_attr);
opcode_attr attr_of_vex(u8 opcode, int map, int pp);
opcode_attr attr_of_xop(u8 opcode, int map);

// Decoder. Modes of insn_decoder_init.
constexpr int INSN_MODE_32 = 0, INSN_MODE_64 = 1, INSN_MODE_KERN = 2;

void decoder_reset(struct decoded_insn *insn, const void *buf, int len, int x86_64);
[[nodiscard]] int insn_decoder_init(struct decoded_insn *insn, const void *buf, int len, int mode);
[[nodiscard]] int decode_prefixes(struct decoded_insn *insn);
[[nodiscard]] int decode_opcode(struct decoded_insn *insn);
[[nodiscard]] int decode_modrm(struct decoded_insn *insn);
[[nodiscard]] int decode_sib(struct decoded_insn *insn);
[[nodiscard]] int decode_displacement(struct decoded_insn *insn);
[[nodiscard]] int decode_immediates(struct decoded_insn *insn);
[[nodiscard]] int decode_length(struct decoded_insn *insn);

bool modrm_is_ip_relative(struct decoded_insn *insn);
bool insn_rep_prefixed(struct decoded_insn *insn);

constexpr int MMIO_DECODE_FAILED = 0, MMIO_WRITE = 1, MMIO_WRITE_IMM = 2, MMIO_READ = 3,
	      MMIO_READ_ZERO_EXTEND = 4, MMIO_READ_SIGN_EXTEND = 5, MMIO_MOVS = 6;
int mmio_access_kind(struct decoded_insn *insn, int *bytes);

// Field accessors of a decoded instruction.
static inline u8 modrm_mod(const struct decoded_insn *insn) { return (u8)insn->modrm.bytes[0] >> 6; }
static inline u8 modrm_reg(const struct decoded_insn *insn) { return (insn->modrm.bytes[0] >> 3) & 7; }
static inline u8 modrm_rm(const struct decoded_insn *insn) { return insn->modrm.bytes[0] & 7; }
static inline u8 sib_scale(const struct decoded_insn *insn) { return (u8)insn->sib.bytes[0] >> 6; }
static inline u8 sib_index(const struct decoded_insn *insn) { return (insn->sib.bytes[0] >> 3) & 7; }
static inline u8 sib_base(const struct decoded_insn *insn) { return insn->sib.bytes[0] & 7; }
static inline bool insn_has_vex(const struct decoded_insn *insn) { return insn->vex_prefix.nbytes != 0; }
static inline u8 insn_last_prefix(const struct decoded_insn *insn) { return insn->prefixes.bytes[3]; }
