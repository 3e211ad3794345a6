// Who prints a new record, and when: the console priority of this CPU (normal, emergency
// section, panic), the deferred sections in which legacy consoles are never printed from this
// CPU, and the four-way flush decision the store and the console code share.
#include <zantor/bug.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>

#include "internal.h"

namespace {

// Emergency nesting: one global count until per-CPU data is ready.
int nbcon_emergency_nesting_early;
DEFINE_PER_CPU(int, nbcon_emergency_nesting);
// Deferred sections of this CPU (printk context counter).
DEFINE_PER_CPU(int, printk_context);

int *nbcon_emergency_nesting_ptr(void)
{
	if (!READ_ONCE(printk_percpu_data_ready_flag))
		return &nbcon_emergency_nesting_early;
	return this_cpu_ptr(&nbcon_emergency_nesting);
}

} // namespace

enum nbcon_prio nbcon_cpu_priority(void)
{
	if (this_cpu_in_panic())
		return NBCON_PRIO_PANIC;
	if (*nbcon_emergency_nesting_ptr())
		return NBCON_PRIO_EMERGENCY;
	return NBCON_PRIO_NORMAL;
}

void console_emergency_section_enter(void)
{
	preempt_disable();
	(*nbcon_emergency_nesting_ptr())++;
}

void console_emergency_section_exit(void)
{
	int *nesting = nbcon_emergency_nesting_ptr();

	// An unbalanced exit never disabled preemption: re-enabling would underflow the count.
	if (WARN_ON_ONCE(*nesting == 0))
		return;
	(*nesting)--;
	preempt_enable();
}

void printk_defer_section_enter(void)
{
	this_cpu_inc(printk_context);
}

void printk_defer_section_leave(void)
{
	this_cpu_dec(printk_context);
}

bool is_printk_legacy_deferred(void)
{
	return in_nmi() || this_cpu_read(printk_context) > 0 || printk_cpu_sync_owned();
}

void printk_get_console_flush_type_prio(struct console_flush_type *ft, int prio)
{
	bool nbcon_usable = have_nbcon_console && !have_boot_console;
	bool legacy = have_legacy_console || have_boot_console;
	bool offload_blocked = READ_ONCE(printk_offload_blocked);

	*ft = {};
	switch (prio) {
	case NBCON_PRIO_NORMAL:
		if (nbcon_usable) {
			if (printk_kthreads_running && !offload_blocked)
				ft->nbcon_offload = true;
			else
				ft->nbcon_atomic = true;
		}
		if (legacy) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			else if (!offload_blocked)
				ft->legacy_offload = true;
		}
		break;
	case NBCON_PRIO_EMERGENCY:
		if (nbcon_usable)
			ft->nbcon_atomic = true;
		if (legacy) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			else if (!offload_blocked)
				ft->legacy_offload = true;
		}
		break;
	case NBCON_PRIO_PANIC:
		if (nbcon_usable)
			ft->nbcon_atomic = true;
		if (legacy) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			// Direct non-blocking printing comes first unless legacy consoles were
			// allowed to print synchronously in panic.
			if (ft->nbcon_atomic && !legacy_allow_panic_sync)
				ft->legacy_direct = false;
		}
		break;
	default:
		WARN_ON_ONCE(true);
		break;
	}
}

void printk_get_console_flush_type(struct console_flush_type *ft)
{
	printk_get_console_flush_type_prio(ft, nbcon_cpu_priority());
}
