// Host stand-ins of what the fix-ups, the oops report and the unwinder take from the kernel
// image: the boot task with its start-up stack (which the tests fill with synthetic frames),
// the CPU entry area, the fault record, the end of a task, and the no-fault kernel read.
#include <errno.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <string.h>

#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <zantor/extable.h>
#include <zantor/panic.h>
#include <zantor/sched.h>

#include "traps_shim.h"

// Kernel addresses have bit 31 set, and the unwinder relies on it (a frame pointer with bit 31
// clear encodes a register frame): the boot task's stack sits at a fixed high address, mapped
// on first use.
constexpr uintptr_t SHIM_INIT_STACK = 0xe0000000u;
__asm__(".globl init_stack\n.set init_stack, 0xe0000000");

bool shim_init_stack_map(void)
{
	void *p = mmap((void *)SHIM_INIT_STACK, THREAD_SIZE, PROT_READ | PROT_WRITE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (p == (void *)SHIM_INIT_STACK)
		return true;
	// Already mapped by an earlier call.
	return p == MAP_FAILED && errno == EEXIST;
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
