// Protections of user mappings and the layout of a process's mmap area.
#include <asm/page_types.h>
#include <asm/pgtable.h>

// Indexed by read 1 | write 2 | execute 4 | shared 8. Private writable mappings start read-only:
// the first write is copied on fault. There is no execute bit without PAE.
static const u32 protection_map[16] = {
	0x120, 0x025, 0x025, 0x025, 0x025, 0x025, 0x025, 0x025,
	0x120, 0x025, 0x027, 0x027, 0x025, 0x025, 0x027, 0x027,
};

u32 vm_get_page_prot(unsigned long vm_flags)
{
	u32 prot = protection_map[vm_flags & 0xF];
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	return prot;
}

constexpr u64 MMAP_GAP_MIN = 128u << 20;
constexpr u64 MMAP_GAP_MAX = (TASK_SIZE / 6) * 5;
constexpr u64 MMAP_STACK_RND = 0x7FF000;
static_assert(MMAP_GAP_MAX == 0xA0000000);

struct mmap_layout mmap_layout_choose(bool legacy, u32 stack_limit, u32 stack_guard_gap, bool randomize, u32 random)
{
	u32 rnd = randomize ? random : 0;
	u64 gap = (u64)stack_limit + stack_guard_gap + (randomize ? MMAP_STACK_RND : 0);
	u64 gap_min = stack_limit > MMAP_GAP_MIN ? stack_limit : MMAP_GAP_MIN;
	if (gap < gap_min)
		gap = gap_min;
	if (gap > MMAP_GAP_MAX)
		gap = MMAP_GAP_MAX;
	u32 top_down = (u32)(((u64)TASK_SIZE - gap - rnd) & ~(u64)0xFFF);

	struct mmap_layout l;
	l.top_down = !legacy;
	l.mmap_legacy_base = TASK_UNMAPPED_BASE + rnd;
	l.mmap_base = legacy ? l.mmap_legacy_base : top_down;
	return l;
}

bool mmap_address_hint_valid(u32 addr, u32 len)
{
	if (len > TASK_SIZE || addr > TASK_SIZE - len)
		return false;
	return (addr > TASK_SIZE) == ((u64)addr + len > TASK_SIZE);
}
