// Boot-time code patching: alternative records (a site replaced by a sequence when a CPU
// feature says so), LOCK-prefix switching on single-CPU machines, and the flags of records.
#pragma once

#include <asm/cpufeature.h>
#include <zantor/compiler.h>
#include <zantor/types.h>

// One record of .altinstructions (packed, 14 bytes, little-endian). Both addresses are
// relative to the field that holds them.
struct __packed alt_patch_record {
	s32 site_offset;
	s32 repl_offset;
	u16 feature;   // word * 32 + bit of the capability words
	u16 flags;
	u8 site_len;   // at most 254
	u8 repl_len;
};
static_assert(sizeof(struct alt_patch_record) == 14);
static_assert(__builtin_offsetof(struct alt_patch_record, feature) == 8);
static_assert(__builtin_offsetof(struct alt_patch_record, site_len) == 12);

constexpr u16 ALT_FLAG_INVERT = 1u << 0;       // patch when the feature is absent
constexpr u16 ALT_FLAG_DIRECT_CALL = 1u << 1;  // indirect call through a pointer becomes direct
constexpr u32 ALT_FEATURE_LIMIT = 768;         // 24 capability words
constexpr int ALT_MAX_SITE_LEN = 254;

static inline u8 *alt_site_addr(const struct alt_patch_record *a)
{
	return (u8 *)&a->site_offset + a->site_offset;
}
static inline u8 *alt_repl_addr(const struct alt_patch_record *a)
{
	return (u8 *)&a->repl_offset + a->repl_offset;
}

// Debug mask bits ("debug-alternative").
constexpr unsigned DA_ALT = 1u << 0;
constexpr unsigned DA_SMP = 1u << 4;
extern unsigned alt_debug_mask;
// Set while the LOCK prefixes of registered code are DS prefixes (text_patch_mutex).
extern bool smp_single_cpu;

// alternatives_patched (asm/cpufeature.h) is defined with the boot-time patching.

// Targets of direct-call records: the replacement call is assembled to BUG_func; nop_func
// turns the whole site into padding.
extern "C" void BUG_func(void);
extern "C" void nop_func(void);

void alt_patch_range(struct alt_patch_record *first, struct alt_patch_record *end);
void alt_fill_nop(u8 *buf, int len);
void alt_merge_nops(const u8 *site, u8 *buf, int len);
void alt_relocate_copy(u8 *buf, const u8 *site, int site_len, const u8 *repl, int repl_len);
void alt_boot_patch(void);

// Text writers (asm/text-patching.h has the rest).
void *text_write_early(void *addr, const void *bytes, size_t len);

// Lock-prefix sites: switched to DS prefixes while only one CPU can run.
struct module;
void lock_sites_register(struct module *mod, const char *name, void *locks, void *locks_end,
			 void *text, void *text_end);
void lock_sites_unregister(struct module *mod);
void lock_sites_enable_smp(void);
bool lock_sites_in_range(void *start, void *end);

// Inline-asm pieces. An alternative site: `oldinstr`, padded with NOPs to the replacement's
// length, and a record naming `feature` (an asm operand string such as "%c[feat]", whose
// operand is an "i" constraint). Registers in the instructions take "%%".
#define ALT_RECORD(feature, flags)                                              \
	".pushsection .altinstructions, \"a\"\n"                                \
	" .long 661b - .\n"                                                     \
	" .long 6641f - .\n"                                                    \
	" .word " feature "\n"                                                  \
	" .word " flags "\n"                                                    \
	" .byte 663b - 661b\n"                                                  \
	" .byte 6642f - 6641f\n"                                                \
	".popsection\n"

#define ALTERNATIVE_FLAGS(oldinstr, newinstr, feature, flags)                   \
	"661:\n\t" oldinstr "\n662:\n"                                          \
	".skip -(((6642f - 6641f) - (662b - 661b)) > 0) * "                     \
	"((6642f - 6641f) - (662b - 661b)), 0x90\n"                             \
	"663:\n"                                                                \
	ALT_RECORD(feature, flags)                                              \
	".pushsection .altinstr_replacement, \"ax\"\n"                          \
	"6641:\n\t" newinstr "\n6642:\n"                                        \
	".popsection\n"

#define ALTERNATIVE(oldinstr, newinstr, feature) ALTERNATIVE_FLAGS(oldinstr, newinstr, feature, "0")

// A LOCK prefix that a single-CPU machine turns into a DS prefix.
#define LOCK_PREFIX_HERE                                                        \
	".pushsection .smp_locks, \"a\"\n"                                      \
	".balign 4\n"                                                           \
	".long 671f - .\n"                                                      \
	".popsection\n"                                                         \
	"671:"
#define LOCK_PREFIX LOCK_PREFIX_HERE "\n\tlock "

// Static capability test: the site is first a 5-byte jump to a stub that tests the bit in the
// boot CPU record at run time; start-up patching turns it into a jump to the absent path (the
// `always` record) and then, when the feature is present, into NOPs that fall through.
#define ALT_JMP32_TO(label) ".byte 0xe9\n .long " label " - (. + 4)\n"

template <u16 bit>
static __always_inline bool static_cpu_has(void)
{
	static_assert(bit < ALT_FEATURE_LIMIT);
	__asm__ goto("661:\n"
		     ALT_JMP32_TO("6f")
		     "662:\n663:\n"
		     ALT_RECORD("%c[always]", "0")
		     ".pushsection .altinstr_replacement, \"ax\"\n"
		     "6641:\n" ALT_JMP32_TO("%l[t_no]") "6642:\n"
		     ".popsection\n"
		     ALT_RECORD("%c[feature]", "0")
		     ".pushsection .altinstr_replacement, \"ax\"\n"
		     "6641:\n6642:\n"
		     ".popsection\n"
		     ".pushsection .altinstr_aux, \"ax\"\n"
		     "6:\n"
		     " testb %[bitnum], %a[cap_byte]\n"
		     " jnz %l[t_yes]\n"
		     " jmp %l[t_no]\n"
		     ".popsection\n"
		     : : [always] "i"(X86_FEATURE_ALWAYS), [feature] "i"(bit),
		       [bitnum] "i"((u8)(1u << (bit & 7))),
		       [cap_byte] "i"(&((const u8 *)boot_cpu_data.capability)[bit >> 3])
		     : : t_yes, t_no);
t_yes:
	return true;
t_no:
	return false;
}
