// Interim services of the warning and panic paths until the trap handler, the reboot code, the
// module loader, the scheduler and the calibrated delay loop exist: the call entry of WARN/BUG
// sites, the restart, the module list line, a busy-wait and the preemption model name.
#include <asm/io.h>
#include <asm/reboot.h>
#include <zantor/bug.h>
#include <zantor/bug_table.h>
#include <zantor/panic.h>
#include <zantor/printk.h>

// Size of the call instruction (E8 rel32) at every site.
constexpr unsigned long BUG_SITE_CALL_SIZE = 5;

bool bug_trap_address_valid(unsigned long addr)
{
	const u8 *insn = (const u8 *)addr;
	if (insn[0] != 0xe8)
		return false;
	s32 rel;
	__builtin_memcpy(&rel, insn + 1, sizeof(rel));
	return addr + BUG_SITE_CALL_SIZE + (unsigned long)rel == (unsigned long)&bug_trap_interim;
}

// A fatal site has no task to kill yet: the report ends in a panic.
static __noreturn void bug_fatal_die(void)
{
	oops_common_enter();
	dump_stack();
	oops_common_exit();
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	panic("Fatal exception");
}

extern "C" __noinline void bug_trap_interim(void)
{
	unsigned long addr = (unsigned long)__builtin_return_address(0) - BUG_SITE_CALL_SIZE;

	if (bug_trap_report(addr, nullptr) == BUG_TRAP_TYPE_BUG)
		bug_fatal_die();
}

void emergency_restart(void)
{
	machine_restart_emergency();
}

void print_loaded_modules(void)
{
	_printk(KERN_DEFAULT "Modules linked in:\n");
}

// A write to the unused diagnostic port 0x80 takes about a microsecond on the ISA timing that
// PC hardware and emulators keep, whatever the CPU speed: good enough until the delay loop is
// calibrated.
void panic_delay_ms(unsigned int ms)
{
	for (unsigned int i = 0; i < ms; i++)
		for (unsigned int j = 0; j < 1000; j++)
			outb(0, 0x80);
}

const char *preempt_model_string(void)
{
	return "PREEMPT(undef)";
}
