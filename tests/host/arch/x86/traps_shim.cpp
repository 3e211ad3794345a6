// Host stand-ins of what the fix-ups, the oops report and the unwinder take from the kernel
// image: the boot task with its start-up stack (which the tests fill with synthetic frames),
// the CPU entry area, the fault record, the end of a task, and the no-fault kernel read.
#include <setjmp.h>
#include <string.h>

#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <zantor/errno.h>
#include <zantor/extable.h>
#include <zantor/panic.h>
#include <zantor/sched.h>

#include "traps_shim.h"

extern "C" {
alignas(8192) unsigned long init_stack[THREAD_SIZE / sizeof(long)];
}
__attribute__((weak)) struct task_struct init_task;

alignas(4096) static unsigned char cea_block[0xa000];

unsigned long cpu_entry_area_base(unsigned int)
{
	return (unsigned long)cea_block;
}

static struct x86_fault_record fault_record;

struct x86_fault_record *current_fault_record(void)
{
	return &fault_record;
}

void stack_rewind_and_die(int signr)
{
	panic("stack_rewind_and_die(%d)", signr);
}

const struct extable_record *shim_extable;
size_t shim_extable_count;

const struct extable_record *exception_entry_lookup(unsigned long address)
{
	return shim_extable ? exception_table_search(shim_extable, shim_extable_count, address) : nullptr;
}

uintptr_t shim_nofault_limit = 0x10000;

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	uintptr_t from = (uintptr_t)src;
	if (from < shim_nofault_limit || size > ~from)
		return -EFAULT;
	memcpy(dst, src, size);
	return 0;
}
