// The runner of the start-up test cases: the last initcall of the test image. With
// "boottest.run=" it runs the named cases in the order given ("all": every non-fatal case;
// "<group>": every case named "<group>/..." but those that end the boot),
// prints the end line and restarts the machine.
#include <asm/reboot.h>
#include <stdarg.h>
#include <zantor/init.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "boottest.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "boottest."

static char *boottest_run_list;
module_param_named(run, boottest_run_list, charp, 0444);

void boottest_pass(const char *name)
{
	pr_info("ok - %s\n", name);
}

void boottest_fail(const char *name, const char *fmt, ...)
{
	char why[256];
	va_list args;

	va_start(args, fmt);
	vscnprintf(why, sizeof(why), fmt, args);
	va_end(args);
	pr_info("not ok - %s: %s\n", name, why);
}

// Whether a case belongs to the group: "all" holds every case, "<group>" every case named
// "<group>/...".
static bool boottest_in_group(const struct boottest_case *c, const char *group, size_t len)
{
	if (!group)
		return true;
	return strncmp(c->name, group, len) == 0 && c->name[len] == '/';
}

// The cases of a group, in name order (the table's order is the compiler's): "all" takes
// only those any run may take, a named group also those that belong to runs of their own;
// false when the group has none.
static bool boottest_run_group(const char *group, size_t len)
{
	const char *last = "";
	bool ran = false;

	for (;;) {
		const struct boottest_case *next = nullptr;
		for (const struct boottest_case *c = __start_boottest_cases; c < __stop_boottest_cases; c++) {
			bool runs = group ? c->fatal != BOOTTEST_FATAL : c->fatal == BOOTTEST_ANY;
			if (runs && boottest_in_group(c, group, len) && strcmp(c->name, last) > 0 &&
			    (!next || strcmp(c->name, next->name) < 0))
				next = c;
		}
		if (!next)
			return ran;
		next->run(next->name);
		last = next->name;
		ran = true;
	}
}

static void boottest_run_named(const char *word, size_t len)
{
	if (len == 3 && strncmp(word, "all", 3) == 0) {
		(void)boottest_run_group(nullptr, 0);
		return;
	}
	for (const struct boottest_case *c = __start_boottest_cases; c < __stop_boottest_cases; c++) {
		if (strlen(c->name) == len && strncmp(c->name, word, len) == 0) {
			c->run(c->name);
			return;
		}
	}
	if (boottest_run_group(word, len))
		return;
	pr_info("not ok - boottest: no case named %.*s\n", (int)len, word);
}

static int boottest_runner(void)
{
	if (!boottest_run_list)
		return 0;
	for (const char *p = boottest_run_list; *p;) {
		const char *comma = strchrnul(p, ',');
		if (comma > p)
			boottest_run_named(p, (size_t)(comma - p));
		p = *comma ? comma + 1 : comma;
	}
	pr_info("boottest: end\n");
	// The native restart ("reboot: machine restart"); the emergency path if it comes back.
	machine_do_restart(nullptr);
	machine_restart_emergency();
}
late_initcall_sync(boottest_runner);
