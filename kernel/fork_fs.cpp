// File-system contexts: the "fs_cache" cache, copies for new tasks and unsharing, and the
// release when a task leaves its context.
#include <zantor/fs_struct.h>
#include <zantor/gfp.h>
#include <zantor/kmem_cache.h>
#include <zantor/sched.h>

struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.in_exec = 0,
	.umask = 0022,
};

static kmem_cache *fs_cachep;
int fs_records_live;

void fs_cache_init(void)
{
	fs_cachep = kmem_cache_create("fs_cache", sizeof(struct fs_struct), 64,
				      SLAB_HWCACHE_ALIGN | SLAB_ACCOUNT | SLAB_PANIC, nullptr);
}

struct fs_struct *fs_struct_copy(struct fs_struct *old)
{
	struct fs_struct *fs = (struct fs_struct *)kmem_cache_alloc(fs_cachep, GFP_KERNEL);

	if (!fs)
		return nullptr;
	__atomic_fetch_add(&fs_records_live, 1, __ATOMIC_RELAXED);
	fs->users = 1;
	fs->in_exec = 0;
	spin_lock_init(&fs->lock);
	spin_lock(&old->lock);
	fs->umask = old->umask;
	spin_unlock(&old->lock);
	return fs;
}

void fs_struct_free(struct fs_struct *fs)
{
	if (fs == &init_fs)
		return;
	kmem_cache_free(fs_cachep, fs);
	__atomic_fetch_sub(&fs_records_live, 1, __ATOMIC_RELAXED);
}

void task_fs_release(struct task_struct *task)
{
	struct fs_struct *fs = task->fs;

	if (!fs)
		return;
	spin_lock(&task->task_self_lock);
	spin_lock(&fs->lock);
	task->fs = nullptr;
	bool last = --fs->users == 0;
	spin_unlock(&fs->lock);
	spin_unlock(&task->task_self_lock);
	if (last)
		fs_struct_free(fs);
}
