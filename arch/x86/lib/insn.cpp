// The x86 instruction decoder: prefixes, opcode, ModRM, SIB, displacement and immediates of
// one instruction, each step runnable on its own (it runs the steps before it first).
#include <asm/insn.h>
#include <zantor/errno.h>

namespace {

constexpr u8 emulate_prefix_xen[5] = { 0x0f, 0x0b, 0x78, 0x65, 0x6e };
constexpr u8 emulate_prefix_kvm[5] = { 0x0f, 0x0b, 0x6b, 0x76, 0x6d };

// Bytes left to read from `next` without reaching `end`.
inline bool insn_has_bytes(const struct decoded_insn *insn, int n)
{
	return insn->end_kaddr - insn->next_byte >= n;
}

inline u8 peek_byte(const struct decoded_insn *insn, int offset)
{
	return insn->next_byte[offset];
}

inline u8 take_byte(struct decoded_insn *insn)
{
	return *insn->next_byte++;
}

inline s32 take_signed(struct decoded_insn *insn, int n)
{
	const u8 *p = insn->next_byte;
	insn->next_byte += n;
	if (n == 1)
		return (s8)p[0];
	if (n == 2)
		return (s16)(u16)(p[0] | p[1] << 8);
	return (s32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
}

bool match_emulate_prefix(const struct decoded_insn *insn, const u8 *prefix)
{
	if (!insn_has_bytes(insn, 5))
		return false;
	for (int i = 0; i < 5; i++)
		if (insn->next_byte[i] != prefix[i])
			return false;
	return true;
}

int last_prefix_variant(const struct decoded_insn *insn)
{
	u8 last = insn->prefixes.bytes[3];
	return last ? mandatory_prefix_index(last) : 0;
}

bool vex_is_evex(const struct decoded_insn *insn) { return insn->vex_prefix.nbytes == 4; }

// VEX/EVEX/XOP map and pp fields (byte 2 of a 2-byte VEX is synthesised with the pp bits).
int vex_map(const struct decoded_insn *insn)
{
	switch (insn->vex_prefix.nbytes) {
	case 2:
		return 1;
	case 4:
		return insn->vex_prefix.bytes[1] & 0x07;
	default:
		return insn->vex_prefix.bytes[1] & 0x1f;
	}
}

int vex_pp(const struct decoded_insn *insn)
{
	if (insn->vex_prefix.nbytes == 2)
		return insn->vex_prefix.bytes[1] & 3;
	return insn->vex_prefix.bytes[2] & 3;
}

bool vex_w(const struct decoded_insn *insn)
{
	return insn->vex_prefix.nbytes != 2 && (insn->vex_prefix.bytes[2] & 0x80);
}

int decode_legacy_prefixes(struct decoded_insn *insn)
{
	struct insn_part *pf = &insn->prefixes;
	int nb = 0;
	u8 last = 0;
	while (insn_has_bytes(insn, 1)) {
		u8 b = peek_byte(insn, 0);
		u32 id = inat_prefix_id(attr_of_byte(b));
		if (id < 1 || id > INAT_LGCPFX_MAX)
			break;
		int i;
		for (i = 0; i < nb; i++)
			if (pf->bytes[i] == b)
				break;
		if (i == nb) {
			if (nb == 4)
				break;   // a fifth distinct prefix is decoded as the opcode
			pf->bytes[nb++] = b;
			if (id == INAT_PFX_ADDRSZ)
				insn->addr_bytes ^= insn->x86_64 ? 12 : 6;
			else if (id == INAT_PFX_OPNDSZ)
				insn->opnd_bytes ^= 6;
		}
		pf->nbytes++;
		last = b;
		insn->next_byte++;
	}
	if (!insn_has_bytes(insn, 1))
		return -ENODATA;
	// Byte 3 always holds the last prefix; the byte it displaces takes the last one's slot.
	if (pf->nbytes && last != pf->bytes[3]) {
		if (pf->bytes[3]) {
			u8 old = pf->bytes[3];
			for (int i = 0; i < 3; i++)
				if (pf->bytes[i] == last)
					pf->bytes[i] = old;
		}
		pf->bytes[3] = last;
	}
	return 0;
}

} // namespace

void decoder_reset(struct decoded_insn *insn, const void *buf, int len, int x86_64)
{
	__builtin_memset(insn, 0, sizeof(*insn));
	if (len < 0)
		len = 0;
	insn->kaddr = (const u8 *)buf;
	insn->next_byte = insn->kaddr;
	insn->end_kaddr = insn->kaddr + (len < MAX_INSN_SIZE ? len : MAX_INSN_SIZE);
	insn->x86_64 = x86_64 ? 1 : 0;
	insn->opnd_bytes = 4;
	insn->addr_bytes = x86_64 ? 8 : 4;
}

int decode_prefixes(struct decoded_insn *insn)
{
	if (insn->prefixes.seen)
		return 0;
	const u8 *start = insn->next_byte;
	if (match_emulate_prefix(insn, emulate_prefix_xen) ||
	    match_emulate_prefix(insn, emulate_prefix_kvm)) {
		insn->emulate_prefix_size = 5;
		insn->next_byte += 5;
	}
	int err = decode_legacy_prefixes(insn);
	if (err)
		goto fail;

	if (insn->x86_64) {
		u8 b = peek_byte(insn, 0);
		u32 id = inat_prefix_id(attr_of_byte(b));
		if (id == INAT_PFX_REX) {
			insn->rex_prefix.value = b;
			insn->rex_prefix.nbytes = 1;
			if (b & 8)
				insn->opnd_bytes = 8;
			insn->next_byte++;
			if (!insn_has_bytes(insn, 1)) {
				err = -ENODATA;
				goto fail;
			}
			goto done;
		}
		if (id == INAT_PFX_REX2) {
			if (!insn_has_bytes(insn, 3)) {
				err = -ENODATA;
				goto fail;
			}
			insn->rex_prefix.bytes[0] = b;
			insn->rex_prefix.bytes[1] = peek_byte(insn, 1);
			insn->rex_prefix.nbytes = 2;
			if (insn->rex_prefix.bytes[1] & 8)
				insn->opnd_bytes = 8;
			insn->next_byte += 2;
			goto done;
		}
	}

	{
		u8 b = peek_byte(insn, 0);
		u32 id = inat_prefix_id(attr_of_byte(b));
		if (id == INAT_PFX_VEX2 || id == INAT_PFX_VEX3 || id == INAT_PFX_EVEX ||
		    id == INAT_PFX_XOP) {
			if (!insn_has_bytes(insn, 2)) {
				err = -ENODATA;
				goto fail;
			}
			u8 b2 = peek_byte(insn, 1);
			// Outside 64-bit mode these bytes are LDS, LES, BOUND or POP unless ModRM.mod is 3.
			bool is_prefix = insn->x86_64 || (b2 & 0xc0) == 0xc0;
			if (id == INAT_PFX_XOP && !(b2 & 0x38))
				is_prefix = false;
			if (is_prefix) {
				int n = id == INAT_PFX_EVEX ? 4 : id == INAT_PFX_VEX2 ? 2 : 3;
				if (!insn_has_bytes(insn, n + 1)) {
					err = -ENODATA;
					goto fail;
				}
				for (int i = 0; i < n; i++)
					insn->vex_prefix.bytes[i] = peek_byte(insn, i);
				if (n == 2)
					insn->vex_prefix.bytes[2] = b2 & 0x7f;
				insn->vex_prefix.nbytes = (u8)n;
				if (insn->x86_64 && n != 2 && (insn->vex_prefix.bytes[2] & 0x80))
					insn->opnd_bytes = 8;
				insn->next_byte += n;
			}
		}
	}
done:
	insn->prefixes.seen = 1;
	insn->rex_prefix.seen = 1;
	insn->vex_prefix.seen = 1;
	return 0;
fail:
	// Leave the record as the reset left it, so that a retry starts over.
	insn->next_byte = start;
	insn->emulate_prefix_size = 0;
	__builtin_memset(&insn->prefixes, 0, sizeof(insn->prefixes));
	__builtin_memset(&insn->rex_prefix, 0, sizeof(insn->rex_prefix));
	__builtin_memset(&insn->vex_prefix, 0, sizeof(insn->vex_prefix));
	insn->opnd_bytes = 4;
	insn->addr_bytes = insn->x86_64 ? 8 : 4;
	return err;
}

int decode_opcode(struct decoded_insn *insn)
{
	if (insn->opcode.seen)
		return 0;
	int err = decode_prefixes(insn);
	if (err)
		return err;
	if (!insn_has_bytes(insn, 1))
		return -ENODATA;
	const u8 *start = insn->next_byte;
	u8 opnd_bytes = insn->opnd_bytes;
	struct insn_part *op = &insn->opcode;
	u8 b = take_byte(insn);
	op->bytes[0] = b;
	op->nbytes = 1;

	if (insn_has_vex(insn)) {
		if (inat_prefix_id(attr_of_byte(insn->vex_prefix.bytes[0])) == INAT_PFX_XOP) {
			insn->attr = attr_of_xop(b, insn->vex_prefix.bytes[1] & 0x1f);
			if (!(insn->attr & INAT_VEXOK))
				goto invalid;
		} else {
			insn->attr = attr_of_vex(b, vex_map(insn), vex_pp(insn));
			if ((insn->attr & INAT_OPSIZE16_VEX66) && !vex_w(insn) && vex_pp(insn) == 1)
				insn->opnd_bytes = 2;
			if ((insn->attr & INAT_EVEXONLY) && !vex_is_evex(insn))
				goto invalid;
			if (!(insn->attr & INAT_VEXOK) && !inat_group_id(insn->attr))
				goto invalid;
		}
		goto done;
	}

	if (insn->rex_prefix.nbytes == 2) {
		if (insn->rex_prefix.bytes[1] & 0x80)
			insn->attr = attr_of_escape(b, last_prefix_variant(insn), 1u << INAT_ESC_SHIFT);
		else
			insn->attr = attr_of_byte(b);
		goto done;
	}

	insn->attr = attr_of_byte(b);
	if (insn->x86_64 && (insn->attr & INAT_INV64)) {
		insn->attr = INAT_INV64;
		goto done;
	}
	while (inat_escape_id(insn->attr)) {
		if (!insn_has_bytes(insn, 1)) {
			err = -ENODATA;
			goto fail;
		}
		b = take_byte(insn);
		op->bytes[op->nbytes++] = b;
		insn->attr = attr_of_escape(b, last_prefix_variant(insn), insn->attr);
	}
	if (insn->attr & (INAT_VEXONLY | INAT_EVEXONLY))
		goto invalid;
done:
	op->seen = 1;
	return 0;
invalid:
	err = -EINVAL;
fail:
	insn->attr = 0;
	insn->next_byte = start;
	insn->opnd_bytes = opnd_bytes;
	__builtin_memset(op, 0, sizeof(*op));
	return err;
}

int decode_modrm(struct decoded_insn *insn)
{
	if (insn->modrm.seen)
		return 0;
	int err = decode_opcode(insn);
	if (err)
		return err;
	if (insn->attr & INAT_MODRM) {
		if (!insn_has_bytes(insn, 1))
			return -ENODATA;
		u8 m = peek_byte(insn, 0);
		if (inat_group_id(insn->attr)) {
			int variant = insn_has_vex(insn) ? vex_pp(insn) : last_prefix_variant(insn);
			insn->attr = attr_of_group(m, variant, insn->attr);
			if (insn_has_vex(insn) && !(insn->attr & INAT_VEXOK)) {
				insn->attr = 0;
				return -EINVAL;
			}
		}
		insn->next_byte++;
		insn->modrm.value = m;
		insn->modrm.nbytes = 1;
	}
	if (insn->x86_64 && (insn->attr & INAT_FORCE64))
		insn->opnd_bytes = 8;
	insn->modrm.seen = 1;
	return 0;
}

int decode_sib(struct decoded_insn *insn)
{
	if (insn->sib.seen)
		return 0;
	int err = decode_modrm(insn);
	if (err)
		return err;
	if (insn->modrm.nbytes && insn->addr_bytes != 2 && modrm_mod(insn) != 3 &&
	    modrm_rm(insn) == 4) {
		if (!insn_has_bytes(insn, 1))
			return -ENODATA;
		insn->sib.value = take_byte(insn);
		insn->sib.nbytes = 1;
	}
	insn->sib.seen = 1;
	return 0;
}

int decode_displacement(struct decoded_insn *insn)
{
	if (insn->displacement.seen)
		return 0;
	int err = decode_sib(insn);
	if (err)
		return err;
	if (insn->modrm.nbytes && modrm_mod(insn) != 3) {
		u8 mod = modrm_mod(insn), rm = modrm_rm(insn);
		int n = 0;
		if (mod == 1)
			n = 1;
		else if (insn->addr_bytes == 2)
			n = (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
		else if (mod == 2 || (mod == 0 && rm == 5) ||
			 (mod == 0 && insn->sib.nbytes && sib_base(insn) == 5))
			n = 4;
		if (n) {
			if (!insn_has_bytes(insn, n))
				return -ENODATA;
			insn->displacement.value = take_signed(insn, n);
			insn->displacement.nbytes = (u8)n;
		}
	}
	insn->displacement.seen = 1;
	return 0;
}

namespace {

[[nodiscard]] int take_immediate(struct decoded_insn *insn, struct insn_part *part, int n)
{
	if (!insn_has_bytes(insn, n))
		return -ENODATA;
	part->value = take_signed(insn, n);
	part->nbytes = (u8)n;
	return 0;
}

// An 8-byte value as two 4-byte halves in immediates 1 and 2.
[[nodiscard]] int take_immediate64(struct decoded_insn *insn)
{
	if (!insn_has_bytes(insn, 8))
		return -ENODATA;
	int err = take_immediate(insn, &insn->immediate1, 4);
	return err ? err : take_immediate(insn, &insn->immediate2, 4);
}

[[nodiscard]] int take_sized(struct decoded_insn *insn, int size)
{
	switch (size) {
	case 2:
	case 4:
		return take_immediate(insn, &insn->immediate1, size);
	case 8:
		return take_immediate64(insn);
	default:
		return -ENODATA;
	}
}

} // namespace

int decode_immediates(struct decoded_insn *insn)
{
	if (insn->immediate1.seen)
		return 0;
	int err = decode_displacement(insn);
	if (err)
		return err;
	const u8 *start = insn->next_byte;
	if (insn->attr & INAT_MOFFSET) {
		err = take_sized(insn, insn->addr_bytes);
		if (err)
			goto fail;
		goto done;
	}
	switch (inat_imm_kind(insn->attr)) {
	case 0:
		goto done;
	case INAT_IMM_BYTE:
		err = take_immediate(insn, &insn->immediate1, 1);
		break;
	case INAT_IMM_WORD:
		err = take_immediate(insn, &insn->immediate1, 2);
		break;
	case INAT_IMM_DWORD:
		err = take_immediate(insn, &insn->immediate1, 4);
		break;
	case INAT_IMM_QWORD:
		err = take_immediate64(insn);
		break;
	case INAT_IMM_PTR:
		if (insn->opnd_bytes != 2 && insn->opnd_bytes != 4) {
			err = -ENODATA;
			break;
		}
		err = take_immediate(insn, &insn->immediate1, insn->opnd_bytes);
		if (!err)
			err = take_immediate(insn, &insn->immediate2, 2);
		break;
	case INAT_IMM_VWORD32:
		if (insn->opnd_bytes == 2)
			err = take_immediate(insn, &insn->immediate1, 2);
		else if (insn->opnd_bytes == 4 || insn->opnd_bytes == 8)
			err = take_immediate(insn, &insn->immediate1, 4);
		else
			err = -ENODATA;
		break;
	case INAT_IMM_VWORD:
		err = take_sized(insn, insn->opnd_bytes);
		break;
	default:
		err = -ENODATA;
		break;
	}
	if (err)
		goto fail;
	if (insn->attr & INAT_SCNDIMM) {
		err = take_immediate(insn, &insn->immediate2, 1);
		if (err)
			goto fail;
	}
done:
	insn->immediate1.seen = 1;
	insn->immediate2.seen = 1;
	return 0;
fail:
	// A retry must re-read the same bytes.
	insn->next_byte = start;
	insn->immediate1.value = insn->immediate2.value = 0;
	insn->immediate1.nbytes = insn->immediate2.nbytes = 0;
	return err;
}

int decode_length(struct decoded_insn *insn)
{
	if (insn->length)
		return 0;
	int err = decode_immediates(insn);
	if (err)
		return err;
	insn->length = (u8)(insn->next_byte - insn->kaddr);
	return 0;
}

int insn_decoder_init(struct decoded_insn *insn, const void *buf, int len, int mode)
{
	decoder_reset(insn, buf, len, mode == INSN_MODE_64);
	int err = decode_length(insn);
	if (err)
		return err;
	if (!insn->prefixes.seen || !insn->opcode.seen || !insn->modrm.seen || !insn->sib.seen ||
	    !insn->displacement.seen || !insn->immediate1.seen)
		return -EINVAL;
	return 0;
}

bool modrm_is_ip_relative(struct decoded_insn *insn)
{
	if (!insn->x86_64 || decode_modrm(insn))
		return false;
	return insn->modrm.nbytes && modrm_mod(insn) == 0 && modrm_rm(insn) == 5;
}

bool insn_rep_prefixed(struct decoded_insn *insn)
{
	(void)decode_prefixes(insn);
	for (int i = 0; i < 4 && insn->prefixes.bytes[i]; i++) {
		u8 b = insn->prefixes.bytes[i];
		if (b == 0xf2 || b == 0xf3)
			return true;
	}
	return false;
}

int mmio_access_kind(struct decoded_insn *insn, int *bytes)
{
	*bytes = 0;
	if (decode_opcode(insn))
		return MMIO_DECODE_FAILED;
	const u8 *op = insn->opcode.bytes;
	int opsize = insn->opnd_bytes;
	if (insn->opcode.nbytes == 1) {
		switch (op[0]) {
		case 0x88: *bytes = 1; return MMIO_WRITE;
		case 0x89: *bytes = opsize; return MMIO_WRITE;
		case 0xc6: *bytes = 1; return MMIO_WRITE_IMM;
		case 0xc7: *bytes = opsize; return MMIO_WRITE_IMM;
		case 0x8a: *bytes = 1; return MMIO_READ;
		case 0x8b: *bytes = opsize; return MMIO_READ;
		case 0xa4: *bytes = 1; return MMIO_MOVS;
		case 0xa5: *bytes = opsize; return MMIO_MOVS;
		default: return MMIO_DECODE_FAILED;
		}
	}
	if (insn->opcode.nbytes == 2 && op[0] == 0x0f) {
		switch (op[1]) {
		case 0xb6: *bytes = 1; return MMIO_READ_ZERO_EXTEND;
		case 0xb7: *bytes = 2; return MMIO_READ_ZERO_EXTEND;
		case 0xbe: *bytes = 1; return MMIO_READ_SIGN_EXTEND;
		case 0xbf: *bytes = 2; return MMIO_READ_SIGN_EXTEND;
		default: return MMIO_DECODE_FAILED;
		}
	}
	return MMIO_DECODE_FAILED;
}
