// The file-system context of a task: shared by CLONE_SHARE_FS tasks, copied otherwise. Until
// paths exist it holds only the file-creation mask and its user count.
// Lock order: a task's task_self_lock, then the context's lock.
#pragma once

#include <zantor/spinlock.h>
#include <zantor/types.h>

struct task_struct;

struct fs_struct {
	int users;          // tasks using the context (lock)
	spinlock_t lock;
	int in_exec;        // an exec is taking the context over (lock)
	unsigned int umask;
};

// The boot task's context (umask 022).
extern struct fs_struct init_fs;

// A private copy of a context with one user, or null.
[[nodiscard]] struct fs_struct *fs_struct_copy(struct fs_struct *old);
void fs_struct_free(struct fs_struct *fs);
// Contexts copied and not yet freed (start-up checks).
extern int fs_records_live;
// The task leaves its context (task_self_lock taken inside); the last user frees it.
void task_fs_release(struct task_struct *task);
// Start-up: the "fs_cache" cache.
void fs_cache_init(void);
