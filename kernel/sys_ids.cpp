// The user- and group-id system calls: readers in the caller's user namespace, the setters
// (each maps its arguments, checks its rule on the current credentials, fills a private copy,
// asks the security hook and publishes it), and their 16-bit forms.
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/security.h>
#include <zantor/syscalls.h>
#include <zantor/ucount.h>
#include <zantor/uidgid.h>

#include "sys_ids.h"

// Kind codes of the security hooks run after a change.
constexpr int SETID_KIND_ID = 1;
constexpr int SETID_KIND_RE = 2;
constexpr int SETID_KIND_RES = 4;
constexpr int SETID_KIND_FS = 8;

static bool setuid_privileged(const struct cred *old)
{
	return ns_capable_setid(old->user_ns, CAP_SET_USER_IDS);
}

static bool setgid_privileged(const struct cred *old)
{
	return ns_capable_setid(old->user_ns, CAP_SET_GROUP_IDS);
}

// A new real uid takes the per-user record of that id (found or made).
static int cred_owner_switch(struct cred *new_cred, kuid_t uid)
{
	struct user_record *user = user_record_get(uid);

	if (!user)
		return -EAGAIN;
	free_uid(new_cred->owner_user);
	new_cred->owner_user = user;
	return 0;
}

// The process-count flag follows the new credentials' count against the caller's limit.
static void nproc_exceeded_update(const struct cred *new_cred)
{
	bool over;

	if (new_cred->counts == current_cred()->counts)
		return;
	over = ucount_rlimit_over(new_cred->counts, UCOUNT_RLIMIT_NPROC,
				  task_rlimit(current, RLIMIT_NPROC)) &&
	       new_cred->owner_user != &root_user;
	if (over)
		current->task_flags |= TF_NPROC_OVER;
	else
		current->task_flags &= ~TF_NPROC_OVER;
}

// The common end of the user-id setters: hook, counts, process-count flag, publication.
static long setuid_commit(struct cred *new_cred, const struct cred *old, int kind)
{
	int err = lsm_cred_setuid_check(new_cred, old, kind);

	if (!err)
		err = cred_ucounts_update(new_cred);
	if (err) {
		abort_creds(new_cred);
		return err;
	}
	nproc_exceeded_update(new_cred);
	return commit_creds(new_cred);
}

static long setgid_commit(struct cred *new_cred, const struct cred *old, int kind)
{
	int err = lsm_cred_setgid_check(new_cred, old, kind);

	if (err) {
		abort_creds(new_cred);
		return err;
	}
	return commit_creds(new_cred);
}

// Maps a user-supplied id unless it is -1; false when the mapping is invalid.
static bool map_uid_arg(const struct cred *old, uid_t id, kuid_t *out)
{
	*out = INVALID_UID;
	if (id == (uid_t)-1)
		return true;
	*out = make_kuid(old->user_ns, id);
	return uid_valid(*out);
}

static bool map_gid_arg(const struct cred *old, gid_t id, kgid_t *out)
{
	*out = INVALID_GID;
	if (id == (gid_t)-1)
		return true;
	*out = make_kgid(old->user_ns, id);
	return gid_valid(*out);
}

