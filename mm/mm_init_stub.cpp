// Set-up of the memory subsystem until it exists (empty): the static start-up arena serves
// boot-time allocations meanwhile.
#include "../init/start_calls.h"

void mm_core_init(void)
{
}

void kmem_cache_init_late(void)
{
}

void kvfree_rcu_init(void)
{
}

void kfence_init(void)
{
}

void setup_per_cpu_pagesets(void)
{
}

void anon_vma_init(void)
{
}

void page_alloc_init_late(void)
{
}

void page_cache_init(void)
{
}

void mem_cgroup_init(void)
{
}

void vm_stat_init(void)
{
}

void kernel_image_pages_free_init(void)
{
}

unsigned long min_low_pfn;
