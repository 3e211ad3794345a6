// The kernel image's own exception table and text ranges, from the linker script's bounds.
#include <zantor/extable.h>
#include <zantor/printk.h>

extern "C" struct extable_record __start___ex_table[], __stop___ex_table[];
extern "C" char _text[], _etext[], _sinittext[], _einittext[];

const struct kernel_text_ranges kernel_text = {
	_text, _etext, _sinittext, _einittext,
};

// The build's table sorter clears this after sorting the linked image.
extern "C" {
volatile int main_extable_sort_needed = 1;
}

void exception_table_sort_main(void)
{
	if (main_extable_sort_needed && __stop___ex_table != &__start___ex_table[0]) {
		pr_notice("Sorting __ex_table...\n");
		exception_table_sort(__start___ex_table, __stop___ex_table);
	}
}

const struct extable_record *exception_entry_lookup(unsigned long address)
{
	return exception_table_search(__start___ex_table,
				      (size_t)(__stop___ex_table - __start___ex_table), address);
}
