// Set-up of the memory subsystem until it exists (empty): the static start-up arena serves
// boot-time allocations meanwhile.
#include "../init/start_calls.h"

void kfence_init(void)
{
}

void anon_vma_init(void)
{
}

void page_cache_init(void)
{
}

void mem_cgroup_init(void)
{
}

unsigned long min_low_pfn;
