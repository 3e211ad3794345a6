// The address-space record: its page directory with the lock of its page tables, the image
// bounds start-up stores, the context identifier the TLB code tags it with, its flush generation
// and the mmap layout; and its life (two reference counts, the mapping lock, flags, owner,
// vDSO place and architecture context) with the operations that take, drop and give it up.
// Lock order: a task's task_self_lock, then mmap_lock is never taken inside it (mmap_lock first).
#pragma once

#include <asm/atomic64.h>
#include <zantor/atomic.h>
#include <zantor/rwsem.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>
#include <zantor/workqueue.h>

struct task_struct;
struct user_namespace;

// The x86 part of an address space.
struct mm_arch_context {
	spinlock_t lock;
	struct rw_sleep_lock ldt_usr_sem;
	void *ldt;                       // local descriptor table, null until one is installed
};

struct mm_struct {
	u32 *pgd;
	// Guards the page tables below pgd; taken after the page-directory list lock.
	spinlock_t page_table_lock;
	unsigned long start_code, end_code, end_data, brk;
	unsigned long mmap_base, mmap_legacy_base;
	bool mmap_top_down;
	u64 context_id;
	// Raised on every change that other CPUs must flush for.
	atomic64_t tlb_gen;

	// Life of the address space (kernel/fork_mm.cpp).
	atomic_t user_refs;              // threads running in it and temporary holders
	atomic_t struct_refs;            // all users together hold one; borrowers hold others
	struct rw_sleep_lock mmap_lock;
	unsigned long mm_flags;          // core-dump filter in bits 2..10
	unsigned long default_area_flags;
	struct task_struct *owner;       // task whose memory group is charged
	struct user_namespace *mm_user_ns;
	unsigned long vdso_base;         // 0: no vDSO mapped
	const void *vdso_desc;
	long pgtables_bytes;
	unsigned long total_vm, peak_total_vm, peak_rss;
	struct mm_arch_context context;
	struct work_item async_put_work;
};

// mm_flags of an address space made without a parent one ("coredump_filter=" sets the filter).
extern unsigned long mm_default_flags;
constexpr unsigned long MM_FLAGS_DEFAULT = 0xCC;
// Inherited flag bits; bit 29 set in the parent clears bits 28 and 29 first.
constexpr unsigned long MM_FLAGS_INHERIT_MASK = 0xD18007FF;
constexpr unsigned long MM_DEFAULT_AREA_INHERIT = 0x40000000;

// A new empty address space for program execution owned by the current task, or null.
[[nodiscard]] struct mm_struct *mm_create(void);
// The copy of a parent's address space for a forked child (-ENOMEM until mappings can be
// duplicated), as an error pointer.
[[nodiscard]] struct mm_struct *mm_duplicate(struct task_struct *task, struct mm_struct *oldmm);

// User references: the last mmput tears the mappings down; mmput may sleep.
static inline void mmget(struct mm_struct *mm)
{
	atomic_inc(&mm->user_refs);
}
[[nodiscard]] static inline bool mmget_not_zero(struct mm_struct *mm)
{
	return atomic_inc_not_zero(&mm->user_refs);
}
void mmput(struct mm_struct *mm);
void mmput_async(struct mm_struct *mm);
// Structure references: the last drop frees the record (never init_mm).
static inline void mmgrab(struct mm_struct *mm)
{
	atomic_inc(&mm->struct_refs);
}
void __mmdrop(struct mm_struct *mm);
void mm_struct_put(struct mm_struct *mm);
void mm_struct_put_async(struct mm_struct *mm);
static inline void mmdrop(struct mm_struct *mm)
{
	mm_struct_put(mm);
}

// The task's address space with a user reference, or null (kernel threads, or none).
[[nodiscard]] struct mm_struct *get_task_mm(struct task_struct *task);
// The task gives its address space up (mm may be null): clear-tid store and vfork completion.
void mm_release_at_exit(struct task_struct *task, struct mm_struct *mm);
void mm_release_at_exec(struct task_struct *task, struct mm_struct *mm);
// The current task's address-space half of exit: release, detach under task_self_lock, owner
// hand-over and the user reference.
void exit_mm(void);
// Loads a user address space's page directory (the only switch work before lazy TLB modes).
void mm_switch_load(struct mm_struct *mm);
// Start-up: init_mm's reference counts and locks, the "mm_struct" cache.
void mm_cache_init(void);

// The kernel's own address space: its directory is the master page directory.
extern struct mm_struct init_mm;

// Stores the kernel image's text start, text end, data end and the end of the break area.
void initial_mm_bounds_set(unsigned long start_code, unsigned long end_code, unsigned long end_data,
			   unsigned long brk);
