// The warning and bug site table: one 12-byte record per WARN/BUG site, collected by the linker
// into __bug_table, and the report that the trap path runs when a site fires.
#pragma once

#include <zantor/types.h>

struct register_frame;

// One site. Unsorted; the done bit is written at run time, so the table stays writable.
struct bug_record {
	u32 bug_addr;      // absolute address of the trap instruction
	const char *file;  // source path, or null
	u16 line;
	u16 flags;
};
static_assert(sizeof(struct bug_record) == 12);
static_assert(__builtin_offsetof(struct bug_record, file) == 4);
static_assert(__builtin_offsetof(struct bug_record, line) == 8);
static_assert(__builtin_offsetof(struct bug_record, flags) == 10);

constexpr u16 BUGFLAG_WARNING = 1u << 0;      // clear: a fatal bug
constexpr u16 BUGFLAG_ONCE = 1u << 1;         // report the first hit only
constexpr u16 BUGFLAG_DONE = 1u << 2;         // a once-site has fired
constexpr u16 BUGFLAG_NO_CUT_HERE = 1u << 3;  // the site printed its own cut line and message
constexpr u16 bugflag_taint(unsigned int taint) { return (u16)(taint << 8); }
static inline unsigned int bug_record_taint(const struct bug_record *bug) { return bug->flags >> 8; }

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,  // not a bug site
	BUG_TRAP_TYPE_WARN = 1,  // reported; execution goes on after the trap
	BUG_TRAP_TYPE_BUG = 2,   // reported; the caller dies through the oops path
};

// The image's table (the linker script brackets the section).
extern "C" struct bug_record __start___bug_table[], __stop___bug_table[];

// Reports the site at addr; regs is the trap frame, or null where there is none.
enum bug_trap_type bug_trap_report(unsigned long addr, struct register_frame *regs);
struct bug_record *bug_record_find(unsigned long addr);
void bug_record_file_line(const struct bug_record *bug, const char **file, unsigned int *line);
// Lets every once-site fire again.
void bug_clear_once(void);

// Architecture: whether addr holds the instruction that WARN/BUG sites compile to.
bool bug_trap_address_valid(unsigned long addr);
