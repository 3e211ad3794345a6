// Start-up case "x86-gp-hint" (test image only): a general protection fault with error code 0
// from FXSAVE to a buffer 8 bytes past a 16-byte boundary is reported with the operand's
// address. FPU instructions live in files of their own.
#include <asm/traps.h>
#include <zantor/notifier.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "../../../../kernel/boottest/boottest.h"

extern "C" const char x86_gp_resume[];
static char x86_gp_name[96];

static int x86_gp_notify(struct notifier_entry *, unsigned long event, void *data)
{
	struct die_args *args = (struct die_args *)data;
	if (event != DIE_OOPS)
		return NOTIFY_DONE;
	strscpy(x86_gp_name, args->str, sizeof(x86_gp_name));
	args->regs->ip = (unsigned long)x86_gp_resume;
	return NOTIFY_STOP;
}

static struct notifier_entry x86_gp_nb = { x86_gp_notify, nullptr, 0 };

static u8 x86_gp_area[512 + 32] __aligned(16);

static void boottest_x86_gp_hint(const char *name)
{
	char expect[96];
	void *target = x86_gp_area + 8;

	if (register_die_notifier(&x86_gp_nb)) {
		boottest_fail(name, "notifier not registered");
		return;
	}
	__asm__ __volatile__("fxsave (%0)\n"
			     ".globl x86_gp_resume\n"
			     "x86_gp_resume:\n" : : "r"(target) : "memory");
	unregister_die_notifier(&x86_gp_nb);
	snprintf(expect, sizeof(expect), "general protection fault, maybe for address 0x%lx",
		 (unsigned long)target);
	if (strcmp(x86_gp_name, expect))
		boottest_fail(name, "reported \"%s\", expected \"%s\"", x86_gp_name, expect);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(x86_gp_hint, "x86-gp-hint", boottest_x86_gp_hint, 1);
