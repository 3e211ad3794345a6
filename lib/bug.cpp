// The warning and bug site table: finding a site's record by its trap address and reporting the
// site as a warning (execution goes on) or a fatal bug (the caller's oops path ends the task).
#include <zantor/bug.h>
#include <zantor/bug_table.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>

// Weak: a host test binary may hold no site at all.
extern "C" __weak struct bug_record __start___bug_table[];
extern "C" __weak struct bug_record __stop___bug_table[];

struct bug_record *bug_record_find(unsigned long addr)
{
	// Modules bring their own tables once they can be loaded; only the image's exists now.
	for (struct bug_record *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		if (bug->bug_addr == addr)
			return bug;
	return nullptr;
}

void bug_record_file_line(const struct bug_record *bug, const char **file, unsigned int *line)
{
	*file = bug->file;
	*line = bug->line;
}

void bug_clear_once(void)
{
	for (struct bug_record *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		__atomic_fetch_and(&bug->flags, (u16)~BUGFLAG_DONE, __ATOMIC_RELAXED);
}

static enum bug_trap_type bug_site_report(unsigned long addr, struct register_frame *regs)
{
	if (!bug_trap_address_valid(addr))
		return BUG_TRAP_TYPE_NONE;
	struct bug_record *bug = bug_record_find(addr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	const char *file;
	unsigned int line;
	bug_record_file_line(bug, &file, &line);
	u16 flags = READ_ONCE(bug->flags);
	bool warning = flags & BUGFLAG_WARNING;

	if (warning && (flags & BUGFLAG_ONCE)) {
		// Two CPUs may both get past this at once; a second report is harmless.
		if (flags & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
		__atomic_fetch_or(&bug->flags, BUGFLAG_DONE, __ATOMIC_RELAXED);
	}

	// The log's default level: the warning path prints its own copy at warning level.
	if (!(flags & BUGFLAG_NO_CUT_HERE))
		_printk("------------[ cut here ]------------\n");

	if (warning) {
		warn_emit(file, (int)line, (void *)addr, bug_record_taint(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	if (file)
		_printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	else
		_printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)addr);
	return BUG_TRAP_TYPE_BUG;
}

enum bug_trap_type bug_trap_report(unsigned long addr, struct register_frame *regs)
{
	// No context tracking yet: RCU always watches a CPU that runs kernel code.
	preempt_disable();
	enum bug_trap_type type = bug_site_report(addr, regs);
	preempt_enable();
	return type;
}
