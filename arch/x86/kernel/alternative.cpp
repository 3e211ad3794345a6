// Alternatives: the boot-time rewrite of feature-dependent sites, the relocation of a moved
// replacement's relative branches, and the merging of NOP runs into single padding items.
#include <asm/alternative.h>
#include <asm/cpufeature.h>
#include <asm/insn.h>
#include <asm/nops.h>
#include <zantor/bug.h>
#include <zantor/printk.h>

bool alternatives_patched;
unsigned alt_debug_mask;

const u8 nop_table[ASM_NOP_MAX + 1][ASM_NOP_MAX] = {
	{},
	{ 0x90 },
	{ 0x89, 0xf6 },
	{ 0x8d, 0x76, 0x00 },
	{ 0x8d, 0x74, 0x26, 0x00 },
	{ 0x3e, 0x8d, 0x74, 0x26, 0x00 },
	{ 0x8d, 0xb6, 0x00, 0x00, 0x00, 0x00 },
	{ 0x8d, 0xb4, 0x26, 0x00, 0x00, 0x00, 0x00 },
	{ 0x3e, 0x8d, 0xb4, 0x26, 0x00, 0x00, 0x00, 0x00 },
};

extern "C" void BUG_func(void)
{
	BUG();
}

extern "C" void nop_func(void)
{
}

