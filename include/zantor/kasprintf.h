// Formatting into newly allocated strings of exactly the right size.
#pragma once

#include <stdarg.h>
#include <zantor/compiler.h>
#include <zantor/slab.h>

// A new NUL-terminated string (free with kfree), or null when memory is short.
[[nodiscard]] __printf(2, 3) char *kasprintf(gfp_t gfp, const char *fmt, ...);
[[nodiscard]] char *kvasprintf(gfp_t gfp, const char *fmt, va_list args);
// As kvasprintf, but a format without conversions (or exactly "%s") is duplicated with
// kstrdup_const, which may return the constant itself: free with kfree_const.
[[nodiscard]] const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args);
