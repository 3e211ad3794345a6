// A small formatter for the first kernel log, until the library's vsnprintf takes over.
#pragma once

#include <stdarg.h>
#include <stddef.h>

int interim_vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