long set_uid(uid_t uid)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kuid_t kuid;
	long err;

	if (uid == (uid_t)-1 || !map_uid_arg(old, uid, &kuid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (setuid_privileged(old)) {
		new_cred->suid = new_cred->uid = kuid;
		if (!uid_eq(kuid, old->uid)) {
			err = cred_owner_switch(new_cred, kuid);
			if (err)
				goto fail;
		}
	} else if (!uid_eq(kuid, old->uid) && !uid_eq(kuid, old->suid)) {
		err = -EPERM;
		goto fail;
	}
	new_cred->fsuid = new_cred->euid = kuid;
	return setuid_commit(new_cred, old, SETID_KIND_ID);
fail:
	abort_creds(new_cred);
	return err;
}

long set_reuid(uid_t ruid, uid_t euid)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kuid_t kruid, keuid;
	long err;

	if (!map_uid_arg(old, ruid, &kruid) || !map_uid_arg(old, euid, &keuid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	err = -EPERM;
	if (uid_valid(kruid)) {
		new_cred->uid = kruid;
		if (!uid_eq(old->uid, kruid) && !uid_eq(old->euid, kruid) && !setuid_privileged(old))
			goto fail;
	}
	if (uid_valid(keuid)) {
		new_cred->euid = keuid;
		if (!uid_eq(old->uid, keuid) && !uid_eq(old->euid, keuid) &&
		    !uid_eq(old->suid, keuid) && !setuid_privileged(old))
			goto fail;
	}
	if (!uid_eq(new_cred->uid, old->uid)) {
		err = cred_owner_switch(new_cred, new_cred->uid);
		if (err)
			goto fail;
	}
	if (uid_valid(kruid) || (uid_valid(keuid) && !uid_eq(keuid, old->uid)))
		new_cred->suid = new_cred->euid;
	new_cred->fsuid = new_cred->euid;
	return setuid_commit(new_cred, old, SETID_KIND_RE);
fail:
	abort_creds(new_cred);
	return err;
}

// An id given to a res setter is new when it equals none of the three current ones.
static bool uid_is_new(const struct cred *old, kuid_t id)
{
	return uid_valid(id) && !uid_eq(id, old->uid) && !uid_eq(id, old->euid) && !uid_eq(id, old->suid);
}

long set_resuid(uid_t ruid, uid_t euid, uid_t suid)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kuid_t kruid, keuid, ksuid;
	long err;

	if (!map_uid_arg(old, ruid, &kruid) || !map_uid_arg(old, euid, &keuid) ||
	    !map_uid_arg(old, suid, &ksuid))
		return -EINVAL;
	// Nothing changes: done before any copy or hook (even a refusing hook is not asked).
	if ((!uid_valid(kruid) || uid_eq(kruid, old->uid)) &&
	    (!uid_valid(keuid) || (uid_eq(keuid, old->euid) && uid_eq(keuid, old->fsuid))) &&
	    (!uid_valid(ksuid) || uid_eq(ksuid, old->suid)))
		return 0;
	if ((uid_is_new(old, kruid) || uid_is_new(old, keuid) || uid_is_new(old, ksuid)) &&
	    !setuid_privileged(old))
		return -EPERM;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (uid_valid(kruid)) {
		new_cred->uid = kruid;
		if (!uid_eq(kruid, old->uid)) {
			err = cred_owner_switch(new_cred, kruid);
			if (err) {
				abort_creds(new_cred);
				return err;
			}
		}
	}
	if (uid_valid(keuid))
		new_cred->euid = keuid;
	if (uid_valid(ksuid))
		new_cred->suid = ksuid;
	new_cred->fsuid = new_cred->euid;
	return setuid_commit(new_cred, old, SETID_KIND_RES);
}

long set_fsuid(uid_t uid)
{
	const struct cred *old = current_cred();
	uid_t old_fsuid = from_kuid_munged(old->user_ns, old->fsuid);
	struct cred *new_cred;
	kuid_t kuid = make_kuid(old->user_ns, uid);

	if (!uid_valid(kuid))
		return old_fsuid;
	new_cred = prepare_creds();
	if (!new_cred)
		return old_fsuid;
	if (uid_eq(kuid, old->uid) || uid_eq(kuid, old->euid) || uid_eq(kuid, old->suid) ||
	    uid_eq(kuid, old->fsuid) || setuid_privileged(old)) {
		if (!uid_eq(kuid, old->fsuid)) {
			new_cred->fsuid = kuid;
			if (lsm_cred_setuid_check(new_cred, old, SETID_KIND_FS) == 0) {
				(void)commit_creds(new_cred);
				return old_fsuid;
			}
		}
	}
	abort_creds(new_cred);
	return old_fsuid;
}

long set_gid(gid_t gid)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t kgid;

	if (gid == (gid_t)-1 || !map_gid_arg(old, gid, &kgid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (setgid_privileged(old)) {
		new_cred->gid = new_cred->egid = new_cred->sgid = new_cred->fsgid = kgid;
	} else if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->sgid)) {
		new_cred->egid = new_cred->fsgid = kgid;
	} else {
		abort_creds(new_cred);
		return -EPERM;
	}
	return setgid_commit(new_cred, old, SETID_KIND_ID);
}

