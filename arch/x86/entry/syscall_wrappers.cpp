// The wrapper of every call row: reads the arguments from the frame in declaration order and
// calls the implementation named in the list (asm/syscall.h converts each argument).
#include <asm/syscall.h>
#include <zantor/syscalls.h>
#include "syscall_entries.h"

#define SYSCALL(nr, name, impl)                                      \
	long x86_sys_##name(const struct pt_regs *regs)              \
	{                                                            \
		return syscall_invoke<impl>(regs);                   \
	}
#define SYSCALL_NOT_BUILT(nr, name) SYSCALL(nr, name, sys_##name)
#include "syscall_list.h"
