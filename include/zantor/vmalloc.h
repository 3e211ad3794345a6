// Kernel virtual areas: vmalloc, vmap and the start-up list of areas placed before the
// allocator of areas exists.
#pragma once

#include <zantor/types.h>

// Takes over the areas placed at start-up; called once the page and slab allocators work.
void vmalloc_setup(void);

struct page_frame;

// Area flags.
constexpr unsigned long VM_IOREMAP = 0x1;
constexpr unsigned long VM_VMALLOC = 0x2;
constexpr unsigned long VM_VMAP = 0x4;
constexpr unsigned long VM_USER = 0x8;
constexpr unsigned long VM_DMA_COHERENT = 0x10;
constexpr unsigned long VM_NOT_READY = 0x20;
constexpr unsigned long VM_NO_GUARD_PAGE = 0x40;
constexpr unsigned long VM_RESET_PERMS = 0x100;

// What is mapped in one area of the kernel's virtual space.
struct vm_struct {
	struct vm_struct *next;  // the start-up list only
	void *addr;
	unsigned long size;      // bytes reserved, the guard page included unless VM_NO_GUARD_PAGE
	unsigned long flags;
	struct page_frame **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
	unsigned long asked_size;
};
static_assert(sizeof(struct vm_struct) == 36);

// The default window of kernel virtual areas: from 8 MiB above the direct map to below the
// fixed mappings and CPU entry areas. Computed at each call.
u32 vmalloc_range_start(void);
u32 vmalloc_range_end(void);

static inline unsigned long vm_area_usable_size(const struct vm_struct *vm)
{
	return (vm->flags & VM_NO_GUARD_PAGE) ? vm->size : vm->size - 4096;
}

// Start-up areas, placed before the allocator of areas exists and adopted by vmalloc_setup.
// Sorted by address (no lock: start-up runs on one CPU; the stand-in users below take
// vm_early_lock).
extern struct vm_struct *vm_area_early_list;
// Inserts an area with addr and size set; an overlap is fatal.
void vm_area_early_add(struct vm_struct *vm);
// Places an area of vm->size bytes at the first gap at or above the window's start rounded up to
// align (a power of two), then adds it; running past the window's end is fatal.
void vm_area_early_register(struct vm_struct *vm, unsigned long align);
// As vm_area_early_register, but -ENOMEM instead of the fatal end (stand-in users that can fail).
[[nodiscard]] int vm_area_early_place(struct vm_struct *vm, unsigned long align);
// The listed area starting at addr, or null.
struct vm_struct *vm_area_early_find(const void *addr);
// Unlists and returns the area starting at addr, or null.
struct vm_struct *vm_area_early_unlink(const void *addr);
