// System calls: number in eax, arguments in ebx, ecx, edx, esi, edi, ebp (syscall6 and
// sysenter6 themselves are in start.S).
#include "user.h"

extern "C" void sys_exit(int status)
{
	for (;;)
		syscall(NR_exit_group, status);
}

long sys_write(int fd, const void *buf, size_t len)
{
	return syscall(NR_write, fd, (long)buf, (long)len);
}

long sys_reboot_restart(void)
{
	return syscall(NR_reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART);
}

extern "C" {
void *vsyscall_entry;
}
