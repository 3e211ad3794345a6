// Capability tests (the capable family, with the privilege-use mark), the capget and capset
// system calls with their versioned user format, and whether raw kernel addresses may be shown.
#include <zantor/bug.h>
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/init.h>
#include <zantor/pid.h>
#include <zantor/printk.h>
#include <zantor/rcupdate.h>
#include <zantor/sched.h>
#include <zantor/security.h>
#include <zantor/user_namespace.h>

int file_caps_enabled = 1;
// The performance-events paranoia setting until performance events exist.
int perf_event_paranoid = 2;

static int __init file_caps_disable(char *str)
{
	(void)str;
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable);

[[noreturn]] static void capable_bad_cap(int cap)
{
	pr_crit("capability: capable() called with invalid cap=%u\n", (unsigned int)cap);
	BUG();
}

// The tests on the current task's subjective credentials: a pass marks privilege use.
static bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	if (unlikely(!cap_valid(cap)))
		capable_bad_cap(cap);
	if (lsm_capability_check(current_cred(), ns, cap, opts) == 0) {
		current->task_flags |= TF_SUPERPRIV;
		return true;
	}
	return false;
}

bool capable(int cap)
{
	return ns_capable_common(&init_user_ns, cap, CAP_OPT_NONE);
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}

bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

// The file records the credentials it was opened with; until files exist no caller has one to
// pass, so the opener is the current task.
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	(void)file;
	if (WARN_ON_ONCE(!cap_valid(cap)))
		return false;
	return lsm_capability_check(current_cred(), ns, cap, CAP_OPT_NONE) == 0;
}

static bool task_ns_capable_opts(struct task_struct *task, struct user_namespace *ns, int cap,
				 unsigned int opts)
{
	rcu_read_lock();
	bool ret = lsm_capability_check(rcu_dereference(task->objective_cred), ns, cap, opts) == 0;
	rcu_read_unlock();
	return ret;
}

bool task_has_ns_capability(struct task_struct *task, struct user_namespace *ns, int cap)
{
	return task_ns_capable_opts(task, ns, cap, CAP_OPT_NONE);
}

bool task_has_ns_capability_noaudit(struct task_struct *task, struct user_namespace *ns, int cap)
{
	return task_ns_capable_opts(task, ns, cap, CAP_OPT_NOAUDIT);
}

bool has_capability(struct task_struct *task, int cap)
{
	return task_ns_capable_opts(task, &init_user_ns, cap, CAP_OPT_NONE);
}

bool has_capability_noaudit(struct task_struct *task, int cap)
{
	return task_ns_capable_opts(task, &init_user_ns, cap, CAP_OPT_NOAUDIT);
}

bool tracer_has_capability(struct task_struct *tracee, struct user_namespace *ns)
{
	bool ret = true;

	rcu_read_lock();
	const struct cred *cred = rcu_dereference(tracee->tracer_cred);
	if (cred)
		ret = lsm_capability_check(cred, ns, CAP_TRACE_OTHERS, CAP_OPT_NOAUDIT) == 0;
	rcu_read_unlock();
	return ret;
}

bool kernel_addresses_visible(const struct cred *cred)
{
	switch (kptr_restrict) {
	case 0:
		if (perf_event_paranoid <= 1)
			return true;
		[[fallthrough]];
	case 1:
		return lsm_capability_check(cred, &init_user_ns, CAP_READ_SYSLOG, CAP_OPT_NOAUDIT) == 0;
	default:
		return false;
	}
}

static bool warned_v1;
static bool warned_v2;

int cap_header_version_check(user_ptr<struct cap_user_header> header, unsigned int *records)
{
	u32 version;

	if (copy_from_user(&version, header, sizeof(version)))
		return -EFAULT;
	switch (version) {
	case CAPABILITY_VERSION_1:
		if (!warned_v1) {
			warned_v1 = true;
			pr_info("capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n",
				current->comm);
		}
		*records = 1;
		return 0;
	case CAPABILITY_VERSION_2:
		if (!warned_v2) {
			warned_v2 = true;
			pr_info("capability: warning: `%s' uses deprecated v2 capabilities in a way that may be insecure\n",
				current->comm);
		}
		*records = 2;
		return 0;
	case CAPABILITY_VERSION_3:
		*records = 2;
		return 0;
	default:
		version = CAPABILITY_VERSION_3;
		if (copy_to_user(header, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
}

static user_ptr<s32> header_pid(user_ptr<struct cap_user_header> header)
{
	return header.byte_offset(__builtin_offsetof(struct cap_user_header, pid)).cast<s32>();
}

long sys_capget(user_ptr<struct cap_user_header> header, user_ptr<struct cap_user_data> dataptr)
{
	unsigned int records;
	int ret = cap_header_version_check(header, &records);

	if (dataptr.is_null())
		return ret == -EINVAL ? 0 : ret;
	if (ret)
		return ret;
	s32 pid;
	if (copy_from_user(&pid, header_pid(header), sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	kernel_cap_t effective, inheritable, permitted;
	rcu_read_lock();
	struct task_struct *target = current;
	if (pid != 0) {
		target = task_by_local_pid(pid);
		if (!target) {
			rcu_read_unlock();
			return -ESRCH;
		}
	}
	ret = lsm_capget(target, &effective, &inheritable, &permitted);
	rcu_read_unlock();
	if (ret)
		return ret;

	struct cap_user_data data[CAPABILITY_U32S_3] = {
		{ (u32)effective, (u32)permitted, (u32)inheritable },
		{ (u32)(effective >> 32), (u32)(permitted >> 32), (u32)(inheritable >> 32) },
	};
	if (copy_to_user(dataptr, data, records * sizeof(data[0])))
		return -EFAULT;
	return 0;
}

long sys_capset(user_ptr<struct cap_user_header> header, user_ptr<const struct cap_user_data> data)
{
	unsigned int records;
	int ret = cap_header_version_check(header, &records);

	if (ret)
		return ret;
	s32 pid;
	if (copy_from_user(&pid, header_pid(header), sizeof(pid)))
		return -EFAULT;
	if (pid != 0) {
		rcu_read_lock();
		bool self = task_by_local_pid(pid) == current;
		rcu_read_unlock();
		if (!self)
			return -EPERM;
	}

	struct cap_user_data kdata[CAPABILITY_U32S_3] = {};
	if (copy_from_user(kdata, data, records * sizeof(kdata[0])))
		return -EFAULT;
	// Only capabilities 32-40 exist above the low word.
	const kernel_cap_t effective = kdata[0].effective | (u64)(kdata[1].effective & 0x1ff) << 32;
	const kernel_cap_t permitted = kdata[0].permitted | (u64)(kdata[1].permitted & 0x1ff) << 32;
	const kernel_cap_t inheritable =
		kdata[0].inheritable | (u64)(kdata[1].inheritable & 0x1ff) << 32;

	struct cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	ret = lsm_capset(new_cred, current_cred(), effective, inheritable, permitted);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	return commit_creds(new_cred);
}
