// Helpers shared by the exit and wait code over a thread group's list of threads and its
// process group. Callers hold task_tree_lock (or RCU for the thread-list walks).
#pragma once

struct task_struct;
struct pid;

// Only the task itself is left on its group's thread list.
bool thread_group_empty(const struct task_struct *p);
// The first thread of p's group that is not exiting, or null.
struct task_struct *thread_first_alive(struct task_struct *p);
// Whether the process group has no member whose parent is in another group of the same session,
// ignoring `ignored` (caller holds task_tree_lock).
bool pgrp_will_be_orphaned(struct pid *pgrp, struct task_struct *ignored);
