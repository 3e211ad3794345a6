// Start-up case of user namespaces created with tasks (test image): a chain of tasks, each
// created in a new user namespace by the one before, reaches level 33; the 34th creation is
// refused with -ENOSPC, and every namespace is released once the chain has been reaped.
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/sched/task.h>
#include <zantor/ucount.h>
#include <zantor/user_namespace.h>

#include "boottest/boottest.h"
#include "cred_cases.h"

int cred_case_map_root(const struct cred *new_cred);

// Each task of the chain maps its root onto its parent's and creates the next, until creation
// fails.
struct userns_chain {
	int deepest;
	int unmapped_uid;   // the first task's uid before its map is written
	int failed_level;   // the level whose creation failed
	int error;
};

static int userns_chain_fn(void *arg)
{
	struct userns_chain *chain = (struct userns_chain *)arg;
	const int level = (int)current_user_ns()->level;

	if (level == 1)
		chain->unmapped_uid = (int)from_kuid_munged(current_user_ns(), current_uid());
	chain->deepest = level;
	int ret = cred_case_map_root(current_cred());
	if (ret) {
		chain->failed_level = level;
		chain->error = ret;
		do_exit(wait_status_exited(1));
	}
	int nr = user_thread_spawn(userns_chain_fn, chain, SIGCHLD | CLONE_NEW_USER_NS);
	if (nr < 0) {
		chain->failed_level = level + 1;
		chain->error = nr;
		do_exit(0);
	}
	int status = -1;
	(void)wait4_core(nr, 0, &status, nullptr);
	do_exit(status);
}

static void case_userns_clone_nesting(const char *name)
{
	struct userns_chain chain = {};
	const int charged_before = atomic_read(&init_cred.counts->ucount[UCOUNT_USER_NAMESPACES]);
	int nr = user_thread_spawn(userns_chain_fn, &chain, SIGCHLD | CLONE_NEW_USER_NS);

	if (nr < 0)
		return boottest_fail(name, "first creation: %d", nr);
	int status = -1;
	long ret = wait4_core(nr, 0, &status, nullptr);
	if (ret != nr || status != 0)
		return boottest_fail(name, "wait %ld status %#x (level %d: %d)", ret, status,
				     chain.failed_level, chain.error);
	if (chain.deepest != 33 || chain.failed_level != 34 || chain.error != -ENOSPC ||
	    chain.unmapped_uid != 65534)
		return boottest_fail(name, "deepest %d, level %d failed with %d, unmapped uid %d",
				     chain.deepest, chain.failed_level, chain.error, chain.unmapped_uid);
	int charged = userns_charges_settle(charged_before);
	if (charged != charged_before)
		return boottest_fail(name, "%d user namespaces still charged", charged - charged_before);
	boottest_pass(name);
}

BOOTTEST_CASE(cred_userns_clone_nesting, "proc/cred-userns-clone-nesting", case_userns_clone_nesting, BOOTTEST_GROUP);
