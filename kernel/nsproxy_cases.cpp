// Start-up cases of namespaces (test image, "boottest.run=proc/ns-..."): a new UTS namespace
// made by unshare or by clone keeps its own host name, namespaces are found by id until
// released, kinds without namespaces yet and setns are refused, unshare's flag checks.
#include <zantor/completion.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/nsproxy.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/start.h>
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
	err = (int)sys_unshare(CLONE_NEW_UTS_NS);
	fresh = current->nsproxy;
	if (err || fresh == saved) {
		put_nsproxy(saved);
		return boottest_fail(name, "unshare: %d", err);
	}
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
BOOTTEST_CASE(proc_ns_uts_unshare, "proc/ns-uts-unshare", case_ns_uts_unshare, BOOTTEST_GROUP);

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
BOOTTEST_CASE(proc_ns_ids, "proc/ns-ids", case_ns_ids, BOOTTEST_GROUP);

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
BOOTTEST_CASE(proc_ns_refusals, "proc/ns-refusals", case_ns_refusals, BOOTTEST_GROUP);

// A child made with CLONE_NEW_UTS_NS renames its namespace; the parent's name stays.
struct ns_uts_child {
	struct completion_event done;
	bool own_namespace;
	bool started_with_parents_name;
	char parent_name[UTS_FIELD_LEN];
};

static int ns_uts_child_fn(void *arg)
{
	struct ns_uts_child *c = (struct ns_uts_child *)arg;

	c->own_namespace = current_uts_ns() != &init_uts_ns && current_uts_ns() != nullptr;
	c->started_with_parents_name = !strcmp(current_uts_ns()->name.nodename, c->parent_name);
	uts_node_name_set(current_uts_ns(), "ns-clone-host");
	complete(&c->done);
	task_dead_schedule();
}

static void case_ns_uts_clone(const char *name)
{
	struct uts_namespace *mine = current_uts_ns();
	struct ns_uts_child c;
	struct task_struct *p;

	if (mine != &init_uts_ns)
		return boottest_fail(name, "the case expects to run in the initial UTS namespace");
	init_completion(&c.done);
	memcpy(c.parent_name, mine->name.nodename, sizeof(c.parent_name));
	p = task_spawn_ref(ns_uts_child_fn, &c, nullptr, CLONE_NEW_UTS_NS | SIGCHLD, false);
	if (IS_ERR(p))
		return boottest_fail(name, "creation: %ld", PTR_ERR(p));
	wait_for_completion(&c.done);
	while (READ_ONCE(p->state) != STATE_DEAD)
		schedule_timeout_uninterruptible(1);
	task_ref_put(p);
	if (!c.own_namespace)
		return boottest_fail(name, "the child shares the parent's namespace");
	if (!c.started_with_parents_name)
		return boottest_fail(name, "the child's namespace did not start with the parent's name");
	if (strcmp(mine->name.nodename, c.parent_name))
		return boottest_fail(name, "the parent's host name changed to \"%s\"", mine->name.nodename);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_uts_clone, "proc/ns-uts-clone", case_ns_uts_clone, BOOTTEST_GROUP);

// unshare: no flags is 0, an unknown bit -EINVAL, a new user namespace with a second thread in
// the group -EINVAL (the caller is never left alone when that is tried).
struct ns_thread {
	struct completion_event release;
};

static int ns_thread_fn(void *arg)
{
	wait_for_completion(&((struct ns_thread *)arg)->release);
	task_dead_schedule();
}

static void case_ns_unshare_flags(const char *name)
{
	struct ns_thread t;
	struct task_struct *p;
	long user_ns_ret;

	if (sys_unshare(0) != 0)
		return boottest_fail(name, "unshare(0) refused");
	if (sys_unshare(0x1) != -EINVAL)
		return boottest_fail(name, "unshare(0x1) accepted");
	init_completion(&t.release);
	p = task_spawn_ref(ns_thread_fn, &t, nullptr, CLONE_SHARE_SIGHAND | CLONE_SAME_GROUP, false);
	if (IS_ERR(p))
		return boottest_fail(name, "second thread: %ld", PTR_ERR(p));
	user_ns_ret = sys_unshare(CLONE_NEW_USER_NS);
	complete(&t.release);
	while (READ_ONCE(p->state) != STATE_DEAD)
		schedule_timeout_uninterruptible(1);
	task_ref_put(p);
	if (user_ns_ret != -EINVAL)
		return boottest_fail(name, "a new user namespace with two threads: %ld", user_ns_ret);
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_unshare_flags, "proc/ns-unshare-flags", case_ns_unshare_flags, BOOTTEST_GROUP);

// The initial namespace's node name is the one "hostname=" gave (the proc-ns boot passes
// "hostname=ns-boot-host"), else "(none)".
static void case_ns_hostname_option(const char *name)
{
	const char *expected = nullptr;

	// Another boot may name another host: only the two known command lines are judged.
	if (strstr(saved_cmdline, "hostname=ns-boot-host"))
		expected = "ns-boot-host";
	else if (!strstr(saved_cmdline, "hostname="))
		expected = "(none)";
	if (expected && strcmp(init_uts_ns.name.nodename, expected))
		return boottest_fail(name, "node name \"%s\", expected \"%s\"", init_uts_ns.name.nodename,
				     expected);
	if (strcmp(init_uts_ns.name.sysname, "Orvik") || strcmp(init_uts_ns.name.machine, "i386") ||
	    strcmp(init_uts_ns.name.domainname, "(none)"))
		return boottest_fail(name, "system, machine or domain name");
	boottest_pass(name);
}
BOOTTEST_CASE(proc_ns_hostname_option, "proc/ns-hostname-option", case_ns_hostname_option, BOOTTEST_GROUP);
