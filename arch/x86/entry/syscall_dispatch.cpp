// syscall_dispatch: one switch over the call number with a direct call per case. Built without
// jump tables, the compiler lowers it to a balanced tree of compares (a build check verifies
// that it takes no indirect branch).
#include <asm/syscall.h>
#include "syscall_entries.h"

long syscall_dispatch(const struct pt_regs *regs, unsigned int nr)
{
	switch (nr) {
#define SYSCALL(nr, name, impl) \
	case nr:                \
		return x86_sys_##name(regs);
#define SYSCALL_NOT_BUILT(nr, name) SYSCALL(nr, name, )
#include "syscall_list.h"
	default:
		return sys_ni_syscall(regs);
	}
}
