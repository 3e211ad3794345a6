// The early parse of the command line: every word whose name matches an early boot option
// runs that option's handler with the word's value.
#include <asm/setup.h>
#include <zantor/init.h>
#include <zantor/printk.h>
#include <zantor/start.h>

bool param_name_equal(const char *a, const char *b)
{
	for (;; a++, b++) {
		char ca = *a == '-' ? '_' : *a;
		char cb = *b == '-' ? '_' : *b;
		if (ca != cb)
			return false;
		if (!ca)
			return true;
	}
}

static bool is_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits off the next word in place: name, optional value after the first '=', double quotes
// around the word or the value removed. Returns the text after the word.
static char *next_word(char *args, char **name, char **value)
{
	bool in_quote = false;
	if (*args == '"') {
		args++;
		in_quote = true;
	}
	char *equals = nullptr;
	size_t i = 0;
	for (; args[i]; i++) {
		if (is_space(args[i]) && !in_quote)
			break;
		if (!equals && args[i] == '=')
			equals = args + i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}
	*name = args;
	*value = nullptr;
	if (equals) {
		*equals = '\0';
		*value = equals + 1;
		if (**value == '"') {
			(*value)++;
			if (i > 0 && args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (i > 0 && args[i - 1] == '"' && !equals)
		args[i - 1] = '\0';
	char *next = args + i;
	if (*next)
		*next++ = '\0';
	while (is_space(*next))
		next++;
	return next;
}

static void early_option_dispatch(char *param, char *value)
{
	for (const boot_option_entry *p = __setup_start; p < __setup_end; p++) {
		if (p->early && param_name_equal(param, p->name) && p->handler(value) != 0)
			_printk(KERN_WARNING "Malformed early option '%s'\n", param);
	}
}

void early_options_parse(void)
{
	static bool done;
	static char scratch[COMMAND_LINE_SIZE];
	if (done)
		return;
	__builtin_memcpy(scratch, boot_cmdline_buffer, COMMAND_LINE_SIZE);
	char *args = scratch;
	while (is_space(*args))
		args++;
	while (*args) {
		char *name, *value;
		args = next_word(args, &name, &value);
		if (name[0] == '-' && name[1] == '-' && name[2] == '\0' && !value)
			break;
		early_option_dispatch(name, value);
	}
	done = true;
}
