// Test initcalls: one per level records the order the levels ran in and what the level-6
// parameter held at levels 5 and 6; two more exist only to be black-listed.
#include <zantor/init.h>
#include <zantor/moduleparam.h>
#include <zantor/printk.h>
#include <zantor/string.h>

#include "boottest.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "boottest."

int boottest_level6;
module_param_level(level6, boottest_level6, int, 0444, 6);

static char levels_seen[16];
static unsigned int levels_count;
static int level6_at_level5 = -1, level6_at_level6 = -1;
static bool blacklisted_ran[2];

static void level_record(char level)
{
	if (levels_count < sizeof(levels_seen) - 1)
		levels_seen[levels_count++] = level;
}

#define BOOTTEST_LEVEL_INITCALL(level, tag)                                       \
	static int boottest_initcall_##tag(void)                                 \
	{                                                                        \
		level_record(#tag[0]);                                           \
		return 0;                                                        \
	}

static int boottest_initcall_early(void)
{
	level_record('e');
	return 0;
}
early_initcall(boottest_initcall_early);

BOOTTEST_LEVEL_INITCALL(0, 0)
pure_initcall(boottest_initcall_0);
BOOTTEST_LEVEL_INITCALL(1, 1)
core_initcall(boottest_initcall_1);
BOOTTEST_LEVEL_INITCALL(2, 2)
postcore_initcall(boottest_initcall_2);
BOOTTEST_LEVEL_INITCALL(3, 3)
arch_initcall(boottest_initcall_3);
BOOTTEST_LEVEL_INITCALL(4, 4)
subsys_initcall(boottest_initcall_4);

static int boottest_initcall_5(void)
{
	level_record('5');
	level6_at_level5 = boottest_level6;
	return 0;
}
fs_initcall(boottest_initcall_5);

static int boottest_initcall_6(void)
{
	level_record('6');
	level6_at_level6 = boottest_level6;
	return 0;
}
device_initcall(boottest_initcall_6);

// Plain names, so that a boot can black-list them by the text the formatter prints.
extern "C" int boottest_blacklisted_a(void)
{
	blacklisted_ran[0] = true;
	return 0;
}
device_initcall(boottest_blacklisted_a);

extern "C" int boottest_blacklisted_b(void)
{
	blacklisted_ran[1] = true;
	return 0;
}
device_initcall(boottest_blacklisted_b);

BOOTTEST_LEVEL_INITCALL(7, 7)
late_initcall(boottest_initcall_7);

static void boottest_levels(const char *name)
{
	if (strcmp(levels_seen, "e01234567") != 0)
		boottest_fail(name, "levels ran as \"%s\"", levels_seen);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(levels, "initcall-levels", boottest_levels, 0);

static void boottest_level_param(const char *name)
{
	if (level6_at_level5 != 0 || level6_at_level6 != 1)
		boottest_fail(name, "level6 was %d at level 5 and %d at level 6", level6_at_level5,
			      level6_at_level6);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(level_param, "level-param", boottest_level_param, 0);

static void boottest_blacklist(const char *name)
{
	if (blacklisted_ran[0] || blacklisted_ran[1])
		boottest_fail(name, "a black-listed initcall ran (%d, %d)", blacklisted_ran[0],
			      blacklisted_ran[1]);
	else
		boottest_pass(name);
}
BOOTTEST_CASE(blacklist, "initcall-blacklist", boottest_blacklist, 0);
