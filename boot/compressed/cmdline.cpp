// Command-line scanning: option values and whole-word positions.
#include "cmdline.h"

// Walks the command line one character at a time, yielding 0 at its terminator or at the end of
// the 64 KiB window (command_line_address rounded down to 16, plus 0x10000).
struct cmdline_cursor {
	const char *p;
	u32 left;
};

static bool cmdline_open(struct cmdline_cursor *c)
{
	u32 addr = boot_params_ptr->hdr.command_line_address;
	if (!addr)
		return false;
	c->p = (const char *)boot_phys_ptr(addr);
	c->left = 0x10000 - (addr & 0xF);
	return true;
}

static char cmdline_next(struct cmdline_cursor *c)
{
	if (!c->left)
		return '\0';
	c->left--;
	return *c->p++;
}

static bool cmdline_space(char c)
{
	return (u8)c <= ' ';
}

int cmdline_option_value(const char *name, char *buf, int size)
{
	struct cmdline_cursor cur;
	enum { WORD_START, MATCH_NAME, SKIP_WORD, COPY_VALUE } state = WORD_START;
	const char *np = name;
	char *out = buf;
	int room = size, len = -1;

	if (!cmdline_open(&cur)) {
		if (size > 0)
			buf[0] = '\0';
		return -1;
	}

	for (char c; (c = cmdline_next(&cur)); ) {
		switch (state) {
		case WORD_START:
			if (cmdline_space(c))
				break;
			state = MATCH_NAME;
			np = name;
			[[fallthrough]];
		case MATCH_NAME:
			if (!*np && c == '=') {
				// A new occurrence replaces the value of the previous one.
				state = COPY_VALUE;
				out = buf;
				room = size;
				len = 0;
			} else if (c == *np) {
				np++;
			} else {
				state = cmdline_space(c) ? WORD_START : SKIP_WORD;
			}
			break;
		case SKIP_WORD:
			if (cmdline_space(c))
				state = WORD_START;
			break;
		case COPY_VALUE:
			if (cmdline_space(c)) {
				state = WORD_START;
				break;
			}
			if (room > 1) {
				*out++ = c;
				room--;
			}
			len++;
			break;
		}
	}
	if (size > 0)
		*out = '\0';
	return len;
}

int cmdline_word_position(const char *name)
{
	struct cmdline_cursor cur;
	enum { WORD_START, MATCH_NAME, SKIP_WORD } state = WORD_START;
	const char *np = name;
	int pos = 0, word_start = 0;

	if (!cmdline_open(&cur))
		return -1;
	if (!*name)
		return 0;

	for (;;) {
		char c = cmdline_next(&cur);
		pos++;
		switch (state) {
		case WORD_START:
			if (!c)
				return 0;
			if (cmdline_space(c))
				break;
			state = MATCH_NAME;
			np = name;
			word_start = pos;
			[[fallthrough]];
		case MATCH_NAME:
			if (!*np && cmdline_space(c))
				return word_start;
			if (c && c == *np) {
				np++;
				break;
			}
			state = SKIP_WORD;
			[[fallthrough]];
		case SKIP_WORD:
			if (!c)
				return 0;
			if (cmdline_space(c))
				state = WORD_START;
			break;
		}
	}
}
