// The call table (one entry per number, read only by tracing) and the call names, generated from
// the same list as the dispatch switch.
#include <asm/syscall.h>
#include "syscall_entries.h"

namespace {

constexpr unsigned int row_numbers[] = {
#define SYSCALL(nr, name, impl) nr,
#define SYSCALL_UNASSIGNED(nr) nr,
#define SYSCALL_NOT_BUILT(nr, name) nr,
#include "syscall_list.h"
};
static_assert(sizeof(row_numbers) / sizeof(row_numbers[0]) == NR_syscalls);

// The tables below are indexed by position: every row must stand at its own number.
constexpr bool rows_in_order()
{
	for (unsigned int i = 0; i < NR_syscalls; i++)
		if (row_numbers[i] != i)
			return false;
	return true;
}
static_assert(rows_in_order(), "syscall_list.h rows are 0 .. 469, one each, in order");

const syscall_fn_t syscall_table[] = {
#define SYSCALL(nr, name, impl) x86_sys_##name,
#define SYSCALL_UNASSIGNED(nr) sys_ni_syscall,
#define SYSCALL_NOT_BUILT(nr, name) x86_sys_##name,
#include "syscall_list.h"
};
static_assert(sizeof(syscall_table) / sizeof(syscall_table[0]) == NR_syscalls);

const char *const syscall_names[] = {
#define SYSCALL(nr, name, impl) #name,
#define SYSCALL_UNASSIGNED(nr) nullptr,
#define SYSCALL_NOT_BUILT(nr, name) #name,
#include "syscall_list.h"
};

} // namespace

syscall_fn_t syscall_table_entry(unsigned int nr)
{
	return nr < NR_syscalls ? syscall_table[nr] : nullptr;
}

const char *syscall_name(unsigned int nr)
{
	return nr < NR_syscalls ? syscall_names[nr] : nullptr;
}
