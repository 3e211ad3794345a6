// Exception tables: the sort that keeps place-relative records pointing at the same addresses,
// the binary search, and the tests of whether an address is kernel text.
#include <zantor/bsearch.h>
#include <zantor/extable.h>
#include <zantor/sort.h>
#include <zantor/start.h>

static int extable_cmp(const void *a, const void *b)
{
	unsigned long x = extable_insn((const struct extable_record *)a);
	unsigned long y = extable_insn((const struct extable_record *)b);
	return x > y ? 1 : x < y ? -1 : 0;
}

// Swapping two records d bytes apart: the one moving down by d gains d, the other loses it.
static void extable_swap(void *a, void *b, int size)
{
	(void)size;
	struct extable_record *x = (struct extable_record *)a, *y = (struct extable_record *)b;
	s32 delta = (s32)((uintptr_t)b - (uintptr_t)a);
	struct extable_record tmp = *x;

	x->insn = y->insn + delta;
	x->fixup = y->fixup + delta;
	x->data = y->data;
	y->insn = tmp.insn - delta;
	y->fixup = tmp.fixup - delta;
	y->data = tmp.data;
}

void exception_table_sort(struct extable_record *start, struct extable_record *end)
{
	sort(start, (size_t)(end - start), sizeof(*start), extable_cmp, extable_swap);
}

static int extable_search_cmp(const void *key, const void *elt)
{
	unsigned long address = *(const unsigned long *)key;
	unsigned long insn = extable_insn((const struct extable_record *)elt);
	return address > insn ? 1 : address < insn ? -1 : 0;
}

const struct extable_record *exception_table_search(const struct extable_record *base,
						    size_t count, unsigned long address)
{
	return (const struct extable_record *)bsearch(&address, base, count, sizeof(*base),
						      extable_search_cmp);
}

static bool in_module_init(const struct module_extable *mod, const struct extable_record *e)
{
	unsigned long insn = extable_insn(e);
	for (const struct extable_region &r : mod->init_regions) {
		if (insn - r.base < r.size)
			return true;
	}
	return false;
}

void module_exception_table_trim(struct module_extable *mod)
{
	while (mod->num && in_module_init(mod, &mod->table[0])) {
		mod->table++;
		mod->num--;
	}
	while (mod->num && in_module_init(mod, &mod->table[mod->num - 1]))
		mod->num--;
}

static bool in_range(unsigned long address, const char *start, const char *end)
{
	return address >= (uintptr_t)start && address < (uintptr_t)end;
}

bool address_in_core_text(unsigned long address)
{
	if (in_range(address, kernel_text.text_start, kernel_text.text_end))
		return true;
	return system_state <= SYSTEM_SCHEDULING &&
	       in_range(address, kernel_text.init_start, kernel_text.init_end);
}

// No modules, tracer trampolines, probe slots or BPF images exist yet.
bool address_in_kernel_or_module_text(unsigned long address)
{
	return address_in_core_text(address);
}

bool address_in_any_text(unsigned long address)
{
	return address_in_core_text(address);
}

bool address_in_text_or_init(unsigned long address)
{
	return address_in_any_text(address) ||
	       in_range(address, kernel_text.init_start, kernel_text.init_end);
}
