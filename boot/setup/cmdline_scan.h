// Command-line scanning rules shared by the real-mode setup and its host tests. The line is
// reached through a reader, read(i) = byte i, for i below limit; a zero byte ends it early.
// A character is white space when its code is 0x20 or below.
#pragma once

#include <zantor/types.h>

static inline bool cmdline_is_space(u8 c)
{
	return c <= ' ';
}

// Value of the last word that reads "name=value": copies at most size - 1 of its characters into
// buf (terminated whenever size is nonzero) and returns the full length of that value, or -1
// when no word matches.
template <typename Read>
int cmdline_option_value(Read read, u32 limit, const char *name, char *buf, int size)
{
	enum { START, NAME, SKIP, VALUE } state = START;
	const char *q = name;
	int len = -1;

	if (size > 0)
		buf[0] = '\0';

	for (u32 i = 0; i < limit; i++) {
		u8 c = read(i);
		if (!c)
			break;

		switch (state) {
		case START:
			if (cmdline_is_space(c))
				break;
			q = name;
			state = NAME;
			[[fallthrough]];
		case NAME:
			if (!*q && c == '=') {
				len = 0;
				state = VALUE;
			} else if (*q && c == static_cast<u8>(*q)) {
				q++;
			} else {
				state = cmdline_is_space(c) ? START : SKIP;
			}
			break;
		case SKIP:
			if (cmdline_is_space(c))
				state = START;
			break;
		case VALUE:
			if (cmdline_is_space(c)) {
				state = START;
				break;
			}
			if (len < size - 1)
				buf[len] = static_cast<char>(c);
			len++;
			break;
		}
	}

	if (len >= 0 && size > 0)
		buf[len < size - 1 ? len : size - 1] = '\0';
	return len;
}

// 1-based position of the first word equal to name, 0 when there is none.
template <typename Read>
int cmdline_word_position(Read read, u32 limit, const char *name)
{
	enum { START, NAME, SKIP } state = START;
	const char *q = name;
	u32 word = 0;

	for (u32 i = 0; i < limit; i++) {
		u8 c = read(i);
		if (!c)
			break;

		switch (state) {
		case START:
			if (cmdline_is_space(c))
				break;
			word = i;
			q = name;
			state = NAME;
			[[fallthrough]];
		case NAME:
			if (!*q) {
				if (cmdline_is_space(c))
					return static_cast<int>(word + 1);
				state = SKIP;
			} else if (c == static_cast<u8>(*q)) {
				q++;
			} else {
				state = cmdline_is_space(c) ? START : SKIP;
			}
			break;
		case SKIP:
			if (cmdline_is_space(c))
				state = START;
			break;
		}
	}

	if (state == NAME && !*q)
		return static_cast<int>(word + 1);
	return 0;
}
