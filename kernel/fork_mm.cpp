// Address-space references: creation for program execution, the user and structure counts with
// the teardown order, borrowing a task's address space, giving it up at exit or exec (clear-tid
// store, vfork completion), and the switch, which only loads the page directory.
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/uaccess.h>
#include <zantor/bug.h>
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/init.h>
#include <zantor/kmem_cache.h>
#include <zantor/kstrtox.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/panic.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/uaccess.h>

static kmem_cache *mm_cachep;
unsigned long mm_default_flags = MM_FLAGS_DEFAULT;
// Identifiers of architecture contexts; init_mm holds 1.
static atomic64_t mm_context_next = { 1 };

static int __init coredump_filter_setup(char *s)
{
	unsigned long value;

	if (kstrtoul(s, 0, &value))
		return 0;
	mm_default_flags = (value << 2) & 0x7FC;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

static void mm_async_put_work(struct work_item *work);

void mm_cache_init(void)
{
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 64,
				      SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT | SLAB_PANIC, nullptr);
	// The kernel's space: held by the boot task and every borrower, never freed.
	atomic_set(&init_mm.user_refs, 2);
	atomic_set(&init_mm.struct_refs, 1);
	init_rwsem(&init_mm.mmap_lock);
	spin_lock_init(&init_mm.context.lock);
	init_rwsem(&init_mm.context.ldt_usr_sem);
	init_mm.mm_flags = mm_default_flags;
	INIT_WORK(&init_mm.async_put_work, mm_async_put_work);
}

// Steps of set-up on a zeroed or copied record; null (the record freed) on failure.
static struct mm_struct *mm_setup(struct mm_struct *mm, struct task_struct *owner,
				  struct user_namespace *user_ns)
{
	atomic_set(&mm->user_refs, 1);
	atomic_set(&mm->struct_refs, 1);
	init_rwsem(&mm->mmap_lock);
	mm->total_vm = 0;
	mm->pgtables_bytes = 0;
	mm->owner = owner;
	mm->vdso_base = 0;
	mm->vdso_desc = nullptr;
	struct mm_struct *cur = current->mm;
	if (cur) {
		unsigned long flags = cur->mm_flags;
		if (flags & (1ul << 29))
			flags &= ~((1ul << 28) | (1ul << 29));
		mm->mm_flags = flags & MM_FLAGS_INHERIT_MASK;
		mm->default_area_flags = cur->default_area_flags & MM_DEFAULT_AREA_INHERIT;
	} else {
		mm->mm_flags = mm_default_flags;
		mm->default_area_flags = 0;
	}
	spin_lock_init(&mm->page_table_lock);
	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd) {
		kmem_cache_free(mm_cachep, mm);
		return nullptr;
	}
	spin_lock_init(&mm->context.lock);
	init_rwsem(&mm->context.ldt_usr_sem);
	mm->context.ldt = nullptr;
	mm->context_id = (u64)atomic64_inc_return(&mm_context_next);
	atomic64_set(&mm->tlb_gen, 1);
	INIT_WORK(&mm->async_put_work, mm_async_put_work);
	// The user namespace's reference joins once user namespaces are counted objects here.
	mm->mm_user_ns = user_ns;
	return mm;
}

struct mm_struct *mm_create(void)
{
	if (!mm_cachep)
		return nullptr;
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_zalloc(mm_cachep, GFP_KERNEL);
	if (!mm)
		return nullptr;
	return mm_setup(mm, current, nullptr);
}

struct mm_struct *mm_duplicate(struct task_struct *task, struct mm_struct *oldmm)
{
	(void)task;
	(void)oldmm;
	// Mappings cannot be copied yet: only children sharing the address space run.
	return (struct mm_struct *)ERR_PTR(-ENOMEM);
}

// Frees the user half's page tables and the pages they map. Reserved frames (the kernel image,
// firmware) and large pages are unmapped but never freed.
static void mm_user_tables_free(struct mm_struct *mm)
{
	u32 *pgd = mm->pgd;

	for (unsigned int i = 0; i < KERNEL_PGD_BOUNDARY; i++) {
		u32 pde = pgd[i];
		if (!(pde & _PAGE_PRESENT))
			continue;
		pgd[i] = 0;
		if (pde & _PAGE_PSE)
			continue;
		u32 *table = (u32 *)mm_phys_to_virt(pde & PAGE_MASK);
		for (unsigned int j = 0; j < PTRS_PER_PTE; j++) {
			u32 pte = table[j];
			if (!(pte & _PAGE_PRESENT))
				continue;
			unsigned long pfn = pte >> PAGE_SHIFT;
			if (!pfn_valid(pfn))
				continue;
			struct page_frame *page = pfn_to_page(pfn);
			if (page->flags & (1u << PG_reserved))
				continue;
			__free_page(page);
		}
		pte_page_free(mm, table);
	}
}

