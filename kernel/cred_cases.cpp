// Start-up cases of credentials (test image, "boottest.run=proc"): a prepared and aborted copy
// leaves every count as it was; a commit that changes identity clears the parent-death signal
// while a groups-only commit keeps it (on the runner's own credentials, restored after);
// capability tests mark privilege use or not; user namespaces nest to level 33 and refuse the
// 34th, and are released to the last one.
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/ucount.h>
#include <zantor/user_namespace.h>

#include "boottest/boottest.h"
#include "cred_cases.h"

int userns_charges_settle(int before)
{
	int charged = 0;
	for (int tries = 0; tries < 500; tries++) {
		rcu_barrier();
		charged = atomic_read(&init_cred.counts->ucount[UCOUNT_USER_NAMESPACES]);
		if (charged == before)
			break;
		schedule_timeout_uninterruptible(1);
	}
	return charged;
}

struct cred_counts {
	int usage;
	int groups;
	unsigned int owner;
	unsigned int counts;
};

static struct cred_counts cred_counts_read(const struct cred *c)
{
	return {
		atomic_read(&c->usage_count),
		atomic_read(&c->groups->usage),
		refcount_read(&c->owner_user->count),
		rcuref_read(&c->counts->count),
	};
}

static bool cred_counts_equal(const struct cred_counts &a, const struct cred_counts &b)
{
	return a.usage == b.usage && a.groups == b.groups && a.owner == b.owner && a.counts == b.counts;
}

// The copy is made from credentials whose group list, user record and count record only this
// case holds, so that no other task's credentials move the counts compared.
static struct cred *private_cred_make(void)
{
	struct cred *base = prepare_creds();
	struct group_list *gl = groups_alloc(2);
	struct user_record *user = user_record_get(4321);
	struct ucount_record *counts = ucount_get_or_create(&init_user_ns, 4321);

	if (!base || !gl || !user || !counts) {
		if (counts)
			ucount_unref(counts);
		free_uid(user);
		if (gl)
			put_group_list(gl);
		if (base)
			abort_creds(base);
		return nullptr;
	}
	gl->gid[0] = 5;
	gl->gid[1] = 6;
	set_groups(base, gl);
	put_group_list(gl);
	free_uid(base->owner_user);
	base->owner_user = user;
	base->uid = 4321;
	ucount_unref(base->counts);
	base->counts = counts;
	return base;
}

static void case_prepare_abort(const char *name)
{
	struct cred *base = private_cred_make();

	if (!base)
		return boottest_fail(name, "allocation failed");
	const struct cred *saved = override_creds(base);
	const struct cred_counts before = cred_counts_read(base);
	struct cred *copy = prepare_creds();
	bool copied = false;
	struct cred_counts held = {};
	if (copy) {
		held = cred_counts_read(base);
		copied = atomic_read(&copy->usage_count) == 1 && copy->uid == 4321 &&
			 copy->groups == base->groups && copy->counts == base->counts;
		abort_creds(copy);
	}
	rcu_barrier();
	const struct cred_counts after = cred_counts_read(base);
	revert_creds(saved);
	put_cred(base);
	if (!copy || !copied || held.groups != before.groups + 1 || held.owner != before.owner + 1 ||
	    held.counts != before.counts + 1 || held.usage != before.usage)
		return boottest_fail(name, "copy %d: groups %d->%d owner %u->%u counts %u->%u",
				     copied, before.groups, held.groups, before.owner, held.owner,
				     before.counts, held.counts);
	if (!cred_counts_equal(before, after))
		return boottest_fail(name, "counts changed: usage %d/%d groups %d/%d owner %u/%u counts %u/%u",
				     before.usage, after.usage, before.groups, after.groups, before.owner,
				     after.owner, before.counts, after.counts);
	boottest_pass(name);
}

