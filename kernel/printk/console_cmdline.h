// The table of consoles named by "console=" (and added by drivers), shared by the option
// parser and console registration.
#pragma once

constexpr int MAX_CMDLINECONSOLES = 8;

struct console_cmdline {
	char name[16];        // console name without index ("ttyS")
	int index;
	char devname[32];     // a device name ("a:b" form) until a driver claims it
	bool user_specified;  // came from the command line
	char *options;        // a pointer into the command line
};

// Both under the console list mutex once registration may run concurrently.
extern struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
extern int preferred_console;  // index of the last entry added or matched; -1 none

// The "console=" option: always consumed.
int console_setup(char *str);
