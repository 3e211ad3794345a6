// Kernel virtual areas: vmalloc, vmap and the start-up list of areas placed before the
// allocator of areas exists.
//
// Locks, never nested: the free-space lock, a node's busy lock, its lazy lock; the purge mutex is
// taken outside all of them.
#pragma once

#include <zantor/gfp.h>
#include <zantor/list.h>
#include <zantor/rbtree.h>
#include <zantor/types.h>

// Takes over the areas placed at start-up; called once the page and slab allocators work.
void vmalloc_setup(void);

struct page_frame;
struct notifier_entry;
struct seq_file;

// Area flags.
constexpr unsigned long VM_IOREMAP = 0x1;
constexpr unsigned long VM_VMALLOC = 0x2;
constexpr unsigned long VM_VMAP = 0x4;
constexpr unsigned long VM_USER = 0x8;
constexpr unsigned long VM_DMA_COHERENT = 0x10;
constexpr unsigned long VM_NOT_READY = 0x20;
constexpr unsigned long VM_NO_GUARD_PAGE = 0x40;
constexpr unsigned long VM_RESET_PERMS = 0x100;
constexpr unsigned long VM_PUT_PAGES = 0x200;
constexpr unsigned long VM_HUGE_OK = 0x400;
constexpr unsigned long VM_SPARSE = 0x1000;

// vmap_area.flags.
constexpr unsigned long VMAP_RAM_AREA = 0x1;
constexpr unsigned long VMAP_BLOCK_AREA = 0x2;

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

// One range of kernel virtual space: free (free tree), busy, lazy or being purged.
struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;       // exclusive; 0xFFFFFFFF for the topmost free area
	struct rb_tree_node rb_node;
	struct list_head list;      // address-ordered shadow of the tree the area is in
	union {
		unsigned long max_free_below;  // free: largest size in its subtree
		struct vm_struct *vm;          // busy: the owner, or null
	};
	unsigned long flags;        // VMAP_RAM_AREA, VMAP_BLOCK_AREA
};
static_assert(sizeof(struct vmap_area) == 36);
static_assert(__builtin_offsetof(struct vmap_area, rb_node) == 8);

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

static inline bool is_vmalloc_addr(const void *addr)
{
	uintptr_t a = (uintptr_t)addr;
	return a >= vmalloc_range_start() && a < vmalloc_range_end();
}
// Module memory lies in the vmalloc range on this build.
static inline bool is_vmalloc_or_module_addr(const void *addr) { return is_vmalloc_addr(addr); }

// Reservation of areas. Errors folded into the pointer: -EINVAL, -EBUSY, -ENOMEM.
[[nodiscard]] struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
						unsigned long vend, int node, gfp_t gfp, unsigned long va_flags,
						struct vm_struct *vm);
struct vmap_area *vmap_area_lookup(unsigned long addr);
struct vm_struct *vmalloc_area_lookup(const void *addr);
struct vmap_area *vmap_area_find_unlink(unsigned long addr);
// Hands an unlinked, unmapped area to lazy freeing.
void free_vmap_area_noflush(struct vmap_area *va);
[[nodiscard]] struct vm_struct *vm_area_reserve(unsigned long size, unsigned long align, unsigned int shift,
						unsigned long flags, unsigned long vstart, unsigned long vend,
						int node, gfp_t gfp, const void *caller);
[[nodiscard]] struct vm_struct *vm_area_reserve_range(unsigned long size, unsigned long flags,
						      unsigned long vstart, unsigned long vend,
						      const void *caller);
[[nodiscard]] struct vm_struct *vm_area_reserve_default(unsigned long size, unsigned long flags);
[[nodiscard]] struct vm_struct *vm_area_reserve_caller(unsigned long size, unsigned long flags,
						       const void *caller);
// Unmaps the busy area at addr and hands it to lazy freeing; its vm_struct, or null.
struct vm_struct *vm_area_remove(const void *addr);
// vm_area_remove plus freeing the record (the area must be the one at its address).
void free_vm_area(struct vm_struct *area);
// Areas at the mutual distances offsets[] apart, each aligned to align; null when none fit.
[[nodiscard]] struct vm_struct **vm_area_reserve_group(const unsigned long *offsets, const size_t *sizes,
						       int count, size_t align);
void vm_area_free_group(struct vm_struct **vms, int count);

