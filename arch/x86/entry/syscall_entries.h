// The generated per-call wrappers x86_sys_<name>, one for each call row of syscall_list.h. The
// table and the dispatch switch refer to these names only, so a host test can link both against
// wrappers of its own.
#pragma once

struct pt_regs;

#define SYSCALL(nr, name, impl) long x86_sys_##name(const struct pt_regs *regs);
#define SYSCALL_NOT_BUILT(nr, name) long x86_sys_##name(const struct pt_regs *regs);
#include "syscall_list.h"

long sys_ni_syscall(const struct pt_regs *regs);
