// System calls through int 0x80: number in eax, arguments in ebx, ecx, edx, esi, edi, ebp.
#include "user.h"

extern "C" long syscall6(long nr, long a, long b, long c, long d, long e, long f)
{
	long ret;
	// ebp is the frame pointer: swap the sixth argument in around the trap.
	__asm__ __volatile__("push %%ebp\n\t"
			     "mov %7, %%ebp\n\t"
			     "int $0x80\n\t"
			     "pop %%ebp"
			     : "=a"(ret)
			     : "a"(nr), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e), "m"(f)
			     : "memory");
	return ret;
}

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
