// Credentials: who a task is for access decisions. A record is shared and never changed once
// published: a change copies the current record (prepare_creds), edits the copy and installs it
// (commit_creds) or drops it (abort_creds). A task's objective credentials are how others see it
// (signals, tracing); its subjective ones are what it acts with. Records are freed one RCU grace
// period after the last reference, unless free_now says no reader can hold them.
#pragma once

#include <zantor/atomic.h>
#include <zantor/capability.h>
#include <zantor/rcupdate.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>
#include <zantor/uidgid.h>

struct task_struct;
struct key;
struct user_record;
struct user_namespace;
struct ucount_record;
struct inode;

// Supplementary groups: kernel gids sorted ascending (unsigned), shared by reference.
struct group_list {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};
static_assert(sizeof(struct group_list) == 8);
constexpr int GROUP_LIST_MAX = 65536;

struct cred {
	atomic_t usage_count;
	kuid_t uid;
	kgid_t gid;
	kuid_t suid;
	kgid_t sgid;
	kuid_t euid;
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	u32 secure_bits;
	kernel_cap_t caps_inheritable;
	kernel_cap_t caps_permitted;
	kernel_cap_t caps_effective;
	kernel_cap_t caps_bounding;
	kernel_cap_t caps_ambient;
	u8 default_keyring;
	struct key *keyring_session;
	struct key *keyring_process;
	struct key *keyring_thread;
	struct key *key_request_auth;
	void *security_blob;
	struct user_record *owner_user;     // record of uid, counted
	struct user_namespace *user_ns;     // counted
	struct ucount_record *counts;       // (user_ns, uid), counted
	struct group_list *groups;          // counted
	union {
		int free_now;               // the last put may free at once
		struct rcu_head rcu;
	};
};
static_assert(__builtin_offsetof(struct cred, uid) == 4);
static_assert(__builtin_offsetof(struct cred, fsgid) == 32);
static_assert(__builtin_offsetof(struct cred, secure_bits) == 36);

// The boot task's credentials: root with every capability in the initial user namespace.
extern struct cred init_cred;

struct task_struct *get_current(void);
// The current task's subjective credentials (no reference; valid while the task runs).
const struct cred *current_cred(void);
struct user_namespace *current_user_ns(void);
kuid_t current_uid(void);
kgid_t current_gid(void);
kuid_t current_euid(void);
kgid_t current_egid(void);
kuid_t current_fsuid(void);
kgid_t current_fsgid(void);

static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *c = const_cast<struct cred *>(cred);
	if (!c)
		return c;
	atomic_inc(&c->usage_count);
	c->free_now = 0;
	return c;
}
// A reference unless the count already reached 0 (the record is being freed).
[[nodiscard]] const struct cred *get_cred_rcu(const struct cred *cred);
static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_inc(&cred->usage_count);
	return cred;
}
void __put_cred(struct cred *cred);
static inline void put_cred(const struct cred *cred)
{
	struct cred *c = const_cast<struct cred *>(cred);
	if (c && atomic_dec_and_test(&c->usage_count))
		__put_cred(c);
}

[[nodiscard]] struct cred *prepare_creds(void);
int commit_creds(struct cred *new_cred);
void abort_creds(struct cred *new_cred);
[[nodiscard]] struct cred *prepare_kernel_cred(struct task_struct *task);
[[nodiscard]] struct cred *exec_creds_prepare(void);
[[nodiscard]] int task_creds_copy(struct task_struct *task, u64 clone_flags);
[[nodiscard]] int cred_ucounts_update(struct cred *cred);
[[nodiscard]] struct cred *cred_alloc_empty(void);
// The task's objective credentials with a reference.
[[nodiscard]] const struct cred *get_task_cred(struct task_struct *task);
void task_creds_release(struct task_struct *task);
// Acting with other credentials for a while: returns the previous subjective record.
const struct cred *override_creds(const struct cred *new_cred);
void revert_creds(const struct cred *old);
[[nodiscard]] int set_security_override(struct cred *cred, u32 secid);
[[nodiscard]] int set_security_override_from_ctx(struct cred *cred, const char *ctx);
[[nodiscard]] int set_create_files_as(struct cred *cred, struct inode *inode);
// -1, 0 or 1: fsuid, then fsgid, then the group lists.
int cred_fscmp(const struct cred *a, const struct cred *b);

// The "suid_dumpable" setting applied when a commit changes identity.
extern int suid_dumpable;

// Supplementary groups.
[[nodiscard]] struct group_list *groups_alloc(int count);
void groups_free(struct group_list *groups);
void groups_sort(struct group_list *groups);
static inline struct group_list *get_group_list(struct group_list *gl)
{
	atomic_inc(&gl->usage);
	return gl;
}
static inline void put_group_list(struct group_list *gl)
{
	if (atomic_dec_and_test(&gl->usage))
		groups_free(gl);
}
void set_groups(struct cred *new_cred, struct group_list *groups);
[[nodiscard]] int set_current_groups(struct group_list *groups);
bool groups_contains(const struct group_list *groups, kgid_t gid);
bool in_group_p(kgid_t gid);
bool in_egroup_p(kgid_t gid);
// System calls.
long sys_capget(user_ptr<struct cap_user_header> header, user_ptr<struct cap_user_data> dataptr);
long sys_capset(user_ptr<struct cap_user_header> header, user_ptr<const struct cap_user_data> data);
long sys_getgroups(int gidsetsize, user_ptr<gid_t> grouplist);
long sys_setgroups(int gidsetsize, user_ptr<const gid_t> grouplist);
long sys_getgroups16(int gidsetsize, user_ptr<u16> grouplist);
long sys_setgroups16(int gidsetsize, user_ptr<const u16> grouplist);

// Records from the "cred" cache not yet freed.
int cred_records_live(void);

// Start-up: the "cred" cache and the per-user records.
void cred_init(void);