namespace {

constexpr u8 JMP8 = 0xeb, JMP32 = 0xe9, CALL32 = 0xe8, INT3 = 0xcc;

#define DPRINTK(mask, fmt, ...) do {                                            \
	if (alt_debug_mask & (mask))                                            \
		_printk(KERN_DEBUG "SMP alternatives: " fmt "\n", ##__VA_ARGS__); \
} while (0)

void trace_bytes(const char *what, const u8 *site, const u8 *buf, int len)
{
	if (!(alt_debug_mask & DA_ALT) || len <= 0)
		return;
	_printk(KERN_DEBUG "SMP alternatives: %px: %s", site, what);
	for (int i = 0; i < len - 1; i++)
		_printk(KERN_CONT "%02hhx ", buf[i]);
	_printk(KERN_CONT "%02hhx\n", buf[len - 1]);
}

bool alt_is_nop(const struct decoded_insn *insn)
{
	if (insn->opcode.bytes[0] == 0x90 &&
	    (!insn->prefixes.nbytes || insn->prefixes.bytes[3] != 0xf3))
		return true;
	return insn->opcode.nbytes == 2 && insn->opcode.bytes[0] == 0x0f &&
	       insn->opcode.bytes[1] == 0x1f;
}

bool alt_is_relative_branch(const struct decoded_insn *insn)
{
	const u8 *op = insn->opcode.bytes;
	if (insn->opcode.nbytes == 1)
		return (op[0] >= 0x70 && op[0] <= 0x7f) || op[0] == JMP8 || op[0] == JMP32 ||
		       op[0] == CALL32;
	return insn->opcode.nbytes == 2 && op[0] == 0x0f && op[1] >= 0x80 && op[1] <= 0x8f;
}

// Adds delta to the immediate of width n at p; a 1- or 2-byte immediate that no longer fits
// means the text cannot run at its new place.
void alt_apply_reloc(u8 *p, int n, s32 delta)
{
	switch (n) {
	case 1: {
		s32 v = (s8)p[0] + delta;
		BUG_ON(v < -128 || v > 127);
		p[0] = (u8)v;
		break;
	}
	case 2: {
		s32 v = (s16)(u16)(p[0] | p[1] << 8) + delta;
		BUG_ON(v < -32768 || v > 32767);
		p[0] = (u8)v;
		p[1] = (u8)(v >> 8);
		break;
	}
	case 4: {
		u32 v = ((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24) + (u32)delta;
		p[0] = (u8)v;
		p[1] = (u8)(v >> 8);
		p[2] = (u8)(v >> 16);
		p[3] = (u8)(v >> 24);
		break;
	}
	default:
		BUG();
	}
}

void alt_put_s32(u8 *p, s32 v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (u8)((u32)v >> (8 * i));
}

s32 alt_get_s32(const u8 *p)
{
	return (s32)((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
}

// A direct-call record: the site is `call *ptr` (FF 15 abs32), the replacement a call to
// BUG_func that is retargeted at what ptr holds. Returns the working size.
int alt_direct_call(const struct alt_patch_record *a, const u8 *site, u8 *buf)
{
	if (a->repl_len != 5 || buf[0] != CALL32) {
		pr_err("SMP alternatives: ALT_FLAG_DIRECT_CALL set for a non-call replacement instruction\n");
		BUG();
	}
	if (a->site_len != 6 || site[0] != 0xff || site[1] != 0x15) {
		pr_err("SMP alternatives: ALT_FLAG_DIRECT_CALL set for unrecognized indirect call\n");
		BUG();
	}
	void (*const *slot)(void) = (void (*const *)(void))(uintptr_t)(u32)alt_get_s32(site + 2);
	void (*target)(void) = *slot;
	if (!target)
		target = BUG_func;
	alt_put_s32(buf + 1, alt_get_s32(buf + 1) + (s32)((uintptr_t)target - (uintptr_t)BUG_func));
	return target == nop_func ? 0 : 5;
}

} // namespace

void alt_fill_nop(u8 *buf, int len)
{
	if (len <= 0)
		return;
	if (len <= ASM_NOP_MAX) {
		__builtin_memcpy(buf, nop_table[len], (size_t)len);
		return;
	}
	// Longer runs jump over themselves; the bytes jumped over are breakpoints.
	if (len < 128) {
		buf[0] = JMP8;
		buf[1] = (u8)(len - 2);
		__builtin_memset(buf + 2, INT3, (size_t)len - 2);
	} else {
		buf[0] = JMP32;
		alt_put_s32(buf + 1, len - 5);
		__builtin_memset(buf + 5, INT3, (size_t)len - 5);
	}
}

void alt_merge_nops(const u8 *site, u8 *buf, int len)
{
	struct decoded_insn insn;
	for (int i = 0; i < len; i += insn.length) {
		if (insn_decoder_init(&insn, buf + i, len - i, INSN_MODE_KERN))
			return;
		if (!alt_is_nop(&insn))
			continue;
		if (i + insn.length == len)
			return;
		int end = i + insn.length;
		struct decoded_insn next;
		while (end < len) {
			if (insn_decoder_init(&next, buf + end, len - end, INSN_MODE_KERN) || !alt_is_nop(&next))
				break;
			end += next.length;
		}
		alt_fill_nop(buf + i, end - i);
		if (alt_debug_mask & DA_ALT) {
			_printk(KERN_DEBUG "SMP alternatives: %px: [%d:%d) optimized NOPs: ", site, i, end);
			for (int k = i; k < end; k++)
				_printk(KERN_CONT "%02hhx ", buf[k]);
			_printk(KERN_CONT "\n");
		}
		insn.length = (u8)(end - i);
	}
}

void alt_relocate_copy(u8 *buf, const u8 *site, int site_len, const u8 *repl, int repl_len)
{
	int len = site_len > repl_len ? site_len : repl_len;
	s32 delta = (s32)((uintptr_t)repl - (uintptr_t)site);
	struct decoded_insn insn;
	for (int i = 0; i < len; i += insn.length) {
		if (insn_decoder_init(&insn, buf + i, len - i, INSN_MODE_KERN)) {
			WARN_ONCE(true, "SMP alternatives: undecodable instruction in a replacement\n");
			return;
		}
		if (!alt_is_relative_branch(&insn))
			continue;
		int imm_at = i + insn.length - insn.immediate1.nbytes;
		uintptr_t target = (uintptr_t)repl + (uintptr_t)(i + insn.length) + (uintptr_t)insn.immediate1.value;
		// A branch inside the replacement, or to its very end, moves with it.
		bool inside = target >= (uintptr_t)repl && target - (uintptr_t)repl <= (uintptr_t)repl_len;
		if (!inside)
			alt_apply_reloc(buf + imm_at, insn.immediate1.nbytes, delta);
		if (insn.opcode.nbytes == 1 && insn.opcode.bytes[0] == JMP32) {
			s32 d = insn.immediate1.value + delta + 3;
			if (d >= -128 && d <= 127) {
				buf[i] = JMP8;
				buf[i + 1] = (u8)d;
				__builtin_memset(buf + i + 2, INT3, (size_t)insn.length - 2);
			}
		}
	}
	alt_merge_nops(site, buf, len);
}

void alt_patch_range(struct alt_patch_record *first, struct alt_patch_record *end)
{
	u8 buf[ALT_MAX_SITE_LEN];
	DPRINTK(DA_ALT, "alt table %px, -> %px", first, end);
	for (struct alt_patch_record *a = first; a < end; a++) {
		u8 *site = alt_site_addr(a);
		// Nested alternatives of one site all cover the longest of their sites.
		u8 longest = a->site_len;
		struct alt_patch_record *b = a + 1;
		for (; b < end && alt_site_addr(b) == site; b++)
			if (b->site_len > longest)
				longest = b->site_len;
		for (struct alt_patch_record *c = a; c < b; c++)
			c->site_len = longest;

		// A corrupt record must stop the boot rather than copy or jump anywhere.
		BUG_ON(a->site_len > ALT_MAX_SITE_LEN || a->repl_len > ALT_MAX_SITE_LEN);
		BUG_ON(a->feature >= ALT_FEATURE_LIMIT);
		// A replacement longer than its site would overwrite the code that follows it.
		BUG_ON(a->repl_len > a->site_len && !(a->flags & ALT_FLAG_DIRECT_CALL));

		int site_len = a->site_len;
		bool present = boot_cpu_has(a->feature);
		if (present == !!(a->flags & ALT_FLAG_INVERT)) {
			__builtin_memset(buf, 0, sizeof(buf));
			__builtin_memcpy(buf, site, (size_t)site_len);
			alt_merge_nops(site, buf, site_len);
			text_write_early(site, buf, (size_t)site_len);
			continue;
		}
		u8 *repl = alt_repl_addr(a);
		DPRINTK(DA_ALT, "feat: %d*32+%d, old: (%pS (%px) len: %d), repl: (%px, len: %d) flags: 0x%x",
			a->feature >> 5, a->feature & 31, site, site, site_len, repl, a->repl_len, a->flags);
		__builtin_memcpy(buf, repl, a->repl_len);
		int size = a->repl_len;
		if (a->flags & ALT_FLAG_DIRECT_CALL) {
			size = alt_direct_call(a, site, buf);
			site_len = 6;
		}
		for (int i = size; i < site_len; i++)
			buf[i] = 0x90;
		int final_len = size > site_len ? size : site_len;
		trace_bytes("  old_insn: ", site, site, site_len);
		trace_bytes("  rpl_insn: ", site, repl, a->repl_len);
		// A direct call was retargeted already; only moved code needs its branches fixed.
		alt_relocate_copy(buf, site, site_len, repl, size);
		trace_bytes("final_insn: ", site, buf, final_len);
		text_write_early(site, buf, (size_t)final_len);
	}
}
