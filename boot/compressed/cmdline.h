// Command-line scanning of the boot image. The line is at command_line_address; scanning never
// leaves the 64 KiB window that starts at that address rounded down to 16 bytes.
#pragma once

#include "boot.h"

// Value of the last word "name=value" (up to the next white space) copied into buf, at most
// size - 1 characters, terminated when size is nonzero. Returns the full value length of that
// last word, -1 when no word matched or there is no command line.
int cmdline_option_value(const char *name, char *buf, int size);
// 1-based position of the first word equal to name, 0 when none, -1 without a command line.
int cmdline_word_position(const char *name);
