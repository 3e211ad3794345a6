// Thread-local-storage segments: a task's three own GDT descriptors (entries 6-8), the 16-byte
// user record that describes one, and the conversions between that record and the hardware
// descriptor word.
#pragma once

#include <zantor/types.h>
#include <zantor/uaccess.h>

struct task_struct;

constexpr unsigned int GDT_ENTRY_TLS_MIN = 6;
constexpr unsigned int GDT_ENTRY_TLS_ENTRIES = 3;
constexpr unsigned int GDT_ENTRY_TLS_MAX = GDT_ENTRY_TLS_MIN + GDT_ENTRY_TLS_ENTRIES - 1;

// The user's description of one segment (set_thread_area, get_thread_area, clone's TLS value).
struct user_desc {
	u32 entry_number;   // GDT index; -1 asks the kernel to choose
	u32 base_addr;
	u32 limit;
	u32 flags;          // USER_DESC_* bits
};
static_assert(sizeof(struct user_desc) == 16);
static_assert(__builtin_offsetof(struct user_desc, base_addr) == 4);
static_assert(__builtin_offsetof(struct user_desc, limit) == 8);
static_assert(__builtin_offsetof(struct user_desc, flags) == 12);

constexpr u32 USER_DESC_SEG_32BIT = 1u << 0;
constexpr u32 USER_DESC_CONTENTS_SHIFT = 1;
constexpr u32 USER_DESC_CONTENTS_MASK = 3u << USER_DESC_CONTENTS_SHIFT;  // 0 data, 1 expand-down, 2 code
constexpr u32 USER_DESC_READ_EXEC_ONLY = 1u << 3;
constexpr u32 USER_DESC_LIMIT_IN_PAGES = 1u << 4;
constexpr u32 USER_DESC_SEG_NOT_PRESENT = 1u << 5;
constexpr u32 USER_DESC_USEABLE = 1u << 6;
constexpr u32 USER_DESC_FLAGS_MASK = 0x7f;
constexpr u32 USER_DESC_CONTENTS_CODE = 2;

// Access byte (byte 5) and flag nibble (byte 6, bits 4-7) of a user segment descriptor.
constexpr u8 SEG_ACCESSED = 0x01;
constexpr u8 SEG_WRITABLE = 0x02;   // readable for a code segment
constexpr u8 SEG_S = 0x10;
constexpr u8 SEG_DPL3 = 0x60;
constexpr u8 SEG_PRESENT = 0x80;
constexpr u8 SEG_FLAG_AVL = 0x10;
constexpr u8 SEG_FLAG_DB = 0x40;
constexpr u8 SEG_FLAG_G = 0x80;

// The selector of a TLS entry as user code loads it (GDT, privilege 3).
static inline constexpr u16 tls_selector(unsigned int gdt_index)
{
	return (u16)(gdt_index * 8 | 3);
}

// "Empty": read/execute-only and not present with base and limit 0; "zero": everything 0. Both
// clear the entry instead of describing a segment.
static inline bool user_desc_empty(const struct user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 &&
	       (info->flags & USER_DESC_FLAGS_MASK) == (USER_DESC_READ_EXEC_ONLY | USER_DESC_SEG_NOT_PRESENT);
}

static inline bool user_desc_zero(const struct user_desc *info)
{
	return info->base_addr == 0 && info->limit == 0 && (info->flags & USER_DESC_FLAGS_MASK) == 0;
}

static inline bool user_desc_clears(const struct user_desc *info)
{
	return user_desc_empty(info) || user_desc_zero(info);
}

// A record a task may install: one that clears, or a present 32-bit data segment (16-bit
// segments and code segments are refused).
static inline bool user_desc_valid(const struct user_desc *info)
{
	if (user_desc_clears(info))
		return true;
	if (!(info->flags & USER_DESC_SEG_32BIT))
		return false;
	if (((info->flags & USER_DESC_CONTENTS_MASK) >> USER_DESC_CONTENTS_SHIFT) >= USER_DESC_CONTENTS_CODE)
		return false;
	return !(info->flags & USER_DESC_SEG_NOT_PRESENT);
}

