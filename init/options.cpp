// The boot options that the start-up code itself handles: the first program's path, log levels,
// device reset, read-only data protection, stack offset randomisation, the node name, and the
// warning for a boot-configuration request this kernel cannot honour.
#include <zantor/cmdline.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/jump_label.h>
#include <zantor/kstrtox.h>
#include <zantor/printk.h>
#include <zantor/start.h>
#include <zantor/string.h>

#include "init_args.h"

// Console log level, default message level, lowest console level, default console level.
int console_printk[4] = { 7, 4, 1, 7 };
int reset_devices;
bool kernel_rodata_protect = true;
char init_node_name[NODE_NAME_LEN + 1] = "(none)";
DEFINE_STATIC_KEY_FALSE(randomize_kstack_offset);

const char *init_program_path;
const char *rdinit_program_path = "/init";
bool rdinit_given;

static void init_argv_clear(void)
{
	for (unsigned int i = 1; i < MAX_INIT_ARGS; i++)
		init_argv[i] = nullptr;
}

static int __init init_setup(char *str)
{
	init_program_path = str;
	init_argv_clear();
	return 1;
}
__setup("init=", init_setup);

static int __init rdinit_setup(char *str)
{
	rdinit_program_path = str;
	rdinit_given = true;
	init_argv_clear();
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init loglevel(char *str)
{
	int newlevel;

	if (get_option(&str, &newlevel)) {
		console_printk[0] = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

static int __init quiet_kernel(char *str)
{
	(void)str;
	console_printk[0] = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init debug_kernel(char *str)
{
	(void)str;
	console_printk[0] = 10;
	return 0;
}
early_param("debug", debug_kernel);

static int __init set_reset_devices(char *str)
{
	(void)str;
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

static int __init rodata_setup(char *str)
{
	if (str && strcmp(str, "on") == 0)
		kernel_rodata_protect = true;
	else if (str && strcmp(str, "off") == 0)
		kernel_rodata_protect = false;
	else
		pr_warn("Invalid option string for rodata: '%s'\n", str ?: "");
	return 0;
}
early_param("rodata", rodata_setup);

static int __init randomize_kstack_offset_setup(char *str)
{
	bool enable;

	int ret = kstrtobool(str, &enable);
	if (ret)
		return ret;
	if (enable)
		static_branch_enable(&randomize_kstack_offset);
	else
		static_branch_disable(&randomize_kstack_offset);
	return 0;
}
early_param("randomize_kstack_offset", randomize_kstack_offset_setup);

static int __init hostname_setup(char *str)
{
	size_t len;

	if (!str)
		return -EINVAL;
	len = strlen(str);
	(void)strscpy(init_node_name, str, sizeof(init_node_name));
	if (len > NODE_NAME_LEN)
		pr_warn("hostname parameter exceeds %zd characters and will be truncated",
			(ssize_t)NODE_NAME_LEN);
	return 0;
}
early_param("hostname", hostname_setup);

static int __init warn_bootconfig(char *str)
{
	(void)str;
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);
