// The firmware memory map: intake from the boot block, clean-up of overlaps and disorder,
// command-line edits, the hand-over to the boot-time block allocator and the range queries.
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/setup.h>
#include <zantor/cmdline.h>
#include <zantor/bug.h>
#include <zantor/ctype.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/kstrtox.h>
#include <zantor/memblock.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/sort.h>
#include <zantor/sprintf.h>
#include <zantor/string.h>

#include "../../../init/start_calls.h"

// Start-up tables in ordinary data: they are never freed.
static struct e820_map_table e820_table_init;
static struct e820_map_table e820_table_kexec_init;
static struct e820_map_table e820_table_firmware_init;

struct e820_map_table *e820_work_table = &e820_table_init;
struct e820_map_table *e820_table_kexec = &e820_table_kexec_init;
struct e820_map_table *e820_fw_table = &e820_table_firmware_init;
unsigned long pci_mem_start = 0xaeedbabe;

// Set by "mem" and "memmap".
static bool e820_userdef;
// End of the memory that start-up already uses (kernel image, RAM disk): "mem" never cuts it.
static u64 e820_in_use_end;

constexpr u64 E820_LOWMEM_END = 0x9F000;
constexpr u64 E820_HIGH_MEMORY = 0x100000;
constexpr u64 E820_U64_MAX = ~(u64)0;

const char *e820_type_word(u32 type)
{
	switch (type) {
	case E820_TYPE_RAM: return "usable";
	case E820_TYPE_RESERVED: return "reserved";
	case E820_TYPE_SOFT_RESERVED: return "soft reserved";
	case E820_TYPE_ACPI: return "ACPI data";
	case E820_TYPE_NVS: return "ACPI NVS";
	case E820_TYPE_UNUSABLE: return "unusable";
	default: return nullptr;
	}
}

// The log word of any type, formatted into buf.
static const char *e820_type_text(u32 type, char *buf, size_t len)
{
	const char *word = e820_type_word(type);
	if (word)
		return word;
	if (type == E820_TYPE_PMEM || type == E820_TYPE_PRAM)
		snprintf(buf, len, "persistent (type %u)", type);
	else
		snprintf(buf, len, "type %u", type);
	return buf;
}

static void e820_table_add(struct e820_map_table *table, u64 start, u64 size, u32 type)
{
	u32 x = table->nr_entries;
	if (x >= E820_MAX_ENTRIES_KERNEL) {
		pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n", start, start + size - 1);
		return;
	}
	table->entries[x].addr = start;
	table->entries[x].size = size;
	table->entries[x].type = type;
	table->nr_entries++;
}

void e820_range_add(u64 start, u64 size, u32 type) { e820_table_add(e820_work_table, start, size, type); }

void e820_table_print(const char *label)
{
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		char buf[32];
		pr_info("%s: [mem %#018llx-%#018llx] %s\n", label, e->addr, e->addr + e->size - 1,
			e820_type_text(e->type, buf, sizeof(buf)));
	}
}

// Sanitising works on change points: each entry contributes its start and its end.
struct e820_change_point {
	u64 addr;
	const struct e820_entry *entry;
	bool is_end;
};

static struct e820_change_point change_point_list[2 * E820_MAX_ENTRIES_KERNEL];
static const struct e820_entry *overlap_list[E820_MAX_ENTRIES_KERNEL];
static struct e820_entry new_entries[E820_MAX_ENTRIES_KERNEL];

static int cpcompare(const void *a, const void *b)
{
	const struct e820_change_point *ap = (const struct e820_change_point *)a;
	const struct e820_change_point *bp = (const struct e820_change_point *)b;
	if (ap->addr != bp->addr)
		return ap->addr > bp->addr ? 1 : -1;
	// At one address, starts come before ends.
	return (int)ap->is_end - (int)bp->is_end;
}

// Types that are never merged with a neighbour of the same type.
static bool e820_nomerge(u32 type) { return type == E820_TYPE_PRAM || type == E820_TYPE_SOFT_RESERVED; }

