// Slab error reports: the bug banner, the fix line, the slab line and the error tail (taint
// and warning) that shutdown and misuse reports print.
#include <stdarg.h>

#include <zantor/bug.h>
#include <zantor/printk.h>
#include <zantor/seq_buf.h>
#include <zantor/sprintf.h>
#include <zantor/taint.h>

#include "slab_internal.h"

void slab_bug(const kmem_cache *c, const char *fmt, ...)
{
	char taint[64];
	seq_buf sb;
	va_list args;

	seq_buf_init(&sb, taint, sizeof(taint));
	taint_string_write(&sb, false);
	va_start(args, fmt);
	format_with_args vaf = { fmt, &args };
	pr_err("=============================================================================\n");
	pr_err("BUG %s (%s): %pV\n", c ? c->name : "<unknown>", seq_buf_str(&sb), &vaf);
	pr_err("-----------------------------------------------------------------------------\n\n");
	va_end(args);
}

void slab_fix(const kmem_cache *c, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	format_with_args vaf = { fmt, &args };
	pr_err("FIX %s: %pV\n", c->name, &vaf);
	va_end(args);
}

void slab_line_print(slab *s)
{
	unsigned long pflags = s->flags;
	pr_err("Slab 0x%p objects=%u used=%u fp=0x%p flags=%pGp\n", s, counters_objects(s->counters),
	       counters_inuse(s->counters), s->freelist, &pflags);
}

void slab_err_tail(void)
{
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	WARN_ON(1);
}