long set_regid(gid_t rgid, gid_t egid)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t krgid, kegid;

	if (!map_gid_arg(old, rgid, &krgid) || !map_gid_arg(old, egid, &kegid))
		return -EINVAL;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (gid_valid(krgid)) {
		if (!gid_eq(old->gid, krgid) && !gid_eq(old->egid, krgid) && !setgid_privileged(old))
			goto fail;
		new_cred->gid = krgid;
	}
	if (gid_valid(kegid)) {
		if (!gid_eq(old->gid, kegid) && !gid_eq(old->egid, kegid) &&
		    !gid_eq(old->sgid, kegid) && !setgid_privileged(old))
			goto fail;
		new_cred->egid = kegid;
	}
	if (gid_valid(krgid) || (gid_valid(kegid) && !gid_eq(kegid, old->gid)))
		new_cred->sgid = new_cred->egid;
	new_cred->fsgid = new_cred->egid;
	return setgid_commit(new_cred, old, SETID_KIND_RE);
fail:
	abort_creds(new_cred);
	return -EPERM;
}

static bool gid_is_new(const struct cred *old, kgid_t id)
{
	return gid_valid(id) && !gid_eq(id, old->gid) && !gid_eq(id, old->egid) && !gid_eq(id, old->sgid);
}

long set_resgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	const struct cred *old = current_cred();
	struct cred *new_cred;
	kgid_t krgid, kegid, ksgid;

	if (!map_gid_arg(old, rgid, &krgid) || !map_gid_arg(old, egid, &kegid) ||
	    !map_gid_arg(old, sgid, &ksgid))
		return -EINVAL;
	if ((!gid_valid(krgid) || gid_eq(krgid, old->gid)) &&
	    (!gid_valid(kegid) || (gid_eq(kegid, old->egid) && gid_eq(kegid, old->fsgid))) &&
	    (!gid_valid(ksgid) || gid_eq(ksgid, old->sgid)))
		return 0;
	if ((gid_is_new(old, krgid) || gid_is_new(old, kegid) || gid_is_new(old, ksgid)) &&
	    !setgid_privileged(old))
		return -EPERM;
	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	if (gid_valid(krgid))
		new_cred->gid = krgid;
	if (gid_valid(kegid))
		new_cred->egid = kegid;
	if (gid_valid(ksgid))
		new_cred->sgid = ksgid;
	new_cred->fsgid = new_cred->egid;
	return setgid_commit(new_cred, old, SETID_KIND_RES);
}

long set_fsgid(gid_t gid)
{
	const struct cred *old = current_cred();
	gid_t old_fsgid = from_kgid_munged(old->user_ns, old->fsgid);
	struct cred *new_cred;
	kgid_t kgid = make_kgid(old->user_ns, gid);

	if (!gid_valid(kgid))
		return old_fsgid;
	new_cred = prepare_creds();
	if (!new_cred)
		return old_fsgid;
	if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->egid) || gid_eq(kgid, old->sgid) ||
	    gid_eq(kgid, old->fsgid) || setgid_privileged(old)) {
		if (!gid_eq(kgid, old->fsgid)) {
			new_cred->fsgid = kgid;
			if (lsm_cred_setgid_check(new_cred, old, SETID_KIND_FS) == 0) {
				(void)commit_creds(new_cred);
				return old_fsgid;
			}
		}
	}
	abort_creds(new_cred);
	return old_fsgid;
}

// Readers: kernel ids as the caller's user namespace sees them (unmapped: the overflow id).
static uid_t uid_seen(kuid_t id)
{
	return from_kuid_munged(current_user_ns(), id);
}

static gid_t gid_seen(kgid_t id)
{
	return from_kgid_munged(current_user_ns(), id);
}

long sys_getuid(void) { return uid_seen(current_cred()->uid); }
long sys_geteuid(void) { return uid_seen(current_cred()->euid); }
long sys_getgid(void) { return gid_seen(current_cred()->gid); }
long sys_getegid(void) { return gid_seen(current_cred()->egid); }

long sys_setuid(uid_t uid) { return set_uid(uid); }
long sys_setreuid(uid_t ruid, uid_t euid) { return set_reuid(ruid, euid); }
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid) { return set_resuid(ruid, euid, suid); }
long sys_setfsuid(uid_t uid) { return set_fsuid(uid); }
long sys_setgid(gid_t gid) { return set_gid(gid); }
long sys_setregid(gid_t rgid, gid_t egid) { return set_regid(rgid, egid); }
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid) { return set_resgid(rgid, egid, sgid); }
long sys_setfsgid(gid_t gid) { return set_fsgid(gid); }