// The hardware descriptor (little-endian 8 bytes as one word) of a record; 0 for one that clears.
static inline u64 tls_desc_encode(const struct user_desc *info)
{
	if (user_desc_clears(info))
		return 0;
	u32 f = info->flags;
	u8 access = (u8)(SEG_ACCESSED | (((f & USER_DESC_CONTENTS_MASK) >> USER_DESC_CONTENTS_SHIFT) << 2) |
			 SEG_S | SEG_DPL3);
	if (!(f & USER_DESC_READ_EXEC_ONLY))
		access |= SEG_WRITABLE;
	if (!(f & USER_DESC_SEG_NOT_PRESENT))
		access |= SEG_PRESENT;
	u8 flags = (u8)((info->limit >> 16) & 0xf);
	if (f & USER_DESC_USEABLE)
		flags |= SEG_FLAG_AVL;
	if (f & USER_DESC_SEG_32BIT)
		flags |= SEG_FLAG_DB;
	if (f & USER_DESC_LIMIT_IN_PAGES)
		flags |= SEG_FLAG_G;
	u32 lo = (info->limit & 0xffff) | (info->base_addr & 0xffff) << 16;
	u32 hi = ((info->base_addr >> 16) & 0xff) | (u32)access << 8 | (u32)flags << 16 |
		 (info->base_addr & 0xff000000u);
	return (u64)hi << 32 | lo;
}

static inline u32 tls_desc_base(u64 desc)
{
	u32 lo = (u32)desc, hi = (u32)(desc >> 32);
	return lo >> 16 | (hi & 0xff) << 16 | (hi & 0xff000000u);
}

static inline u32 tls_desc_limit(u64 desc)
{
	return ((u32)desc & 0xffff) | (((u32)(desc >> 32) >> 16) & 0xf) << 16;
}

static inline u8 tls_desc_access(u64 desc)
{
	return (u8)(desc >> 40);
}

static inline u8 tls_desc_flags(u64 desc)
{
	return (u8)((desc >> 48) & 0xf0);
}

// The record of GDT entry gdt_index holding desc. Bits the record cannot express are 0.
static inline struct user_desc tls_desc_decode(u64 desc, unsigned int gdt_index)
{
	struct user_desc info = {};
	u8 access = tls_desc_access(desc), flags = tls_desc_flags(desc);

	info.entry_number = gdt_index;
	info.base_addr = tls_desc_base(desc);
	info.limit = tls_desc_limit(desc);
	if (flags & SEG_FLAG_DB)
		info.flags |= USER_DESC_SEG_32BIT;
	info.flags |= (u32)((access >> 2) & 3) << USER_DESC_CONTENTS_SHIFT;
	if (!(access & SEG_WRITABLE))
		info.flags |= USER_DESC_READ_EXEC_ONLY;
	if (flags & SEG_FLAG_G)
		info.flags |= USER_DESC_LIMIT_IN_PAGES;
	if (!(access & SEG_PRESENT))
		info.flags |= USER_DESC_SEG_NOT_PRESENT;
	if (flags & SEG_FLAG_AVL)
		info.flags |= USER_DESC_USEABLE;
	return info;
}

// Writes count records into the task's entries from gdt_index on (the caller checked them); for
// the current task this CPU's GDT follows at once.
void tls_set(struct task_struct *task, unsigned int gdt_index, const struct user_desc *infos,
	     unsigned int count);
// Installs the record at info in entry index, or (index -1) in the record's own entry; with
// can_allocate a record entry of -1 takes the first free entry and writes its number back.
// 0, -EFAULT, -EINVAL (bad record or entry) or -ESRCH (no free entry).
[[nodiscard]] int tls_set_area(struct task_struct *task, int index, user_ptr<struct user_desc> info,
			       bool can_allocate);
// Writes the record of entry index (-1: the record's entry number) to info.
[[nodiscard]] int tls_get_area(struct task_struct *task, int index, user_ptr<struct user_desc> info);

// The system calls: tls_set_area and tls_get_area on the current task, choosing an entry.
long sys_set_thread_area(user_ptr<struct user_desc> uinfo);
long sys_get_thread_area(user_ptr<struct user_desc> uinfo);

// The process-context side (arch/x86/kernel/process_32.cpp): copies the task's three
// descriptors into this CPU's GDT (preemption off), and the live user GS selector.
void tls_load_cpu(const struct task_struct *task);
unsigned long user_gs_read(void);
void user_gs_load(unsigned long selector);
