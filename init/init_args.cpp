// Words of the command line that no part of the kernel claims: they become the first user
// program's arguments and environment strings, and are reported once.
#include <zantor/bootmem.h>
#include <zantor/bug.h>
#include <zantor/err.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>
#include <zantor/string.h>

#include "init_args.h"

const char *init_argv[INIT_SLOTS] = { "init", nullptr };
const char *init_envp[INIT_SLOTS] = { "HOME=/", "TERM=orvik", nullptr };
const char *init_overflow_kind;
const char *init_overflow_param;

// Puts back the '=' that the word splitter replaced, and the value right after it when a
// quote was removed in between.
static void option_equals_restore(char *param, char *val)
{
	if (!val)
		return;
	char *name_end = param + strlen(param);
	if (val == name_end + 1) {
		*name_end = '=';
	} else if (val == name_end + 2 && val[-1] == '"') {
		*name_end = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		BUG();
	}
}

static bool prefix_equal(const char *word, const char *prefix)
{
	return strncmp(word, prefix, strlen(prefix)) == 0;
}

// Walks the boot options for a late handler of the word. True when the word is consumed.
static bool obsolete_or_late_option(char *word)
{
	bool had_early = false;

	for (const struct boot_option_entry *p = boot_option_table_start; p < boot_option_table_end; p++) {
		size_t n = strlen(p->name);
		if (!param_name_equal_n(word, p->name, n))
			continue;
		if (p->early) {
			// Already handled by the early parse; a late handler may still want it.
			if (word[n] == '\0' || word[n] == '=')
				had_early = true;
		} else if (!p->handler) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->name);
			return true;
		} else if (p->handler(word + n)) {
			return true;
		}
	}
	return had_early;
}

static void init_argv_store(char *word, bool fill_overflow_slot)
{
	unsigned int i;

	for (i = 0; init_argv[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			init_overflow_kind = "init";
			init_overflow_param = word;
			if (!fill_overflow_slot)
				return;
			i++;
			break;
		}
	}
	init_argv[i] = word;
}

int unknown_option_to_init(char *param, char *val, const char *doing, void *arg)
{
	(void)doing;
	(void)arg;
	size_t len = strlen(param);

	option_equals_restore(param, val);
	if (prefix_equal(param, "BOOT_IMAGE=") || prefix_equal(param, "kexec"))
		return 0;
	if (obsolete_or_late_option(param))
		return 0;
	// A parameter of a module that is not built in.
	if (memchr(param, '.', len))
		return 0;
	if (init_overflow_kind)
		return 0;

	if (val) {
		unsigned int i;
		for (i = 0; init_envp[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				init_overflow_kind = "env";
				init_overflow_param = param;
			}
			if (strncmp(param, init_envp[i], len + 1) == 0)
				break;
		}
		init_envp[i] = param;
	} else {
		init_argv_store(param, true);
	}
	return 0;
}

int init_arg_append(char *param, char *val, const char *doing, void *arg)
{
	(void)doing;
	(void)arg;
	if (init_overflow_kind)
		return 0;
	option_equals_restore(param, val);
	init_argv_store(param, false);
	return 0;
}

void print_unknown_bootoptions(void)
{
	size_t len = 1;
	const char *const *p;

	if (init_overflow_kind)
		return;
	for (p = &init_argv[1]; *p; p++)
		len += strlen(*p) + 1;
	for (p = &init_envp[2]; *p; p++)
		len += strlen(*p) + 1;
	if (len == 1)
		return;

	char *buf = (char *)bootmem_alloc_aligned(len, 64);
	if (!buf) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = buf;
	for (p = &init_argv[1]; *p; p++) {
		*end++ = ' ';
		end = stpcpy(end, *p);
	}
	for (p = &init_envp[2]; *p; p++) {
		*end++ = ' ';
		end = stpcpy(end, *p);
	}
	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &buf[1]);
	bootmem_free(buf, len);
}

void boot_command_line_parse(char *line, const struct param_entry *params, unsigned int num)
{
	char *after_dashes = param_args_parse("Booting kernel", line, params, num, -1, -1, nullptr,
					      unknown_option_to_init);
	print_unknown_bootoptions();
	// Every word after "--" is an argument of the first program, with or without a value.
	if (!IS_ERR_OR_NULL(after_dashes))
		(void)param_args_parse("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr,
				       init_arg_append);
}