int e820_table_sanitize(struct e820_map_table *table)
{
	struct e820_entry *entries = table->entries;
	u32 max_nr = E820_MAX_ENTRIES_KERNEL;

	if (table->nr_entries < 2)
		return -1;
	BUG_ON(table->nr_entries > max_nr);
	for (u32 i = 0; i < table->nr_entries; i++)
		if (entries[i].addr + entries[i].size < entries[i].addr)
			return -1;

	u32 chg_nr = 0;
	for (u32 i = 0; i < table->nr_entries; i++) {
		if (!entries[i].size)
			continue;
		change_point_list[chg_nr++] = { entries[i].addr, &entries[i], false };
		change_point_list[chg_nr++] = { entries[i].addr + entries[i].size, &entries[i], true };
	}
	sort(change_point_list, chg_nr, sizeof(change_point_list[0]), cpcompare, nullptr);

	u32 overlap_entries = 0, new_nr = 0, last_type = 0;
	for (u32 c = 0; c < chg_nr; c++) {
		const struct e820_change_point *cp = &change_point_list[c];
		if (!cp->is_end) {
			overlap_list[overlap_entries++] = cp->entry;
		} else {
			for (u32 i = 0; i < overlap_entries; i++) {
				if (overlap_list[i] == cp->entry) {
					overlap_list[i] = overlap_list[--overlap_entries];
					break;
				}
			}
		}
		// Higher types win: reserved or ACPI ranges beat usable RAM.
		u32 current_type = 0;
		for (u32 i = 0; i < overlap_entries; i++)
			if (overlap_list[i]->type > current_type)
				current_type = overlap_list[i]->type;

		if (current_type != last_type || e820_nomerge(current_type)) {
			if (last_type) {
				new_entries[new_nr].size = cp->addr - new_entries[new_nr].addr;
				if (new_entries[new_nr].size && ++new_nr >= max_nr)
					break;
			}
			if (current_type) {
				new_entries[new_nr].addr = cp->addr;
				new_entries[new_nr].type = current_type;
			}
			last_type = current_type;
		}
	}

	memcpy(entries, new_entries, new_nr * sizeof(*entries));
	table->nr_entries = new_nr;
	return 0;
}

static u64 e820_range_size_clip(u64 start, u64 size)
{
	return size > E820_U64_MAX - start ? E820_U64_MAX - start : size;
}

