// "console=" entries: a console name with index and options, a device name, or ttynull; and
// the driver-side additions and device-name association.
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/string.h>

#include "console_cmdline.h"
#include "internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "printk: " fmt

struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
int preferred_console = -1;
int console_set_on_cmdline;

namespace {

bool entry_empty(const struct console_cmdline *c)
{
	return !c->name[0] && !c->devname[0];
}

void set_user_specified(struct console_cmdline *c, bool user_specified)
{
	if (!user_specified)
		return;
	c->user_specified = true;
	console_set_on_cmdline = 1;
}

int add_preferred_console(const char *name, int idx, const char *devname, char *options,
			  bool user_specified)
{
	int i;

	if (!name && !devname)
		return -EINVAL;
	for (i = 0; i < MAX_CMDLINECONSOLES && !entry_empty(&console_cmdline[i]); i++) {
		struct console_cmdline *c = &console_cmdline[i];
		if ((name && !strcmp(c->name, name) && c->index == idx) ||
		    (devname && !strcmp(c->devname, devname))) {
			preferred_console = i;
			set_user_specified(c, user_specified);
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;
	struct console_cmdline *c = &console_cmdline[i];
	if (name)
		(void)strscpy(c->name, name, sizeof(c->name));
	if (devname)
		(void)strscpy(c->devname, devname, sizeof(c->devname));
	c->options = options;
	set_user_specified(c, user_specified);
	c->index = idx;
	preferred_console = i;
	return 0;
}

} // namespace

int console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].devname)];
	char *options;

	if (!str || !*str || !strcmp(str, "null")) {
		(void)add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}
	// A device name: cut at the first ',', no console name until a driver claims it.
	if (strchr(str, ':')) {
		(void)strscpy(buf, str, sizeof(buf));
		options = strchr(str, ',');
		if (options)
			*options++ = 0;
		char *comma = strchr(buf, ',');
		if (comma)
			*comma = 0;
		(void)add_preferred_console(nullptr, -1, buf, options, true);
		return 1;
	}
	// A leading digit means a serial port: "0" is "ttyS0".
	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		(void)strscpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		(void)strscpy(buf, str, sizeof(buf));
	}
	options = strchr(str, ',');
	if (options)
		*options++ = 0;
	char *s = buf;
	while (*s && !(*s >= '0' && *s <= '9') && *s != ',')
		s++;
	int idx = 0;
	for (char *d = s; *d >= '0' && *d <= '9'; d++) {
		idx = idx * 10 + (*d - '0');
		if (idx > 32767)
			return 1;  // does not fit the console's 16-bit index: dropped
	}
	*s = 0;
	(void)add_preferred_console(buf, idx, nullptr, options, true);
	return 1;
}

__setup("console=", console_setup);

int console_cmdline_add(const char *name, int index, char *options)
{
	if (!name || !*name || index < 0)
		return -EINVAL;
	return add_preferred_console(name, index, nullptr, options, false);
}

int match_devname_and_update_preferred_console(const char *devname, const char *name, int index)
{
	if (!devname || !*devname || !name || !*name || index < 0)
		return -EINVAL;
	for (int i = 0; i < MAX_CMDLINECONSOLES && !entry_empty(&console_cmdline[i]); i++) {
		struct console_cmdline *c = &console_cmdline[i];
		if (strcmp(c->devname, devname))
			continue;
		(void)strscpy(c->name, name, sizeof(c->name));
		c->index = index;
		pr_info("associate the preferred console \"%s\" with \"%s%d\"\n", devname, name, index);
		return 0;
	}
	return -ENOENT;
}
