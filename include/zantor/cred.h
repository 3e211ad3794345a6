// What the formatter asks of the current task's credentials: its ids and whether it holds a
// capability.
#pragma once

#include <zantor/types.h>

struct task_struct;

// The ids of a credentials record (its owner keeps more).
struct cred {
	u32 uid;
	u32 gid;
	u32 euid;
	u32 egid;
};

constexpr int CAP_SYS_ADMIN = 21;
constexpr int CAP_SYSLOG = 34;

struct task_struct *get_current(void);
const struct cred *current_cred(void);
// Whether the task holds the capability, checked without an audit record.
bool has_capability_noaudit(struct task_struct *task, int cap);