// All three values are computed first, then stored in order, stopping at the first fault.
static long put_three_ids(user_ptr<u32> a, user_ptr<u32> b, user_ptr<u32> c, const u32 v[3])
{
	if (copy_to_user(a, &v[0], 4) || copy_to_user(b, &v[1], 4) || copy_to_user(c, &v[2], 4))
		return -EFAULT;
	return 0;
}

long sys_getresuid(user_ptr<uid_t> ruidp, user_ptr<uid_t> euidp, user_ptr<uid_t> suidp)
{
	const struct cred *cred = current_cred();
	const u32 v[3] = { uid_seen(cred->uid), uid_seen(cred->euid), uid_seen(cred->suid) };

	return put_three_ids(ruidp, euidp, suidp, v);
}

long sys_getresgid(user_ptr<gid_t> rgidp, user_ptr<gid_t> egidp, user_ptr<gid_t> sgidp)
{
	const struct cred *cred = current_cred();
	const u32 v[3] = { gid_seen(cred->gid), gid_seen(cred->egid), gid_seen(cred->sgid) };

	return put_three_ids(rgidp, egidp, sgidp, v);
}

// 16-bit forms.
long sys_setuid16(old_uid_t uid) { return set_uid(id16_to_uid(uid)); }
long sys_setgid16(old_gid_t gid) { return set_gid(id16_to_gid(gid)); }
long sys_setreuid16(old_uid_t ruid, old_uid_t euid) { return set_reuid(id16_to_uid(ruid), id16_to_uid(euid)); }
long sys_setregid16(old_gid_t rgid, old_gid_t egid) { return set_regid(id16_to_gid(rgid), id16_to_gid(egid)); }
long sys_setresuid16(old_uid_t ruid, old_uid_t euid, old_uid_t suid)
{
	return set_resuid(id16_to_uid(ruid), id16_to_uid(euid), id16_to_uid(suid));
}
long sys_setresgid16(old_gid_t rgid, old_gid_t egid, old_gid_t sgid)
{
	return set_resgid(id16_to_gid(rgid), id16_to_gid(egid), id16_to_gid(sgid));
}
long sys_setfsuid16(old_uid_t uid) { return set_fsuid(id16_to_uid(uid)); }
long sys_setfsgid16(old_gid_t gid) { return set_fsgid(id16_to_gid(gid)); }
long sys_getuid16(void) { return uid_to_id16(uid_seen(current_cred()->uid), (u32)overflowuid); }
long sys_geteuid16(void) { return uid_to_id16(uid_seen(current_cred()->euid), (u32)overflowuid); }
long sys_getgid16(void) { return uid_to_id16(gid_seen(current_cred()->gid), (u32)overflowgid); }
long sys_getegid16(void) { return uid_to_id16(gid_seen(current_cred()->egid), (u32)overflowgid); }

static long put_three_ids16(user_ptr<old_uid_t> a, user_ptr<old_uid_t> b, user_ptr<old_uid_t> c,
			    const old_uid_t v[3])
{
	if (copy_to_user(a, &v[0], 2) || copy_to_user(b, &v[1], 2) || copy_to_user(c, &v[2], 2))
		return -EFAULT;
	return 0;
}

long sys_getresuid16(user_ptr<old_uid_t> ruidp, user_ptr<old_uid_t> euidp, user_ptr<old_uid_t> suidp)
{
	const struct cred *cred = current_cred();
	const old_uid_t v[3] = { uid_to_id16(uid_seen(cred->uid), (u32)overflowuid),
				 uid_to_id16(uid_seen(cred->euid), (u32)overflowuid),
				 uid_to_id16(uid_seen(cred->suid), (u32)overflowuid) };

	return put_three_ids16(ruidp, euidp, suidp, v);
}

long sys_getresgid16(user_ptr<old_gid_t> rgidp, user_ptr<old_gid_t> egidp, user_ptr<old_gid_t> sgidp)
{
	const struct cred *cred = current_cred();
	const old_gid_t v[3] = { uid_to_id16(gid_seen(cred->gid), (u32)overflowgid),
				 uid_to_id16(gid_seen(cred->egid), (u32)overflowgid),
				 uid_to_id16(gid_seen(cred->sgid), (u32)overflowgid) };

	return put_three_ids16(rgidp, egidp, sgidp, v);
}
