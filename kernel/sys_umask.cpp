// umask: the file-creation mask of the caller's file-system context, swapped in one step.
#include <zantor/fs_struct.h>
#include <zantor/sched.h>
#include <zantor/syscalls.h>

long sys_umask(int mask)
{
	return (long)__atomic_exchange_n(&current->fs->umask, (unsigned int)mask & 0777, __ATOMIC_SEQ_CST);
}