// Lazy freeing.
void vm_unmap_aliases(void);
void vm_unmap_aliases_range(unsigned long start, unsigned long end, bool flush);
[[nodiscard]] int register_vmap_purge_notifier(struct notifier_entry *nb);
int unregister_vmap_purge_notifier(struct notifier_entry *nb);
// Pages of lazy areas at which a drain is queued (8,192 x fls(online CPUs)).
unsigned long lazy_page_limit(void);
unsigned long vmap_lazy_pages(void);
// A drain was requested and no purge has run since (the system workqueue runs it).
bool vmap_drain_queued(void);
// The drain item's body: purges every lazy area.
void vmap_lazy_drain_work(void);

// vmalloc and vfree.
constexpr u32 PAGE_KERNEL_VMALLOC = 0x163;
[[nodiscard]] void *vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
				       unsigned long end, gfp_t gfp, u32 prot, unsigned long vm_flags, int node,
				       const void *caller);
[[nodiscard]] void *vmalloc_node_caller(unsigned long size, unsigned long align, gfp_t gfp, int node,
					const void *caller);
[[nodiscard]] void *vmalloc_noprof(unsigned long size);
[[nodiscard]] void *vzalloc_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_node_noprof(unsigned long size, int node);
[[nodiscard]] void *vzalloc_node_noprof(unsigned long size, int node);
[[nodiscard]] void *__vmalloc_noprof(unsigned long size, gfp_t gfp);
[[nodiscard]] void *vmalloc_user_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_32_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_32_user_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp, int node);
[[nodiscard]] static inline void *vmalloc(unsigned long size) { return vmalloc_noprof(size); }
[[nodiscard]] static inline void *vzalloc(unsigned long size) { return vzalloc_noprof(size); }
[[nodiscard]] static inline void *__vmalloc(unsigned long size, gfp_t gfp) { return __vmalloc_noprof(size, gfp); }
void vfree(const void *addr);
void vfree_deferred(const void *addr);
// The deferred-free work of a CPU: frees every area that CPU queued (the body of that CPU's item
// on the system workqueue).
void vfree_deferred_work(unsigned int cpu);
// Waits until the CPU's queued deferred-free item has run; false when none was queued.
bool vfree_deferred_flush(unsigned int cpu);
[[nodiscard]] void *vrealloc(const void *p, size_t size, unsigned long align, gfp_t gfp, int node);
unsigned long vmalloc_pages_count(void);
// n x size bytes, null when the product overflows.
[[nodiscard]] void *vmalloc_array_noprof(size_t n, size_t size);
[[nodiscard]] void *vcalloc_noprof(size_t n, size_t size);

// vmap and vm_map_ram.
[[nodiscard]] void *vmap(struct page_frame **pages, unsigned int count, unsigned long flags, u32 prot);
void vunmap(const void *addr);
[[nodiscard]] void *vmap_pfn(const unsigned long *pfns, unsigned int count, u32 prot);
[[nodiscard]] void *vm_map_ram(struct page_frame **pages, unsigned int count, int node);
void vm_unmap_ram(const void *addr, unsigned int count);
constexpr unsigned int VMAP_MAX_ALLOC = 32;       // pages; larger requests take their own area
constexpr unsigned long VMAP_BLOCK_SIZE = 0x100000;
constexpr unsigned int VMAP_BBMAP_BITS = 256;
constexpr unsigned int VMAP_PURGE_THRESHOLD = 64;

// Kernel page-table walkers over 4 KiB entries (no TLB flush unless named).
[[nodiscard]] int kernel_map_pages_noflush(unsigned long start, unsigned long end, u32 prot,
					   struct page_frame **pages);
[[nodiscard]] int kernel_map_phys_noflush(unsigned long start, unsigned long end, phys_addr_t phys, u32 prot);
[[nodiscard]] int kernel_map_phys(unsigned long start, unsigned long end, phys_addr_t phys, u32 prot);
// Maps [start, end) of the VM_IOREMAP area starting at start, whose usable end must be end:
// 0, -EINVAL, -ERANGE or -ENOMEM.
[[nodiscard]] int ioremap_range_map(unsigned long start, unsigned long end, phys_addr_t phys, u32 prot);
// Part of a VM_SPARSE area: 0, -EINVAL, -E2BIG, -ERANGE or -ENOMEM.
[[nodiscard]] int sparse_area_map_pages(struct vm_struct *area, unsigned long start, unsigned long end,
					struct page_frame **pages);
[[nodiscard]] int sparse_area_unmap_pages(struct vm_struct *area, unsigned long start, unsigned long end);
void kernel_unmap_noflush(unsigned long start, unsigned long end);
void kernel_unmap_flush(unsigned long start, unsigned long end);

// Queries.
struct page_frame *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
bool vmalloc_describe_object(const void *object);
// The /proc/vmallocinfo text.
int vmallocinfo_show(struct seq_file *m, void *v);
