// The system-information report selector: names of the reports, conversion between a list of
// names and the mask, and the dump of what a mask selects.
#include <zantor/kernel.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>
#include <zantor/sys_info.h>

struct sys_info_name {
	unsigned long bit;
	const char *name;
};

static const struct sys_info_name sys_info_names[] = {
	{ SYS_INFO_TASKS, "tasks" },
	{ SYS_INFO_MEM, "mem" },
	{ SYS_INFO_TIMERS, "timers" },
	{ SYS_INFO_LOCKS, "locks" },
	{ SYS_INFO_FTRACE, "ftrace" },
	{ SYS_INFO_ALL_CPU_BT, "all_bt" },
	{ SYS_INFO_BLOCKED_TASKS, "blocked_tasks" },
};

unsigned long sys_info_parse_names(const char *text)
{
	char buf[SYS_INFO_TEXT_MAX];
	char *cursor = buf, *item;
	unsigned long mask = 0;

	(void)strscpy(buf, text, sizeof(buf));
	while ((item = strsep(&cursor, ",")) && *item) {
		for (const struct sys_info_name &n : sys_info_names) {
			if (strcmp(item, n.name) == 0)
				mask |= n.bit;
		}
	}
	return mask;
}

size_t sys_info_names_format(unsigned long mask, char *buf, size_t size)
{
	size_t len = 0;
	const char *delim = "";

	if (size)
		buf[0] = '\0';
	for (const struct sys_info_name &n : sys_info_names) {
		if ((mask & n.bit) == n.bit) {
			len += (size_t)scnprintf(buf + len, size - len, "%s%s", delim, n.name);
			delim = ",";
		}
	}
	return len;
}

// Each report belongs to its subsystem; none of them exists yet, so nothing is printed.
void sys_info_dump(unsigned long mask)
{
	(void)mask;
}
