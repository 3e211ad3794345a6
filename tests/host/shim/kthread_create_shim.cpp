// Thread creation for host tests that link kernel code which starts threads without the
// kthread code: no thread can be made there, so creation fails with -ENOMEM. A member of its
// own, so that tests with a real or fake kthreadd keep theirs.
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/kthread.h>

struct task_struct *kthread_create_on_node(int (*fn)(void *data), void *data, int node, const char *namefmt,
					   ...)
{
	(void)fn;
	(void)data;
	(void)node;
	(void)namefmt;
	return (struct task_struct *)ERR_PTR(-ENOMEM);
}
