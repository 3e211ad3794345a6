// Warning and bug statements. A warning reports a broken assumption and lets execution go on; a
// bug statement reports a broken caller contract and never returns.
//
// Call sites only ever use the macros below. Their expansion is free to change (a trap with a
// site record instead of a call) without touching a single caller.
#pragma once

#include <zantor/compiler.h>

// Report of one warning site: file and line of the site, optional message.
extern "C" __cold void warn_slowpath_null(const char *file, int line);
extern "C" __cold __printf(3, 4) void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...);
// Report of a fatal bug site: prints "kernel BUG at <file>:<line>!" and does not return.
extern "C" __cold __noreturn void bug_report_fatal(const char *file, int line);

// Once-per-site flags live in a section of their own so that a reset of once-only warnings can
// clear all of them at once (the section name is a C identifier: the linker then provides
// __start_warn_once and __stop_warn_once).
#define __WARN_ONCE_FLAG __section("warn_once")

#define WARN_ON(condition) ({                                                  \
	bool __ret_warn_on = !!(condition);                                    \
	if (unlikely(__ret_warn_on))                                           \
		warn_slowpath_null(__FILE__, __LINE__);                        \
	unlikely(__ret_warn_on);                                               \
})

#define WARN(condition, fmt, ...) ({                                           \
	bool __ret_warn_on = !!(condition);                                    \
	if (unlikely(__ret_warn_on))                                           \
		warn_slowpath_fmt(__FILE__, __LINE__, fmt, ##__VA_ARGS__);     \
	unlikely(__ret_warn_on);                                               \
})

#define WARN_ON_ONCE(condition) ({                                             \
	static bool __warned __WARN_ONCE_FLAG;                                 \
	bool __ret_warn_once = !!(condition);                                  \
	if (unlikely(__ret_warn_once) && !__warned) {                          \
		__warned = true;                                               \
		warn_slowpath_null(__FILE__, __LINE__);                        \
	}                                                                      \
	unlikely(__ret_warn_once);                                             \
})

#define WARN_ONCE(condition, fmt, ...) ({                                      \
	static bool __warned __WARN_ONCE_FLAG;                                 \
	bool __ret_warn_once = !!(condition);                                  \
	if (unlikely(__ret_warn_once) && !__warned) {                          \
		__warned = true;                                               \
		warn_slowpath_fmt(__FILE__, __LINE__, fmt, ##__VA_ARGS__);     \
	}                                                                      \
	unlikely(__ret_warn_once);                                             \
})

#define BUG() bug_report_fatal(__FILE__, __LINE__)

#define BUG_ON(condition) do {                                                 \
	if (unlikely(condition))                                               \
		BUG();                                                         \
} while (0)

#define BUILD_BUG_ON(condition) static_assert(!(condition), "BUILD_BUG_ON(" #condition ")")
