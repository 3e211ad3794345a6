// Search of the kernel command line for CPU options that are needed before the option parser
// runs. Words are separated by any byte up to 0x20; at most 2,048 bytes are examined.
#include "cpu.h"

static constexpr int CMDLINE_SCAN_MAX = 2048;

static bool is_separator(char ch)
{
	return (unsigned char)ch <= 0x20;
}

int cmdline_find_option_bool(const char *cmdline, const char *word)
{
	if (!cmdline)
		return -1;
	int wlen = 0;
	while (word[wlen])
		wlen++;
	int pos = 0;
	while (pos < CMDLINE_SCAN_MAX && cmdline[pos]) {
		if (is_separator(cmdline[pos])) {
			pos++;
			continue;
		}
		int start = pos;
		while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && !is_separator(cmdline[pos]))
			pos++;
		if (pos - start == wlen && __builtin_memcmp(cmdline + start, word, wlen) == 0)
			return start + 1;
	}
	return 0;
}

int cmdline_find_option(const char *cmdline, const char *name, char *buf, int size)
{
	if (!cmdline)
		return -1;
	int nlen = 0;
	while (name[nlen])
		nlen++;
	int found = -1;
	int pos = 0;
	while (pos < CMDLINE_SCAN_MAX && cmdline[pos]) {
		if (is_separator(cmdline[pos])) {
			pos++;
			continue;
		}
		int start = pos;
		while (pos < CMDLINE_SCAN_MAX && cmdline[pos] && !is_separator(cmdline[pos]))
			pos++;
		if (pos - start <= nlen || cmdline[start + nlen] != '=' ||
		    __builtin_memcmp(cmdline + start, name, nlen) != 0)
			continue;
		// The last occurrence wins: copy every match over the previous one.
		int vstart = start + nlen + 1;
		found = pos - vstart;
		if (buf && size > 0) {
			int n = found < size - 1 ? found : size - 1;
			__builtin_memcpy(buf, cmdline + vstart, n);
			buf[n] = '\0';
		}
	}
	return found;
}
