// The current task, its UTS namespace, the name semaphore and the capability answer of the
// information-call tests.
#include <zantor/rwsem.h>
#include <zantor/sched.h>
#include <zantor/signal.h>
#include <zantor/user_namespace.h>
#include <zantor/utsname.h>

#include "nsinfo_fakes.h"

alignas(64) struct task_struct nsinfo_test_task;
struct uts_namespace nsinfo_test_uts;
bool nsinfo_test_capable = true;
struct user_namespace init_user_ns;
struct rw_sleep_lock uts_name_rwsem;
// The boot task's group record, which tasks without one read their limits from.
struct signal_record init_signals;

struct task_struct *get_current(void)
{
	return &nsinfo_test_task;
}

struct uts_namespace *current_uts_ns(void)
{
	return &nsinfo_test_uts;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	(void)ns;
	(void)cap;
	return nsinfo_test_capable;
}

void down_read(struct rw_sleep_lock *sem) { (void)sem; }
void up_read(struct rw_sleep_lock *sem) { (void)sem; }
void down_write(struct rw_sleep_lock *sem) { (void)sem; }
void up_write(struct rw_sleep_lock *sem) { (void)sem; }
