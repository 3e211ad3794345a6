// The answer for numbers without a call, and the stubs of calls whose feature this kernel is
// built without: each returns -ENOSYS, reads no argument and changes nothing.
#include <zantor/errno.h>
#include <zantor/syscalls.h>

long sys_ni_syscall(const struct pt_regs *)
{
	return -ENOSYS;
}

#define NOT_BUILT(name)          \
	long sys_##name(void)    \
	{                        \
		return -ENOSYS;  \
	}
NOT_BUILT(uselib)
NOT_BUILT(vm86old)
NOT_BUILT(quotactl)
NOT_BUILT(sysfs)
NOT_BUILT(vm86)
NOT_BUILT(mbind)
NOT_BUILT(get_mempolicy)
NOT_BUILT(set_mempolicy)
NOT_BUILT(kexec_load)
NOT_BUILT(migrate_pages)
NOT_BUILT(move_pages)
NOT_BUILT(fanotify_init)
NOT_BUILT(fanotify_mark)
NOT_BUILT(userfaultfd)
NOT_BUILT(pkey_mprotect)
NOT_BUILT(pkey_alloc)
NOT_BUILT(pkey_free)
NOT_BUILT(quotactl_fd)
NOT_BUILT(set_mempolicy_home_node)
NOT_BUILT(map_shadow_stack)
NOT_BUILT(mseal)