static u64 e820_table_update(struct e820_map_table *table, u64 start, u64 size, u32 old_type, u32 new_type)
{
	BUG_ON(old_type == new_type);
	size = e820_range_size_clip(start, size);
	u64 end = start + size;
	char b1[32], b2[32];
	pr_debug("e820: update [mem %#010llx-%#010llx] %s ==> %s\n", start, end - 1,
		 e820_type_text(old_type, b1, sizeof(b1)), e820_type_text(new_type, b2, sizeof(b2)));

	u64 real_updated_size = 0;
	// The walk also visits entries appended below.
	for (u32 i = 0; i < table->nr_entries; i++) {
		struct e820_entry *entry = &table->entries[i];
		if (entry->type != old_type)
			continue;
		u64 entry_end = entry->addr + entry->size;
		if (entry->addr >= start && entry_end <= end) {
			entry->type = new_type;
			real_updated_size += entry->size;
			continue;
		}
		if (entry->addr < start && entry_end > end) {
			e820_table_add(table, start, size, new_type);
			e820_table_add(table, end, entry_end - end, entry->type);
			entry->size = start - entry->addr;
			real_updated_size += size;
			continue;
		}
		u64 final_start = entry->addr > start ? entry->addr : start;
		u64 final_end = entry_end < end ? entry_end : end;
		if (final_start >= final_end)
			continue;
		e820_table_add(table, final_start, final_end - final_start, new_type);
		real_updated_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_updated_size;
}

u64 e820_range_update(u64 start, u64 size, u32 old_type, u32 new_type)
{
	return e820_table_update(e820_work_table, start, size, old_type, new_type);
}

u64 e820_range_update_kexec(u64 start, u64 size, u32 old_type, u32 new_type)
{
	return e820_table_update(e820_table_kexec, start, size, old_type, new_type);
}

u64 e820_range_remove(u64 start, u64 size, u32 old_type, bool check_type)
{
	size = e820_range_size_clip(start, size);
	u64 end = start + size;
	char b1[32];
	if (check_type)
		pr_debug("e820: remove [mem %#010llx-%#010llx] %s\n", start, end - 1,
			 e820_type_text(old_type, b1, sizeof(b1)));
	else
		pr_debug("e820: remove [mem %#010llx-%#010llx] \n", start, end - 1);

	u64 real_removed_size = 0;
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		struct e820_entry *entry = &e820_work_table->entries[i];
		if (check_type && entry->type != old_type)
			continue;
		u64 entry_end = entry->addr + entry->size;
		if (entry->addr >= start && entry_end <= end) {
			real_removed_size += entry->size;
			memset(entry, 0, sizeof(*entry));
			continue;
		}
		if (entry->addr < start && entry_end > end) {
			e820_range_add(end, entry_end - end, entry->type);
			entry->size = start - entry->addr;
			real_removed_size += size;
			continue;
		}
		u64 final_start = entry->addr > start ? entry->addr : start;
		u64 final_end = entry_end < end ? entry_end : end;
		if (final_start >= final_end)
			continue;
		real_removed_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_removed_size;
}

// Appends the boot block's entries; -1 at the first entry whose end passes 2^64.
static int e820_append_table(const struct e820_entry *entries, u32 nr)
{
	for (u32 i = 0; i < nr; i++) {
		u64 start = entries[i].addr, size = entries[i].size;
		if (size && start + size - 1 < start)
			return -1;
		e820_range_add(start, size, entries[i].type);
	}
	return 0;
}

const char *e820_memory_setup_from(const struct boot_params *bp)
{
	const char *who = "BIOS-e820";
	u32 nr = bp->e820_count;
	// The block has room for 128 entries whatever the count byte claims.
	if (nr > E820_MAX_ENTRIES)
		nr = E820_MAX_ENTRIES;

	if (nr < 2 || e820_append_table(bp->e820_list, nr) < 0) {
		u64 ext = bp->screen_info.ext_mem_kib, alt = bp->ext_memory_kib;
		u64 mem_size = alt < ext ? ext : alt;
		who = alt < ext ? "BIOS-88" : "BIOS-e801";
		e820_work_table->nr_entries = 0;
		e820_range_add(0, E820_LOWMEM_END, E820_TYPE_RAM);
		e820_range_add(E820_HIGH_MEMORY, mem_size << 10, E820_TYPE_RAM);
	}
	(void)e820_table_sanitize(e820_work_table);
	return who;
}

const char *e820_memory_setup_default(void) { return e820_memory_setup_from(&boot_params); }

static void e820_tables_copy_work(void)
{
	memcpy(e820_table_kexec, e820_work_table, sizeof(*e820_work_table));
	memcpy(e820_fw_table, e820_work_table, sizeof(*e820_work_table));
}

void e820_memory_setup(void)
{
	const char *who = e820_memory_setup_default();
	e820_tables_copy_work();
	pr_info("BIOS-provided physical RAM map:\n");
	e820_table_print(who);
}

void e820_memory_setup_extended(const struct e820_entry *entries, u32 payload_len)
{
	u32 nr = payload_len / sizeof(struct e820_entry);
	(void)e820_append_table(entries, nr);
	(void)e820_table_sanitize(e820_work_table);
	e820_tables_copy_work();
	pr_info("extended physical RAM map:\n");
	e820_table_print("extended");
}

int e820_parse_mem(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "nopentium")) {
		feature_clear_everywhere(X86_FEATURE_PSE);
		return 0;
	}
	char *p;
	u64 mem_size = memparse(arg, &p);
	if (mem_size == 0)
		return -EINVAL;
	if (mem_size < e820_in_use_end) {
		pr_warn("e820: mem=%#llx would cut memory in use; keeping RAM up to %#llx\n", mem_size,
			e820_in_use_end);
		mem_size = e820_in_use_end;
	}
	e820_userdef = true;
	e820_range_remove(mem_size, E820_U64_MAX - mem_size, E820_TYPE_RAM, true);
	return 0;
}

void e820_in_use_end_set(u64 end) { e820_in_use_end = end; }

