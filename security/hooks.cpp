// The security hooks that credentials, capabilities and tasks call. Only the capability rules
// exist: the capability hooks forward to them and every other hook allows.
#include <zantor/capability.h>
#include <zantor/errno.h>
#include <zantor/security.h>

int lsm_capability_check(const struct cred *cred, struct user_namespace *ns, int cap,
			 unsigned int opts)
{
	return cap_capable(cred, ns, cap, opts);
}

int lsm_capset(struct cred *new_cred, const struct cred *old, u64 effective, u64 inheritable,
	       u64 permitted)
{
	return lsm_capset_check(new_cred, old, effective, inheritable, permitted);
}

int lsm_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	(void)cred;
	(void)gfp;
	return 0;
}

int lsm_cred_prepare(struct cred *new_cred, const struct cred *old, gfp_t gfp)
{
	(void)new_cred;
	(void)old;
	(void)gfp;
	return 0;
}

void lsm_cred_free(struct cred *cred)
{
	(void)cred;
}

int lsm_kernel_act_as(struct cred *cred, u32 secid)
{
	(void)cred;
	(void)secid;
	return 0;
}

int lsm_create_files_as(struct cred *cred, struct inode *inode)
{
	(void)cred;
	(void)inode;
	return 0;
}

// No module keeps security contexts: every context converts to the id 0.
int security_secctx_to_secid(const char *ctx, unsigned int len, u32 *secid)
{
	(void)ctx;
	(void)len;
	*secid = 0;
	return 0;
}

int lsm_setgroups_fixup(struct cred *new_cred, const struct cred *old)
{
	(void)new_cred;
	(void)old;
	return 0;
}

int lsm_cred_setgid_check(struct cred *new_cred, const struct cred *old, int kind)
{
	(void)new_cred;
	(void)old;
	return kind == LSM_SETID_ID || kind == LSM_SETID_RE || kind == LSM_SETID_RES ||
			       kind == LSM_SETID_FS
		       ? 0
		       : -EINVAL;
}

int lsm_userns_create(const struct cred *cred)
{
	(void)cred;
	return 0;
}

int lsm_task_kill_check(struct task_struct *task, struct kernel_siginfo *info, int sig,
			const struct cred *cred)
{
	(void)task;
	(void)info;
	(void)sig;
	(void)cred;
	return 0;
}
