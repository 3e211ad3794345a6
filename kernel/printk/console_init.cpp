// Console start-up: the console drivers' init calls from their link-time table, and the
// retirement of boot consoles that live in start-up memory before it is freed.
#include <zantor/init.h>

#include "internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "printk: " fmt

extern "C" const int __start_con_initcall[] __attribute__((weak));
extern "C" const int __stop_con_initcall[] __attribute__((weak));
extern "C" char __init_begin[], __init_end[];

namespace {

console_initcall_t con_initcall_from_entry(const int *entry)
{
	return (console_initcall_t)((unsigned long)entry + *entry);
}

bool in_init_memory(const void *ptr)
{
	unsigned long addr = (unsigned long)ptr;
	return addr >= (unsigned long)__init_begin && addr < (unsigned long)__init_end;
}

bool init_memory_intersects(const void *ptr, unsigned long size)
{
	unsigned long begin = (unsigned long)ptr;
	return begin < (unsigned long)__init_end && begin + size > (unsigned long)__init_begin;
}

bool console_uses_init_memory(const struct console_driver *con)
{
	return init_memory_intersects(con, sizeof(*con)) || in_init_memory((const void *)con->write) ||
	       in_init_memory((const void *)con->read) || in_init_memory((const void *)con->device) ||
	       in_init_memory((const void *)con->unblank) || in_init_memory(con->data);
}

int printk_late_init(void)
{
	struct console_driver *con = console_list;

	while (con) {
		struct console_driver *next = con->next;
		if ((con->flags & CON_BOOT) && console_uses_init_memory(con)) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			(void)unregister_console(con);
		}
		con = next;
	}
	// The CPU hot-plug callbacks and the sysctl table come with those services.
	return 0;
}

} // namespace

late_initcall(printk_late_init);

void console_init(void)
{
	for (const int *entry = __start_con_initcall; entry < __stop_con_initcall; entry++)
		(void)con_initcall_from_entry(entry)();
}
