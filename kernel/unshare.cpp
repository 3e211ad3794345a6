// Unsharing: a task takes private copies of what it shares (file-system context, descriptor
// table), enters new namespaces (a new user namespace through new credentials, the other kinds
// through a new bundle) and leaves nothing else changed; unshare(2) and the descriptor-table
// step of exec.
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/fs_struct.h>
#include <zantor/mm_struct.h>
#include <zantor/nsproxy.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/signal.h>
#include <zantor/syscalls.h>
#include <zantor/user_namespace.h>

// Bits unshare refuses (the legacy signal byte without the time namespace, and the flags that
// only creation understands).
constexpr u64 UNSHARE_REFUSED_MASK = 0x81F8F07Full;
// Whether the caller is alone in its group, its handler table and its address space as far as
// the flags ask.
static int unshare_alone_check(u64 flags)
{
	struct task_struct *t = current;

	if (flags & (CLONE_SAME_GROUP | CLONE_SHARE_SIGHAND | CLONE_SHARE_VM)) {
		if (t->exit_notify_signal < 0 || t->leader != t)
			return -EINVAL;
		if (!list_empty(&t->group_link) && t->group_link.next != t->group_link.prev)
			return -EINVAL;
	}
	if ((flags & (CLONE_SHARE_SIGHAND | CLONE_SHARE_VM)) && t->sighand &&
	    refcount_read(&t->sighand->refs) > 1)
		return -EINVAL;
	if ((flags & CLONE_SHARE_VM) && t->mm && atomic_read(&t->mm->user_refs) > 1)
		return -EINVAL;
	return 0;
}

int task_unshare(u64 flags)
{
	struct task_struct *t = current;
	struct fs_struct *new_fs = nullptr;

	if (flags & CLONE_NEW_USER_NS)
		flags |= CLONE_SAME_GROUP | CLONE_SHARE_FS;
	if (flags & CLONE_SHARE_VM)
		flags |= CLONE_SHARE_SIGHAND;
	if (flags & CLONE_SHARE_SIGHAND)
		flags |= CLONE_SAME_GROUP;
	if (flags & CLONE_NEW_MOUNT_NS)
		flags |= CLONE_SHARE_FS;
	if (flags & UNSHARE_REFUSED_MASK)
		return -EINVAL;
	int err = unshare_alone_check(flags);
	if (err)
		return err;

	if ((flags & CLONE_SHARE_FS) && t->fs) {
		bool shared;
		spin_lock(&t->fs->lock);
		shared = t->fs->users != 1;
		spin_unlock(&t->fs->lock);
		if (shared || (flags & CLONE_NEW_MOUNT_NS)) {
			new_fs = fs_struct_copy(t->fs);
			if (!new_fs)
				return -ENOMEM;
		}
	}
	// Descriptor tables do not exist yet: CLONE_SHARE_FILES has nothing to copy.

	struct cred *new_cred = nullptr;
	struct nsproxy *new_ns = nullptr;
	err = userns_unshare((unsigned long)flags, &new_cred);
	if (!err)
		err = nsproxy_unshare(flags, &new_ns, new_cred, new_fs);
	if (!err && new_cred)
		err = cred_ucounts_update(new_cred);
	if (err) {
		if (new_ns)
			put_nsproxy(new_ns);
		if (new_cred)
			abort_creds(new_cred);
		if (new_fs)
			fs_struct_free(new_fs);
		return err;
	}

	// System V semaphores and shared memory do not exist: CLONE_SHARE_SEMUNDO and
	// CLONE_NEW_IPC_NS leave nothing of theirs behind.
	if (new_ns)
		task_switch_nsproxy(t, new_ns);
	if (new_fs) {
		struct fs_struct *old = t->fs;
		spin_lock(&t->task_self_lock);
		spin_lock(&old->lock);
		t->fs = new_fs;
		bool last = --old->users == 0;
		spin_unlock(&old->lock);
		spin_unlock(&t->task_self_lock);
		if (last)
			fs_struct_free(old);
	}
	if (new_cred)
		(void)commit_creds(new_cred);
	return 0;
}

long sys_unshare(unsigned long unshare_flags)
{
	return task_unshare((u64)unshare_flags);
}

int files_unshare_for_exec(void)
{
	// No task has a descriptor table yet: nothing is shared.
	return 0;
}
