// Internals of the kernel virtual area allocator shared by its files and its host tests: the
// node record, the free tree and the hooks between the area, block and mapping files.
#pragma once

#include <zantor/kmem_cache.h>
#include <zantor/mm_types.h>
#include <zantor/mutex.h>
#include <zantor/spinlock.h>
#include <zantor/vmalloc.h>

// The one node of this configuration: busy and lazy areas.
struct vmap_node {
	spinlock_t busy_lock;
	struct rb_tree_root busy_root;  // busy_lock
	struct list_head busy_list;     // busy_lock
	spinlock_t lazy_lock;
	struct rb_tree_root lazy_root;  // lazy_lock
	struct list_head lazy_list;     // lazy_lock
	struct list_head purge_list;    // vmap_purge_lock
	unsigned long nr_purged;        // vmap_purge_lock
};

extern struct vmap_node vmap_node0;
extern spinlock_t free_vmap_area_lock;
extern struct rb_tree_root free_vmap_area_root;  // free_vmap_area_lock
extern struct list_head free_vmap_area_list;     // free_vmap_area_lock
extern struct mutex vmap_purge_lock;
extern kmem_cache *vmap_area_cachep;
extern bool vmap_initialized;

// Reclaim-relevant bits of an allocation mask, the only ones record allocations keep.
constexpr gfp_t GFP_VMAP_RECLAIM_MASK = 0xBECE0;

// Error values folded into an address (the top 4,095 addresses).
static inline bool vmap_addr_is_err(unsigned long addr) { return addr >= (unsigned long)-4095L; }

// Builds the cache, the node and the free tree around the start-up areas.
void vmap_trees_init(void);
// Resets every global (host tests).
void vmap_state_reset(void);

// Lowest free area where [candidate, candidate + size) fits above vstart with the alignment;
// null if none. adjust_search_size adds align - 1 to the length the descent looks for.
struct vmap_area *vmap_lowest_match(unsigned long size, unsigned long align, unsigned long vstart,
				    bool adjust_search_size);
// Reserves [addr, addr + size) inside the free area fa (free_vmap_area_lock held): 0 or -ENOMEM.
[[nodiscard]] int vmap_area_clip(struct vmap_area *fa, unsigned long addr, unsigned long size);
// Inserts a free range, merging with neighbours (free_vmap_area_lock held); the area the range
// ended up in, or null after an overlap report (the record is then freed).
struct vmap_area *vmap_free_area_merge(struct vmap_area *va);
// The free-tree search of a reservation: the start, or -ENOENT/-ERANGE/-ENOMEM folded.
unsigned long vmap_free_space_take(unsigned long size, unsigned long align, unsigned long vstart,
				   unsigned long vend);
// Inserts into a non-augmented tree (busy or lazy) and its list.
void vmap_area_insert(struct vmap_area *va, struct rb_tree_root *root, struct list_head *head);
void vmap_area_insert_free(struct vmap_area *va);
// Unlinks a busy area and returns its range to the free tree at once (no lazy step: the range was
// never mapped).
void vmap_area_free_now(struct vmap_area *va);
// Unlinks a busy area found through its record (busy lock taken inside).
void vmap_area_unlink_busy(struct vmap_area *va);
// Purges that returned areas to the free tree (benchmarks).
extern unsigned long vmap_purge_count;
// Purge; caller holds vmap_purge_lock.
bool purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full);
// Fragmented vm_map_ram blocks freed, then every lazy area purged.
void vmap_reclaim_and_purge(void);
// Retires and releases every fragmented block of every CPU (vmap_purge_lock held).
void vmap_blocks_reclaim(void);
// The block code's per-CPU queues (start-up).
void vmap_blocks_init(void);

// The start-up list's place, find and unlink once the allocator runs (null before).
struct vm_area_late_ops {
	int (*place)(struct vm_struct *vm, unsigned long align);
	struct vm_struct *(*find)(const void *addr);
	struct vm_struct *(*unlink)(const void *addr);
};
extern const struct vm_area_late_ops *vm_area_late;

// The largest free size of a free area's subtree.
static inline unsigned long vmap_area_size(const struct vmap_area *va) { return va->va_end - va->va_start; }

// Registers the "vmap-node" shrinker (start-up).
void vmap_node_shrinker_register(void);
