// The panic path's platform inside a test process: restart and the final loop return to the
// test (or abort the process), delays are counted, and the log services that the path calls
// exist as no-ops where the kernel log's own sources are not part of the test binary.
#include <atomic>
#include <stdio.h>
#include <stdlib.h>

#include <zantor/console.h>
#include <zantor/irqflags.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>

#include "panic_shim.h"
#include "shim.h"

jmp_buf *shim_panic_catch;
unsigned long shim_panic_delay_limit_ms = 1000000;
void (*shim_panic_delay_hook)(unsigned int ms);
bool shim_bug_trap_address_ok = true;
static std::atomic<unsigned long> delay_total;

static __attribute__((noreturn)) void shim_panic_leave(int how)
{
	if (shim_panic_catch)
		longjmp(*shim_panic_catch, how);
	fprintf(stderr, "%s\nhost test process stopped in the panic path\n",
		shim_printk_text().c_str());
	abort();
}

unsigned long shim_panic_delay_total_ms()
{
	return delay_total.load();
}

void shim_panic_recover()
{
	panic_reset();
	oops_in_progress = 0;
	printk_suppressed = 0;
	while (preempt_count())
		preempt_count_sub(1);
	arch_local_irq_enable();
}

void shim_panic_reset()
{
	shim_panic_recover();
	delay_total = 0;
	shim_panic_delay_limit_ms = 1000000;
	shim_panic_delay_hook = nullptr;
	shim_bug_trap_address_ok = true;
	panic_timeout = 0;
	panic_on_warn = 0;
	warn_limit = 0;
	panic_blink = nullptr;
}

void panic_delay_ms(unsigned int ms)
{
	if (shim_panic_delay_hook)
		shim_panic_delay_hook(ms);
	if ((delay_total += ms) > shim_panic_delay_limit_ms)
		shim_panic_leave(SHIM_PANIC_LOOPING);
}

void emergency_restart(void)
{
	shim_panic_leave(SHIM_PANIC_RESTARTED);
}

bool bug_trap_address_valid(unsigned long addr)
{
	(void)addr;
	return shim_bug_trap_address_ok;
}

void print_loaded_modules(void)
{
	_printk(KERN_DEFAULT "Modules linked in:\n");
}

const char *preempt_model_string(void)
{
	return "PREEMPT(undef)";
}

// The kernel log's services, as no-ops unless the log's sources are linked in.
__attribute__((weak)) int printk_suppressed;
__attribute__((weak)) void console_verbose(void) {}
__attribute__((weak)) void console_unblank_all(void) {}
__attribute__((weak)) void console_panic_flush(int mode) { (void)mode; }
__attribute__((weak)) void console_allow_legacy_panic_print(void) {}
__attribute__((weak)) void console_emergency_section_enter(void) {}
__attribute__((weak)) void console_emergency_section_exit(void) {}
__attribute__((weak)) void log_reader_wake(void) {}