// The runner's own credentials change and are then restored from a copy of the originals.
static void case_commit_pdeath(const char *name)
{
	struct task_struct *self = current;
	const int saved_pdeath = self->parent_death_signal;
	struct cred *orig = prepare_creds();
	struct group_list *gl = groups_alloc(1);
	struct cred *c = prepare_creds();

	if (!orig || !gl || !c) {
		if (orig)
			abort_creds(orig);
		if (c)
			abort_creds(c);
		if (gl)
			put_group_list(gl);
		return boottest_fail(name, "allocation failed");
	}
	gl->gid[0] = 5;
	self->parent_death_signal = SIGUSR1;
	set_groups(c, gl);
	put_group_list(gl);
	(void)commit_creds(c);
	const int after_groups = self->parent_death_signal;
	const bool grouped = in_group_p(5);

	int after_euid = -1;
	c = prepare_creds();
	if (c) {
		c->euid = c->fsuid = 1000;
		(void)commit_creds(c);
		after_euid = self->parent_death_signal;
	}
	const kuid_t euid = current_euid();
	(void)commit_creds(orig);
	self->parent_death_signal = saved_pdeath;
	if (after_groups != SIGUSR1 || !grouped || after_euid != 0 || euid != 1000)
		return boottest_fail(name, "parent-death signal after groups %d (member %d), after euid %d (euid %u)",
				     after_groups, grouped, after_euid, euid);
	if (current_euid() != 0 || in_group_p(5))
		return boottest_fail(name, "credentials not restored");
	boottest_pass(name);
}

static void case_superpriv(const char *name)
{
	struct task_struct *self = current;
	const u32 saved = self->task_flags & TF_SUPERPRIV;

	self->task_flags &= ~TF_SUPERPRIV;
	const bool noaudit = has_capability_noaudit(self, CAP_SYS_ADMIN);
	const bool marked_noaudit = self->task_flags & TF_SUPERPRIV;
	const bool ns = ns_capable(&init_user_ns, CAP_SYS_ADMIN);
	const bool marked_ns = self->task_flags & TF_SUPERPRIV;
	self->task_flags = (self->task_flags & ~TF_SUPERPRIV) | saved;
	if (!noaudit || marked_noaudit || !ns || !marked_ns)
		return boottest_fail(name, "noaudit %d (marked %d), ns_capable %d (marked %d)", noaudit,
				     marked_noaudit, ns, marked_ns);
	boottest_pass(name);
}

// Maps root in the namespace new_cred is in onto root of its parent, as its owner may
// (cred_userns_cases.cpp uses it too).
int cred_case_map_root(const struct cred *new_cred)
{
	struct user_namespace *ns = new_cred->user_ns;
	char uid_text[] = "0 0 1\n";
	char gid_text[] = "0 0 1\n";

	if (userns_setgroups_write_text(ns, "deny", 4) != 4)
		return -EPERM;
	ssize_t ret = userns_map_write_text(ns, ID_MAP_UID, new_cred, uid_text, 6);
	if (ret == 6)
		ret = userns_map_write_text(ns, ID_MAP_GID, new_cred, gid_text, 6);
	return ret == 6 ? 0 : (int)ret;
}

static void case_userns_nesting(const char *name)
{
	const int charged_before = atomic_read(&init_cred.counts->ucount[UCOUNT_USER_NAMESPACES]);
	struct cred *c = prepare_creds();

	if (!c)
		return boottest_fail(name, "prepare_creds failed");
	int level, ret = 0;
	for (level = 1; level <= 34; level++) {
		ret = user_ns_create(c);
		if (ret)
			break;
		if (c->user_ns->level != (unsigned int)level || c->caps_effective != CAP_FULL_SET) {
			abort_creds(c);
			return boottest_fail(name, "level %u, caps %llx after creation %d",
					     c->user_ns->level, c->caps_effective, level);
		}
		if (level == 1 && from_kuid_munged(c->user_ns, 0) != 65534) {
			abort_creds(c);
			return boottest_fail(name, "an unmapped uid reads %u",
					     from_kuid_munged(c->user_ns, 0));
		}
		ret = cred_case_map_root(c);
		if (ret) {
			abort_creds(c);
			return boottest_fail(name, "map at level %d: %d", level, ret);
		}
	}
	abort_creds(c);
	if (level != 34 || ret != -ENOSPC)
		return boottest_fail(name, "creation %d gave %d", level, ret);
	int charged = userns_charges_settle(charged_before);
	if (charged != charged_before)
		return boottest_fail(name, "%d user namespaces still charged", charged - charged_before);
	boottest_pass(name);
}

BOOTTEST_CASE(cred_prepare_abort, "proc/cred-prepare-abort", case_prepare_abort, BOOTTEST_GROUP);
BOOTTEST_CASE(cred_commit_pdeath, "proc/cred-commit-pdeath", case_commit_pdeath, BOOTTEST_GROUP);
BOOTTEST_CASE(cred_superpriv, "proc/cred-superpriv", case_superpriv, BOOTTEST_GROUP);
BOOTTEST_CASE(cred_userns_nesting, "proc/cred-userns-nesting", case_userns_nesting, BOOTTEST_GROUP);
