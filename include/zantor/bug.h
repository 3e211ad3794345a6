// Warning and bug statements. A warning reports a broken assumption and lets execution go on; a
// bug statement reports a broken caller contract and never returns.
//
// A site compiles to one UD2 (0F 0B) plus a 12-byte record in __bug_table (file, line, flags;
// see bug_table.h). The invalid-opcode handler looks the record up by the UD2's address: a
// warning resumes after the UD2, a fatal bug ends in the oops path. Host tests keep plain calls
// into the test process's recorder (tests/host/shim).
#pragma once

#include <zantor/bug_table.h>
#include <zantor/compiler.h>
#include <zantor/taint.h>

// Once-per-site flags of WARN_ONCE live in a section of their own so that a reset of once-only
// warnings can clear all of them at once (the section name is a C identifier: the linker then
// provides __start_warn_once and __stop_warn_once).
#define __WARN_ONCE_FLAG __section("warn_once")

#ifdef ZANTOR_HOST
extern "C" __cold void warn_slowpath_null(const char *file, int line);
extern "C" __cold __printf(3, 4) void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...);
extern "C" __cold __noreturn void bug_report_fatal(const char *file, int line);

#define __warn_site() warn_slowpath_null(__FILE__, __LINE__)
#define __warn_site_fmt(fmt, ...) warn_slowpath_fmt(__FILE__, __LINE__, fmt, ##__VA_ARGS__)
#define __warn_site_once() do {                                                \
	static bool __warned __WARN_ONCE_FLAG;                                 \
	if (!__warned) {                                                       \
		__warned = true;                                               \
		__warn_site();                                                 \
	}                                                                      \
} while (0)
#define __bug_site() bug_report_fatal(__FILE__, __LINE__)
#else
// Prints the cut line and the site's message; the site's record then says not to print the cut
// line again.
__cold __printf(1, 2) void __warn_printk(const char *fmt, ...);

// The trap frame saves and restores every register and the flags, so the site clobbers none;
// "memory" keeps the stores before a site visible to the report.
#define __bug_record_site(flags)                                               \
	__asm__ __volatile__("1:\tud2\n"                                        \
			     "\t.pushsection __bug_table, \"aw\"\n"             \
			     "\t.balign 4\n"                                     \
			     "\t.long 1b\n"                                      \
			     "\t.long %c0\n"                                     \
			     "\t.word %c1\n"                                     \
			     "\t.word %c2\n"                                     \
			     "\t.popsection"                                     \
			     : : "i"(__FILE__), "i"(__LINE__), "i"(flags)       \
			     : "memory")

#define __warn_flags(extra) (BUGFLAG_WARNING | bugflag_taint(TAINT_WARN) | (extra))
#define __warn_site() __bug_record_site(__warn_flags(0))
#define __warn_site_fmt(fmt, ...) do {                                         \
	__warn_printk(fmt, ##__VA_ARGS__);                                     \
	__bug_record_site(__warn_flags(BUGFLAG_NO_CUT_HERE));            \
} while (0)
#define __warn_site_once() __bug_record_site(__warn_flags(BUGFLAG_ONCE))
#define __bug_site() do {                                                      \
	__bug_record_site(0);                                                  \
	__builtin_unreachable();                                               \
} while (0)
#endif

#define WARN_ON(condition) ({                                                  \
	bool __ret_warn_on = !!(condition);                                    \
	if (unlikely(__ret_warn_on))                                           \
		__warn_site();                                                 \
	unlikely(__ret_warn_on);                                               \
})

#define WARN(condition, fmt, ...) ({                                           \
	bool __ret_warn_on = !!(condition);                                    \
	if (unlikely(__ret_warn_on))                                           \
		__warn_site_fmt(fmt, ##__VA_ARGS__);                           \
	unlikely(__ret_warn_on);                                               \
})

#define WARN_ON_ONCE(condition) ({                                             \
	bool __ret_warn_once = !!(condition);                                  \
	if (unlikely(__ret_warn_once))                                         \
		__warn_site_once();                                            \
	unlikely(__ret_warn_once);                                             \
})

// The message is printed before the site's record is reached, so the once flag is a byte of
// the site's own.
#define WARN_ONCE(condition, fmt, ...) ({                                      \
	static bool __warned __WARN_ONCE_FLAG;                                 \
	bool __ret_warn_once = !!(condition);                                  \
	if (unlikely(__ret_warn_once) && !__warned) {                          \
		__warned = true;                                               \
		__warn_site_fmt(fmt, ##__VA_ARGS__);                           \
	}                                                                      \
	unlikely(__ret_warn_once);                                             \
})

#define BUG() __bug_site()

#define BUG_ON(condition) do {                                                 \
	if (unlikely(condition))                                               \
		BUG();                                                         \
} while (0)

#define BUILD_BUG_ON(condition) static_assert(!(condition), "BUILD_BUG_ON(" #condition ")")
