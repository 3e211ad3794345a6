// The current task of the credential tests: one task record whose credential pointers the
// tests set, found by the pid lookup under the number 1.
#include <zantor/cred.h>
#include <zantor/nsproxy.h>
#include <zantor/pid.h>
#include <zantor/resource.h>
#include <zantor/sched.h>

#include "cred_fakes.h"

alignas(64) struct task_struct cred_test_task;
alignas(64) struct task_struct cred_test_other;

struct task_struct *get_current(void)
{
	return &cred_test_task;
}

const struct cred *current_cred(void)
{
	return cred_test_task.subjective_cred;
}

struct task_struct *task_by_local_pid(int nr)
{
	if (nr == CRED_TEST_SELF_PID)
		return &cred_test_task;
	if (nr == CRED_TEST_OTHER_PID)
		return &cred_test_other;
	return nullptr;
}

// No limits: namespace creation reads the creator's.
u32 task_rlimit(const struct task_struct *task, unsigned int resource)
{
	(void)task;
	(void)resource;
	return 0xffffffffu;
}

// The namespace trees: the common part is set up, ids and tree membership are not kept.
int ns_common_setup(struct ns_header *ns, u32 kind, const struct ns_operations *ops, u32 inum)
{
	ns->kind = kind;
	ns->ops = ops;
	ns->inum = inum ? inum : 0xf0000000u;
	refcount_set(&ns->count, 1);
	return 0;
}

void ns_common_release_inum(struct ns_header *ns)
{
	ns->inum = 0;
}

u64 ns_id_generate(struct ns_header *ns)
{
	(void)ns;
	return 0;
}

void ns_tree_insert(struct ns_header *ns, struct ns_kind_tree *tree)
{
	(void)ns;
	(void)tree;
}

void __ns_tree_remove(struct ns_header *ns, struct ns_kind_tree *tree)
{
	(void)ns;
	(void)tree;
}

struct ns_kind_tree *ns_tree_of_kind(u32 kind)
{
	(void)kind;
	return nullptr;
}
