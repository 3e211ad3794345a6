// Helpers for option values on the command line and in module parameters: the next word of a
// line, integers and integer lists with ranges, sizes with a binary suffix, words in a list.
#pragma once

#include <zantor/types.h>

// Splits off the next word of args in place (quotes honoured, "name=value" split at the first
// '='); returns the rest of the line after the word and its trailing blanks.
char *next_arg(char *args, char **param, char **val);
// 0: no number; 1: a number that nothing continues; 2: a number and ',' (skipped); 3: a number
// and '-' (a range; *str stays at the '-').
int get_option(char **str, int *value);
// ints[0] receives the number of values, ints[1..nints-1] the values (nints 0: count only).
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
bool option_in_list(const char *str, const char *option);
