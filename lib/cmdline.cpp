// Command-line option helpers: word splitting with quotes, integers and integer lists with
// ranges, sizes with binary suffixes, and words in comma-separated lists.
#include <zantor/cmdline.h>
#include <zantor/ctype.h>
#include <zantor/kernel.h>
#include <zantor/kstrtox.h>
#include <zantor/string.h>

char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		// An '=' in the first position does not end the name.
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			quoted = true;
		}
	}
	// The closing quote of a quoted word or value.
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}
	return skip_spaces(args);
}

int get_option(char **str, int *value)
{
	char *cur = *str;
	int v;

	if (!cur || !*cur)
		return 0;
	if (*cur == '-')
		v = (int)(0 - simple_strtoull(++cur, str, 0));
	else
		v = (int)simple_strtoull(cur, str, 0);
	if (value)
		*value = v;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

// Writes first, first + 1, ... up to (not including) the upper bound after the '-' into at most
// room elements at out; returns upper - first. *str stays at the upper bound, which the caller
// reads next as an ordinary number.
static s64 get_range(char **str, int first, int *out, s64 room)
{
	int upper;

	(*str)++;
	upper = (int)simple_strtol(*str, nullptr, 0);
	for (int x = first; room > 0 && x < upper; x++, room--)
		*out++ = x;
	return (s64)upper - first;
}

// The index runs in 64 bits: a range such as 0-2147483647 would overflow an int and then make
// the next round write at a negative index. Values are written only below nints; the count
// saturates at INT_MAX.
char *get_options(const char *str, int nints, int *ints)
{
	bool validate = nints == 0;
	char *p = (char *)str;
	s64 i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;
		int res = get_option(&p, pint);

		if (res == 0)
			break;
		if (res == 3) {
			s64 room = validate ? 0 : nints - i;
			s64 range = get_range(&p, *pint, pint, room);

			if (range < 0)
				break;
			// The upper bound is read again in the next round.
			i += range - 1;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = (int)min<s64>(i - 1, INT_MAX);
	return p;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *end;
	unsigned long long ret = simple_strtoull(ptr, &end, 0);
	unsigned int shift = 0;

	switch (*end) {
	case 'E': case 'e':
		shift = 60;
		break;
	case 'P': case 'p':
		shift = 50;
		break;
	case 'T': case 't':
		shift = 40;
		break;
	case 'G': case 'g':
		shift = 30;
		break;
	case 'M': case 'm':
		shift = 20;
		break;
	case 'K': case 'k':
		shift = 10;
		break;
	default:
		break;
	}
	if (shift) {
		ret <<= shift;
		end++;
	}
	if (retptr)
		*retptr = end;
	return ret;
}

bool option_in_list(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}