static int e820_parse_memmap_one(char *p)
{
	if (!strncmp(p, "exactmap", 8)) {
		e820_work_table->nr_entries = 0;
		e820_userdef = true;
		return 0;
	}
	// A size suffix alone ("g...") is no size.
	if (!isdigit((unsigned char)*p))
		return -EINVAL;
	u64 mem_size = memparse(p, &p);
	e820_userdef = true;

	u64 start_at;
	switch (*p) {
	case '@':
		start_at = memparse(p + 1, &p);
		e820_range_add(start_at, mem_size, E820_TYPE_RAM);
		break;
	case '#':
		start_at = memparse(p + 1, &p);
		e820_range_add(start_at, mem_size, E820_TYPE_ACPI);
		break;
	case '$':
		start_at = memparse(p + 1, &p);
		e820_range_add(start_at, mem_size, E820_TYPE_RESERVED);
		break;
	case '!':
		start_at = memparse(p + 1, &p);
		e820_range_add(start_at, mem_size, E820_TYPE_PRAM);
		break;
	case '%': {
		u32 from = 0, to = 0;
		start_at = memparse(p + 1, &p);
		if (*p == '-')
			from = (u32)simple_strtoull(p + 1, &p, 0);
		if (*p == '+')
			to = (u32)simple_strtoull(p + 1, &p, 0);
		if (*p != '\0')
			return -EINVAL;
		if (from && to && from != to)
			e820_range_update(start_at, mem_size, from, to);
		else if (to)
			e820_range_add(start_at, mem_size, to);
		else if (from)
			e820_range_remove(start_at, mem_size, from, true);
		else
			e820_range_remove(start_at, mem_size, 0, false);
		break;
	}
	default:
		e820_range_remove(mem_size, E820_U64_MAX - mem_size, E820_TYPE_RAM, true);
		break;
	}
	return *p == '\0' ? 0 : -EINVAL;
}

int e820_parse_memmap(char *arg)
{
	if (!arg)
		return -EINVAL;
	int ret = 0;
	while (arg) {
		char *k = strchr(arg, ',');
		if (k)
			*k++ = '\0';
		int r = e820_parse_memmap_one(arg);
		if (r && !ret)
			ret = r;
		arg = k;
	}
	return ret;
}

static int __init e820_mem_option(char *arg) { return e820_parse_mem(arg); }
early_param("mem", e820_mem_option);
static int __init e820_memmap_option(char *arg) { return e820_parse_memmap(arg); }
early_param("memmap", e820_memmap_option);

bool e820_user_defined(void) { return e820_userdef; }

void e820_finish_parsing(void)
{
	if (!e820_userdef)
		return;
	if (e820_table_sanitize(e820_work_table) < 0)
		panic("Invalid user supplied memory map");
	pr_info("user-defined physical RAM map:\n");
	e820_table_print("user");
}

static unsigned long e820_end_pfn(unsigned long limit_pfn)
{
	unsigned long last_pfn = 0;
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		if (e->type != E820_TYPE_RAM && e->type != E820_TYPE_ACPI)
			continue;
		u64 start_pfn = e->addr >> 12, end_pfn = (e->addr + e->size) >> 12;
		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = (unsigned long)end_pfn;
	}
	if (last_pfn > E820_MAX_ARCH_PFN)
		last_pfn = E820_MAX_ARCH_PFN;
	pr_info("last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, E820_MAX_ARCH_PFN);
	return last_pfn;
}

unsigned long e820_end_of_ram_pfn(void) { return e820_end_pfn(E820_MAX_ARCH_PFN); }
unsigned long e820_end_of_low_ram_pfn(void) { return e820_end_pfn(E820_MAX_ARCH_PFN); }

u64 e820__memblock_alloc_reserved(u64 size, u64 align)
{
	if (size > ~(phys_addr_t)0 || align > ~(phys_addr_t)0)
		return 0;
	phys_addr_t addr = memblock_phys_alloc_range((phys_addr_t)size, (phys_addr_t)align, 0,
						     MEMBLOCK_ALLOC_ACCESSIBLE);
	if (addr) {
		e820_range_update_kexec(addr, size, E820_TYPE_RAM, E820_TYPE_RESERVED);
		pr_info("update e820_table_kexec for e820__memblock_alloc_reserved()\n");
		(void)e820_table_sanitize(e820_table_kexec);
	}
	return addr;
}

