// Static-call trampolines: checking a trampoline's shape and rewriting its first instruction
// as a jump to the key's new target, a conditional jump, or a return.
#include <asm/static_call.h>
#include <asm/text-patching.h>
#include <zantor/bug.h>
#include <zantor/mutex.h>
#include <zantor/printk.h>
#include <zantor/start.h>

// The target of a conditional jump whose key has no function: return at once.
__asm__(".pushsection .text, \"ax\"\n"
	".globl static_call_return_stub\n"
	"static_call_return_stub:\n"
	"\tret\n"
	"\tint3\n"
	".type static_call_return_stub, @function\n"
	".size static_call_return_stub, 2\n"
	".popsection\n");

extern "C" long __static_call_return0(void)
{
	return 0;
}

namespace {

constexpr u8 JMP32 = 0xe9, RET = 0xc3, INT3 = 0xcc;

void put_rel32(u8 *p, const u8 *insn_end, const void *target)
{
	u32 rel = (u32)((uintptr_t)target - (uintptr_t)insn_end);
	for (int i = 0; i < 4; i++)
		p[i] = (u8)(rel >> (8 * i));
}

bool is_jcc32(const u8 *insn)
{
	return insn[0] == 0x0f && insn[1] >= 0x80 && insn[1] <= 0x8f;
}

} // namespace

void static_call_rewrite(void *insn, enum static_call_kind kind, void *func)
{
	u8 *p = (u8 *)insn;
	u8 buf[6];
	size_t size = 5;
	if (kind == SC_RET) {
		buf[0] = RET;
		__builtin_memset(buf + 1, INT3, 4);
	} else if (is_jcc32(p)) {
		buf[0] = 0x0f;
		buf[1] = p[1];
		put_rel32(buf + 2, p + 6, func ? func : (void *)static_call_return_stub);
		size = 6;
	} else {
		buf[0] = JMP32;
		put_rel32(buf + 1, p + 5, func);
	}
	if (__builtin_memcmp(p, buf, size) == 0)
		return;
	if (system_state == SYSTEM_BOOTING)
		text_write_early(p, buf, size);
	else
		text_poke_single_sync(p, buf, size, nullptr);
}

void arch_static_call_transform(void *site, void *tramp, void *func, bool)
{
	mutex_lock(&text_patch_mutex);
	if (tramp && !site) {
		const u8 *t = (const u8 *)tramp;
		if (__builtin_memcmp(t + 5, STATIC_CALL_SIGNATURE, 3) != 0) {
			pr_err("trampoline signature fail\n");
			BUG();
		}
		if (!(t[0] == JMP32 || t[0] == RET || is_jcc32(t))) {
			pr_err("unexpected static_call insn opcode 0x%x at %pS\n", t[0], tramp);
			BUG();
		}
		static_call_rewrite(tramp, func ? SC_JMP : SC_RET, func);
	}
	mutex_unlock(&text_patch_mutex);
}

// No CPU hot-plug exists yet, so nothing can bring a CPU up while the trampoline changes.
void static_call_set_target(struct static_call_key *key, void *tramp, void *func)
{
	WRITE_ONCE(key->func, func);
	arch_static_call_transform(nullptr, tramp, func, false);
}
