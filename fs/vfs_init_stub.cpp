// Set-up of the VFS caches and the pseudo file systems until they exist (empty).
#include "../init/start_calls.h"

void vfs_caches_init_early(void)
{
}

void vfs_caches_init(void)
{
}

void seq_file_init(void)
{
}

void proc_root_init(void)
{
}

void nsfs_init(void)
{
}

void pidfs_init(void)
{
}

void sysctl_boot_words_apply(void)
{
}
