// The log's module parameters ("printk." on the command line), all read-write.
#include <zantor/moduleparam.h>

#include "internal.h"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "printk."

module_param_named(time, printk_time, bool, 0644);
module_param_named(ignore_loglevel, ignore_loglevel, bool, 0644);
module_param_named(console_no_auto_verbose, console_no_auto_verbose, bool, 0644);
module_param_named(console_suspend, console_suspend_enabled, bool, 0644);
