// The exception table (where execution continues after an allowed fault in kernel code) and
// the tests of whether an address is kernel text.
#pragma once

#include <zantor/types.h>

// One record (12 bytes). insn and fixup are offsets from the field itself, so moving a record
// means adjusting them.
struct extable_record {
	s32 insn;
	s32 fixup;
	u32 data;
};
static_assert(sizeof(struct extable_record) == 12);
static_assert(__builtin_offsetof(struct extable_record, fixup) == 4);

static inline unsigned long extable_insn(const struct extable_record *e)
{
	return (unsigned long)&e->insn + (unsigned long)(long)e->insn;
}

static inline unsigned long extable_fixup(const struct extable_record *e)
{
	return (unsigned long)&e->fixup + (unsigned long)(long)e->fixup;
}

void exception_table_sort(struct extable_record *start, struct extable_record *end);
const struct extable_record *exception_table_search(const struct extable_record *base,
						    size_t count, unsigned long address);
// Start-up: sorts the image's table unless the build already did.
void exception_table_sort_main(void);
const struct extable_record *exception_entry_lookup(unsigned long address);

// A module's exception table and the start-up regions (text, data, read-only data) that are
// freed once it is initialised; the module loader keeps one per module.
struct extable_region {
	unsigned long base;
	unsigned long size;
};
struct module_extable {
	const struct extable_record *table;
	unsigned int num;
	struct extable_region init_regions[3];
};
// Drops the entries of start-up regions from both ends of the module's sorted table.
void module_exception_table_trim(struct module_extable *mod);

// The image's text: the main text and the start-up text (freed after start-up).
struct kernel_text_ranges {
	const char *text_start, *text_end;
	const char *init_start, *init_end;
};
extern const struct kernel_text_ranges kernel_text;

bool address_in_core_text(unsigned long address);
bool address_in_any_text(unsigned long address);
bool address_in_text_or_init(unsigned long address);
bool address_in_kernel_or_module_text(unsigned long address);