void __mmdrop(struct mm_struct *mm)
{
	if (mm == &init_mm)
		panic("kernel BUG at kernel/fork_mm: the kernel address space was dropped");
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->loaded_mm);
	pgd_free(mm, mm->pgd);
	if (mm->pgtables_bytes)
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", mm->pgtables_bytes);
	kmem_cache_free(mm_cachep, mm);
}

void mm_struct_put(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->struct_refs))
		__mmdrop(mm);
}

static void mm_drop_work(struct work_item *work)
{
	__mmdrop(container_of(work, struct mm_struct, async_put_work));
}

void mm_struct_put_async(struct mm_struct *mm)
{
	if (!atomic_dec_and_test(&mm->struct_refs))
		return;
	INIT_WORK(&mm->async_put_work, mm_drop_work);
	schedule_work(&mm->async_put_work);
}

static void mm_teardown(struct mm_struct *mm)
{
	mm_user_tables_free(mm);
	mm_struct_put(mm);
}

void mmput(struct mm_struct *mm)
{
	might_resched();
	if (atomic_dec_and_test(&mm->user_refs))
		mm_teardown(mm);
}

static void mm_async_put_work(struct work_item *work)
{
	mm_teardown(container_of(work, struct mm_struct, async_put_work));
}

void mmput_async(struct mm_struct *mm)
{
	if (!atomic_dec_and_test(&mm->user_refs))
		return;
	INIT_WORK(&mm->async_put_work, mm_async_put_work);
	schedule_work(&mm->async_put_work);
}

struct mm_struct *get_task_mm(struct task_struct *task)
{
	if (task->task_flags & TF_KTHREAD)
		return nullptr;
	spin_lock(&task->task_self_lock);
	struct mm_struct *mm = task->mm;
	if (mm)
		mmget(mm);
	spin_unlock(&task->task_self_lock);
	return mm;
}

static void mm_release_common(struct task_struct *task, struct mm_struct *mm)
{
	// Futex clean-up and the futex wake at the clear-tid address join with futexes.
	if (task->tid_clear_address) {
		if (mm && atomic_read(&mm->user_refs) > 1) {
			user_ptr<u32> addr((uintptr_t)task->tid_clear_address);
			(void)put_user((u32)0, addr);  // a fault is ignored: nobody can be told
		}
		task->tid_clear_address = nullptr;
	}
	if (task->vfork_completion) {
		spin_lock(&task->task_self_lock);
		struct completion_event *done = (struct completion_event *)task->vfork_completion;
		task->vfork_completion = nullptr;
		spin_unlock(&task->task_self_lock);
		if (done)
			complete(done);
	}
}

void mm_release_at_exit(struct task_struct *task, struct mm_struct *mm)
{
	mm_release_common(task, mm);
}

void mm_release_at_exec(struct task_struct *task, struct mm_struct *mm)
{
	mm_release_common(task, mm);
}

static void cr3_load(const u32 *pgd)
{
	__asm__ __volatile__("movl %0, %%cr3" : : "r"((u32)mm_virt_to_phys(pgd)) : "memory");
}

void mm_switch_load(struct mm_struct *mm)
{
	cr3_load(mm->pgd);
}

// The owner leaves: another thread of its group that uses the space takes over, else nobody.
static void mm_owner_handover(struct task_struct *task, struct mm_struct *mm)
{
	if (mm->owner != task)
		return;
	mm->owner = nullptr;
	if (atomic_read(&mm->user_refs) <= 1)
		return;
	// The group's leader first; a wider search (children, siblings, every group) joins with the
	// memory groups that need an owner.
	rcu_read_lock();
	struct task_struct *t = READ_ONCE(task->leader);
	if (t && t != task && READ_ONCE(t->mm) == mm)
		mm->owner = t;
	rcu_read_unlock();
}

void exit_mm(void)
{
	struct task_struct *task = current;
	struct mm_struct *mm = task->mm;

	// Also without an address space: a vfork parent waits for this release.
	mm_release_at_exit(task, mm);
	if (!mm)
		return;
	down_read(&mm->mmap_lock);
	mmgrab(mm);
	spin_lock_irq(&task->task_self_lock);
	task->mm = nullptr;
	// The kernel's directory from here on: the user one may be freed by the drop below.
	task->loaded_mm = &init_mm;
	cr3_load(init_mm.pgd);
	spin_unlock_irq(&task->task_self_lock);
	up_read(&mm->mmap_lock);
	mm_owner_handover(task, mm);
	mm_struct_put(mm);
	mmput(mm);
}
