// Formatting into allocated strings: measure, allocate, format.
#include <zantor/kasprintf.h>

#include <zantor/bug.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	va_list measure;

	va_copy(measure, args);
	const int first = vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);

	char *p = static_cast<char *>(kmalloc(static_cast<size_t>(first) + 1, gfp));
	if (!p)
		return nullptr;
	// An argument that changed in between (a string written concurrently) is cut to the
	// measured length; the buffer is still whole and terminated.
	const int second = vsnprintf(p, static_cast<size_t>(first) + 1, fmt, args);
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     first, second, fmt);
	return p;
}

const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(args, const char *), gfp);
	return kvasprintf(gfp, fmt, args);
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	char *p = kvasprintf(gfp, fmt, args);
	va_end(args);
	return p;
}
