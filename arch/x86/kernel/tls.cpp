// The task's three thread-local-storage descriptors: installing and reading them through user
// records, and the set_thread_area and get_thread_area system calls.
#include <asm/tls.h>
#include <zantor/errno.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/syscalls.h>

static bool tls_index_valid(int index)
{
	return index >= (int)GDT_ENTRY_TLS_MIN && index <= (int)GDT_ENTRY_TLS_MAX;
}

// The first of the task's entries whose descriptor is all zero, or -1.
static int tls_free_index(const struct task_struct *task)
{
	for (unsigned int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++) {
		if (task->thread.tls_descs[i] == 0)
			return (int)(GDT_ENTRY_TLS_MIN + i);
	}
	return -1;
}

void tls_set(struct task_struct *task, unsigned int gdt_index, const struct user_desc *infos,
	     unsigned int count)
{
	// The switch copies tls_descs into the GDT: no switch may see half of the change, and the
	// current task's GDT copy must be the CPU it runs on.
	preempt_disable();
	for (unsigned int i = 0; i < count; i++)
		task->thread.tls_descs[gdt_index - GDT_ENTRY_TLS_MIN + i] = tls_desc_encode(&infos[i]);
	if (task == current)
		tls_load_cpu(task);
	preempt_enable();
}

int tls_set_area(struct task_struct *task, int index, user_ptr<struct user_desc> uinfo, bool can_allocate)
{
	struct user_desc info;

	if (copy_from_user(&info, uinfo, sizeof(info)))
		return -EFAULT;
	if (!user_desc_valid(&info))
		return -EINVAL;
	if (index == -1)
		index = (int)info.entry_number;
	if (index == -1 && can_allocate) {
		index = tls_free_index(task);
		if (index < 0)
			return -ESRCH;
		u32 entry = (u32)index;
		if (copy_to_user(uinfo.cast<u32>(), &entry, sizeof(entry)))
			return -EFAULT;
	}
	if (!tls_index_valid(index))
		return -EINVAL;

	tls_set(task, (unsigned int)index, &info, 1);
	// A GS that already selects the entry holds the old descriptor's cached copy until reloaded.
	if (task == current && user_gs_read() == tls_selector((unsigned int)index))
		user_gs_load(tls_selector((unsigned int)index));
	return 0;
}

int tls_get_area(struct task_struct *task, int index, user_ptr<struct user_desc> uinfo)
{
	if (index == -1) {
		u32 entry;
		if (copy_from_user(&entry, uinfo.cast<const u32>(), sizeof(entry)))
			return -EFAULT;
		index = (int)entry;
	}
	if (!tls_index_valid(index))
		return -EINVAL;

	struct user_desc info = tls_desc_decode(task->thread.tls_descs[index - (int)GDT_ENTRY_TLS_MIN],
						(unsigned int)index);
	if (copy_to_user(uinfo, &info, sizeof(info)))
		return -EFAULT;
	return 0;
}

long sys_set_thread_area(user_ptr<struct user_desc> uinfo)
{
	return tls_set_area(current, -1, uinfo, true);
}

long sys_get_thread_area(user_ptr<struct user_desc> uinfo)
{
	return tls_get_area(current, -1, uinfo);
}
