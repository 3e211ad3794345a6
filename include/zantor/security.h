// What the start-up and parameter code ask of the security modules.
#pragma once

#include <zantor/types.h>

typedef unsigned int gfp_t;

// Reasons for a lock-down check (the subset callers here use).
enum lockdown_reason {
	LOCKDOWN_NONE = 0,
	LOCKDOWN_MODULE_PARAMETERS = 5,
};

// 0 when the operation is allowed, -EPERM when the kernel is locked down against it.
[[nodiscard]] int security_locked_down(enum lockdown_reason what);

// Early set-up of the security modules (start-up) and the main set-up.
void early_security_init(void);
void security_init(void);

// Credential, capability and task hooks of the security modules (cred area). Only the
// capability rules exist (<zantor/capability.h>); every other hook here allows (0).
struct cred;
struct task_struct;
struct group_list;
struct kernel_siginfo;
struct inode;
struct user_namespace;
[[nodiscard]] int lsm_capability_check(const struct cred *cred, struct user_namespace *ns, int cap,
				       unsigned int opts);
[[nodiscard]] int lsm_capset(struct cred *new_cred, const struct cred *old, u64 effective,
			     u64 inheritable, u64 permitted);
[[nodiscard]] int lsm_cred_alloc_blank(struct cred *cred, gfp_t gfp);
[[nodiscard]] int lsm_cred_prepare(struct cred *new_cred, const struct cred *old, gfp_t gfp);
void lsm_cred_free(struct cred *cred);
[[nodiscard]] int lsm_kernel_act_as(struct cred *cred, u32 secid);
[[nodiscard]] int lsm_create_files_as(struct cred *cred, struct inode *inode);
[[nodiscard]] int security_secctx_to_secid(const char *ctx, unsigned int len, u32 *secid);
[[nodiscard]] int lsm_setgroups_fixup(struct cred *new_cred, const struct cred *old);
[[nodiscard]] int lsm_cred_setgid_check(struct cred *new_cred, const struct cred *old, int kind);
[[nodiscard]] int lsm_userns_create(const struct cred *cred);
[[nodiscard]] int lsm_task_kill_check(struct task_struct *task, struct kernel_siginfo *info, int sig,
				      const struct cred *cred);
