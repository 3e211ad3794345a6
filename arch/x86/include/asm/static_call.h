// Static calls: each key has an 8-byte trampoline in kernel text, a jump to the current target
// (or a return when there is none) followed by a signature no other code holds; changing the
// target rewrites the trampoline's jump.
#pragma once

#include <zantor/types.h>

// Kinds of the instruction a site is rewritten into.
enum static_call_kind { SC_CALL = 0, SC_NOP = 1, SC_JMP = 2, SC_RET = 3 };

struct static_call_key {
	void *func;
};

constexpr int STATIC_CALL_TRAMP_SIZE = 8;
constexpr u8 STATIC_CALL_SIGNATURE[3] = { 0x0f, 0xb9, 0xcc };

extern "C" void static_call_return_stub(void);
extern "C" long __static_call_return0(void);

void arch_static_call_transform(void *site, void *tramp, void *func, bool tail);
void static_call_rewrite(void *insn, enum static_call_kind kind, void *func);
void static_call_set_target(struct static_call_key *key, void *tramp, void *func);

#define STATIC_CALL_KEY(name)   __SCK__##name
#define STATIC_CALL_TRAMP(name) __SCT__##name
#define STATIC_CALL_TRAMP_STR(name) "__SCT__" #name

// The trampoline starts as a jump to `func`; `func` must be an extern "C" function name.
#define __STATIC_CALL_TRAMP_JMP(name, func)                                     \
	__asm__(".pushsection .text, \"ax\"\n"                                  \
		".balign 8\n"                                                   \
		".globl " STATIC_CALL_TRAMP_STR(name) "\n"                      \
		STATIC_CALL_TRAMP_STR(name) ":\n"                               \
		".byte 0xe9\n"                                                  \
		".long " #func " - (. + 4)\n"                                   \
		".byte 0x0f, 0xb9, 0xcc\n"                                      \
		".type " STATIC_CALL_TRAMP_STR(name) ", @function\n"            \
		".size " STATIC_CALL_TRAMP_STR(name) ", 8\n"                    \
		".popsection\n")

// Declares key and trampoline with the function type of `func`.
#define DECLARE_STATIC_CALL(name, func)                                         \
	extern struct static_call_key STATIC_CALL_KEY(name);                    \
	extern "C" __typeof__(func) STATIC_CALL_TRAMP(name)

#define DEFINE_STATIC_CALL(name, func)                                          \
	DECLARE_STATIC_CALL(name, func);                                        \
	struct static_call_key STATIC_CALL_KEY(name) = { (void *)&func };       \
	__STATIC_CALL_TRAMP_JMP(name, func)

#define static_call(name) (STATIC_CALL_TRAMP(name))
#define static_call_update(name, func)                                          \
	static_call_set_target(&STATIC_CALL_KEY(name), (void *)&STATIC_CALL_TRAMP(name), (void *)(func))
