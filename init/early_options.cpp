// The early parse of the command line: every word whose name matches an early boot option runs
// that option's handler with the word's value, during the architecture set-up.
#include <asm/setup.h>
#include <zantor/init.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>
#include <zantor/start.h>
#include <zantor/string.h>

#include "init_args.h"

int early_option_dispatch(char *param, char *val, const char *doing, void *arg)
{
	(void)doing;
	(void)arg;
	// Every matching record runs: an option may be early in two subsystems.
	for (const struct boot_option_entry *p = boot_option_table_start; p < boot_option_table_end; p++) {
		if (p->early && param_name_equal(param, p->name) && p->handler(val) != 0)
			pr_warn("Malformed early option '%s'\n", param);
	}
	return 0;
}

void early_options_parse(void)
{
	static bool done;
	static char scratch[COMMAND_LINE_SIZE];

	if (done)
		return;
	memcpy(scratch, boot_cmdline_buffer, COMMAND_LINE_SIZE);
	scratch[COMMAND_LINE_SIZE - 1] = '\0';
	(void)param_args_parse("early options", scratch, nullptr, 0, 0, 0, nullptr,
			       early_option_dispatch);
	done = true;
}
