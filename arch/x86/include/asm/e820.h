// The firmware memory map: three tables of typed physical ranges (working, kexec view,
// untouched firmware copy), their clean-up, the command-line edits and the run-time queries.
#pragma once

#include <zantor/boot_params.h>
#include <zantor/compiler.h>
#include <zantor/types.h>

// 128 entries of the boot block plus room for the three that splitting can add.
constexpr u32 E820_MAX_ENTRIES_KERNEL = 131;

constexpr u32 E820_TYPE_RESERVED = 2;
constexpr u32 E820_TYPE_ACPI = 3;
constexpr u32 E820_TYPE_NVS = 4;
constexpr u32 E820_TYPE_UNUSABLE = 5;
constexpr u32 E820_TYPE_PMEM = 7;
constexpr u32 E820_TYPE_PRAM = 12;
constexpr u32 E820_TYPE_SOFT_RESERVED = 0xEFFFFFFF;

struct __attribute__((packed)) e820_map_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES_KERNEL];
};
static_assert(sizeof(struct e820_map_table) == 2624);
static_assert(__builtin_offsetof(struct e820_map_table, entries) == 4);

// Written only by the boot CPU during start-up; read without a lock afterwards.
extern struct e820_map_table *e820_work_table;
extern struct e820_map_table *e820_table_kexec;
extern struct e820_map_table *e820_fw_table;
// Start of the address window left for PCI devices.
extern unsigned long pci_mem_start;

// Highest page frame that this configuration addresses (4 GiB).
constexpr unsigned long E820_MAX_ARCH_PFN = 0x100000;

void e820_range_add(u64 start, u64 size, u32 type);
u64 e820_range_update(u64 start, u64 size, u32 old_type, u32 new_type);
u64 e820_range_update_kexec(u64 start, u64 size, u32 old_type, u32 new_type);
u64 e820_range_remove(u64 start, u64 size, u32 old_type, bool check_type);
// 0, or -1 with the table unchanged (fewer than 2 entries, or an end past 2^64).
[[nodiscard]] int e820_table_sanitize(struct e820_map_table *table);
void e820_table_print(const char *label);

// The default firmware intake from a boot block; returns the label it printed under.
const char *e820_memory_setup_from(const struct boot_params *bp);
const char *e820_memory_setup_default(void);
void e820_memory_setup(void);
void e820_memory_setup_extended(const struct e820_entry *entries, u32 payload_len);

// Early options "mem" and "memmap": 0, or -EINVAL for a malformed value.
[[nodiscard]] int e820_parse_mem(char *arg);
// The end of what start-up already uses (kernel image with its break area, RAM disk); a
// smaller "mem" is raised to it with a warning.
void e820_in_use_end_set(u64 end);
[[nodiscard]] int e820_parse_memmap(char *arg);
void e820_finish_parsing(void);
// True once "mem" or "memmap" changed the map.
bool e820_user_defined(void);

unsigned long e820_end_of_ram_pfn(void);
unsigned long e820_end_of_low_ram_pfn(void);
[[nodiscard]] u64 e820__memblock_alloc_reserved(u64 size, u64 align);
void e820_memblock_setup(void);
void e820_setup_pci_gap(void);
// Replaces each table by a heap copy of its entries (the end of start-up; no later edits).
void e820_tables_reallocate(void);

bool e820__mapped_any(u64 start, u64 end, u32 type);
bool e820__mapped_raw_any(u64 start, u64 end, u32 type);
bool e820_mapped_all(u64 start, u64 end, u32 type);
[[nodiscard]] int e820_entry_type_get(u64 start, u64 end);

// Empty tables and no user map (host tests).
void e820_reset_for_test(void);

// Log word of a type ("usable", "reserved", ...) for the types with a fixed word, else null.
const char *e820_type_word(u32 type);
