// Start-up cases of namespaces (test image, "boottest.run=proc/ns-..."): a new UTS namespace
// made by unshare keeps its own host name, namespaces are found by id until released, kinds
// without namespaces yet and setns are refused.
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/nsproxy.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/syscalls.h>
#include <zantor/utsname.h>

#include "boottest/boottest.h"

// The caller's bundle with one more reference, to switch back to afterwards.
static struct nsproxy *nsproxy_hold_current(void)
{
	return get_nsproxy(current->nsproxy ? current->nsproxy : &init_nsproxy);
}

static void uts_node_name_set(struct uts_namespace *ns, const char *name)
{
	down_write(&uts_name_rwsem);
	uts_field_store(ns->name.nodename, name, strlen(name));
	up_write(&uts_name_rwsem);
}

static void case_ns_uts_unshare(const char *name)
{
	struct nsproxy *saved = nsproxy_hold_current();
	struct uts_namespace *parent = saved->uts_ns;
	struct nsproxy *fresh = nullptr;
	char before[UTS_FIELD_LEN];
	const char *wrong = nullptr;
	int err;

	memcpy(before, parent->name.nodename, sizeof(before));
	err = nsproxy_unshare(NS_KIND_UTS, &fresh, nullptr, nullptr);
	if (err || !fresh) {
		put_nsproxy(saved);
		return boottest_fail(name, "unshare: %d", err);
	}
	task_switch_nsproxy(current, fresh);
	if (current_uts_ns() == parent)
		wrong = "the new bundle shares the parent's namespace";
	else if (strcmp(current_uts_ns()->name.nodename, before))
		wrong = "the copy does not start with the parent's host name";
	else if (fresh->pid_ns_for_children != saved->pid_ns_for_children)
		wrong = "the PID namespace for children is not shared";
	if (!wrong) {
		uts_node_name_set(current_uts_ns(), "ns-case-host");
		if (strcmp(current_uts_ns()->name.nodename, "ns-case-host"))
			wrong = "the new name did not stick";
		else if (strcmp(parent->name.nodename, before))
			wrong = "the parent's host name changed";
	}
	// Back to the parent's bundle: the new one and its namespace go.
	task_switch_nsproxy(current, saved);
	if (wrong)
		return boottest_fail(name, "%s", wrong);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_uts_unshare, "proc/ns-uts-unshare", case_ns_uts_unshare, 0);

static void case_ns_ids(const char *name)
{
	struct nsproxy *fresh = nullptr;
	struct ns_header *found;
	u64 id;
	int err;

	rcu_read_lock();
	found = ns_tree_lookup(init_uts_ns.ns.ns_id, NS_KIND_UTS);
	rcu_read_unlock();
	if (found != &init_uts_ns.ns)
		return boottest_fail(name, "the initial UTS namespace is not found by its id");
	err = nsproxy_unshare(NS_KIND_UTS, &fresh, nullptr, nullptr);
	if (err)
		return boottest_fail(name, "unshare: %d", err);
	id = fresh->uts_ns->ns.ns_id;
	rcu_read_lock();
	found = ns_tree_lookup(id, NS_KIND_UTS);
	struct ns_header *other_kind = ns_tree_lookup(id, NS_KIND_PID);
	struct ns_header *two_kinds = ns_tree_lookup(id, NS_KIND_UTS | NS_KIND_PID);
	rcu_read_unlock();
	bool ordered = id > init_uts_ns.ns.ns_id;
	bool unique_inum = fresh->uts_ns->ns.inum != init_uts_ns.ns.inum;
	bool found_itself = found == &fresh->uts_ns->ns;
	put_nsproxy(fresh);
	if (!found_itself)
		return boottest_fail(name, "the new namespace is not found by its id");
	if (other_kind || two_kinds)
		return boottest_fail(name, "a lookup of another kind found it");
	if (!ordered || !unique_inum)
		return boottest_fail(name, "id %llu or inode number not new", (unsigned long long)id);
	// Released: out of the tree at once, freed after a grace period.
	rcu_read_lock();
	found = ns_tree_lookup(id, NS_KIND_UTS);
	rcu_read_unlock();
	if (found)
		return boottest_fail(name, "a released namespace is still found");
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_ids, "proc/ns-ids", case_ns_ids, 0);

static void case_ns_refusals(const char *name)
{
	static const u32 not_built[] = { NS_KIND_MOUNT, NS_KIND_IPC, NS_KIND_NET, NS_KIND_CGROUP,
					 NS_KIND_TIME };
	struct nsproxy *out = nullptr;

	for (u32 kind : not_built) {
		int err = nsproxy_unshare(kind, &out, nullptr, nullptr);

		if (err != -EINVAL || out)
			return boottest_fail(name, "kind %#x: %d", kind, err);
	}
	// Without any bundle kind nothing is made.
	if (nsproxy_unshare(NS_KIND_USER, &out, nullptr, nullptr) || out)
		return boottest_fail(name, "the user kind made a bundle");
	if (sys_setns(0, 0) != -EINVAL || sys_setns(3, (int)NS_KIND_UTS) != -EINVAL)
		return boottest_fail(name, "setns did not refuse");
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_refusals, "proc/ns-refusals", case_ns_refusals, 0);
