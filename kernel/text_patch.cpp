// The always-resident code-patching entry points, over the x86 text-patching core: static-call
// site rewriting and function-tracer call sites.
#include <asm/alternative.h>
#include <asm/extable.h>
#include <asm/static_call.h>
#include <asm/text-patching.h>
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/text_patch.h>

bool ftrace_late_patching;
unsigned long ftrace_unexpected_code;

void static_call_site_write(void *site, int kind, void *func)
{
	static_call_rewrite(site, (enum static_call_kind)kind, func);
}

int ftrace_code_modify(unsigned long addr, const u8 *old_bytes, const u8 *new_bytes)
{
	constexpr size_t FTRACE_INSN_SIZE = 5;
	u8 cur[FTRACE_INSN_SIZE];
	if (copy_from_kernel_nofault(cur, (const void *)addr, FTRACE_INSN_SIZE)) {
		WARN_ON(1);
		return -EFAULT;
	}
	if (__builtin_memcmp(cur, old_bytes, FTRACE_INSN_SIZE) != 0) {
		ftrace_unexpected_code = addr;
		WARN_ON(1);
		return -EINVAL;
	}
	if (ftrace_late_patching)
		poke_batch_add((void *)addr, new_bytes, FTRACE_INSN_SIZE, nullptr);
	else
		text_write_early((void *)addr, new_bytes, FTRACE_INSN_SIZE);
	return 0;
}