void e820_memblock_setup(void)
{
	memblock_allow_resize();
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		u64 end = e->addr + e->size;
		// Physical addresses are 32 bits: ranges that end above them stay unused.
		if (end > ~(phys_addr_t)0)
			continue;
		int ret = 0;
		if (e->type == E820_TYPE_SOFT_RESERVED)
			ret = memblock_reserve((phys_addr_t)e->addr, (phys_addr_t)e->size);
		else if (e->type == E820_TYPE_RAM)
			ret = memblock_add((phys_addr_t)e->addr, (phys_addr_t)e->size);
		if (ret)
			pr_err("e820: cannot register [mem %#010llx-%#010llx]\n", e->addr, end - 1);
	}
	// Until the direct map covers more, only the first MiB is known to be mapped.
	memblock_set_current_limit((phys_addr_t)E820_HIGH_MEMORY);
	memblock_trim_memory(PAGE_SIZE);
	memblock_dump_all();
}

void e820_setup_pci_gap(void)
{
	u64 last = 0x100000000ULL, gapstart = 0, gapsize = 0x400000, max_gap = 0x400000;
	bool found = false;
	for (u32 i = e820_work_table->nr_entries; i-- > 0;) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		u64 start = e->addr, end = start + e->size;
		if (end < last) {
			u64 gap = last - end;
			if (gap >= max_gap) {
				max_gap = gap;
				gapsize = gap;
				gapstart = end;
				found = true;
			}
		}
		if (start < last)
			last = start;
	}
	if (!found) {
		gapstart = 0x10000000;
		gapsize = 0x400000;
	}
	pci_mem_start = (unsigned long)gapstart;
	pr_info("[mem %#010lx-%#010lx] available for PCI devices\n", (unsigned long)gapstart,
		(unsigned long)(gapstart + gapsize - 1));
}

static bool e820_table_mapped_any(const struct e820_map_table *table, u64 start, u64 end, u32 type)
{
	for (u32 i = 0; i < table->nr_entries; i++) {
		const struct e820_entry *e = &table->entries[i];
		if (type && e->type != type)
			continue;
		if (e->addr >= end || e->addr + e->size <= start)
			continue;
		return true;
	}
	return false;
}

bool e820__mapped_any(u64 start, u64 end, u32 type) { return e820_table_mapped_any(e820_work_table, start, end, type); }
bool e820__mapped_raw_any(u64 start, u64 end, u32 type) { return e820_table_mapped_any(e820_fw_table, start, end, type); }

// The entry that completes the cover of [start, end), or null.
static const struct e820_entry *e820_cover_entry(u64 start, u64 end, u32 type)
{
	for (u32 i = 0; i < e820_work_table->nr_entries; i++) {
		const struct e820_entry *e = &e820_work_table->entries[i];
		if (type && e->type != type)
			continue;
		if (e->addr >= end || e->addr + e->size <= start)
			continue;
		if (e->addr <= start)
			start = e->addr + e->size;
		if (start >= end)
			return e;
	}
	return nullptr;
}

bool e820_mapped_all(u64 start, u64 end, u32 type) { return e820_cover_entry(start, end, type) != nullptr; }

int e820_entry_type_get(u64 start, u64 end)
{
	const struct e820_entry *e = e820_cover_entry(start, end, 0);
	return e ? (int)e->type : -EINVAL;
}

void e820_reset_for_test(void)
{
	e820_work_table->nr_entries = 0;
	e820_table_kexec->nr_entries = 0;
	e820_fw_table->nr_entries = 0;
	e820_userdef = false;
	e820_in_use_end = 0;
	pci_mem_start = 0xaeedbabe;
}

static struct e820_map_table *e820_table_heap_copy(const struct e820_map_table *table)
{
	size_t size = __builtin_offsetof(struct e820_map_table, entries) + sizeof(struct e820_entry) * table->nr_entries;
	struct e820_map_table *copy = (struct e820_map_table *)kmalloc(size, GFP_KERNEL);
	BUG_ON(!copy);
	memcpy(copy, table, size);
	return copy;
}

void e820_tables_reallocate(void)
{
	e820_work_table = e820_table_heap_copy(e820_work_table);
	e820_table_kexec = e820_table_heap_copy(e820_table_kexec);
	e820_fw_table = e820_table_heap_copy(e820_fw_table);
}

void firmware_map_tables_move(void)
{
	e820_tables_reallocate();
}
