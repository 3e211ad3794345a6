// Benchmarks of the slab allocator (bench image): an allocation and free pair on the per-CPU
// fast path of kmalloc-64, and on one 176-byte cache with and without sheaves.
#include <zantor/bench.h>
#include <zantor/kmem_cache.h>
#include <zantor/slab.h>

namespace {

void kmalloc64_pair_op(void *, u32)
{
	void *p = kmalloc(64, GFP_KERNEL);
	__asm__ __volatile__("" :: "r"(p));
	kfree(p);
}

void cache_pair_op(void *arg, u32)
{
	kmem_cache *c = (kmem_cache *)arg;
	void *p = kmem_cache_alloc(c, GFP_KERNEL);
	__asm__ __volatile__("" :: "r"(p));
	kmem_cache_free(c, p);
}

void slab_benchmarks(void)
{
	bench_report("kmalloc64_pair", bench_measure(kmalloc64_pair_op, nullptr, 20000), "cycles/pair");

	kmem_cache_args args{};
	args.sheaf_capacity = 32;
	kmem_cache *sheaved = __kmem_cache_create_args("bench-sheaf", 176, &args, 0);
	kmem_cache *plain = kmem_cache_create("bench-cpuslab", 176, 0, SLAB_NO_MERGE, nullptr);
	if (sheaved)
		bench_report("sheaf_pair", bench_measure(cache_pair_op, sheaved, 20000), "cycles/pair");
	if (plain)
		bench_report("cpuslab_pair", bench_measure(cache_pair_op, plain, 20000), "cycles/pair");
	kmem_cache_destroy(sheaved);
	kmem_cache_destroy(plain);
}

} // namespace

ZANTOR_BENCH(slab_benchmarks);
