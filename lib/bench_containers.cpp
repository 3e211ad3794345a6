// Benchmarks of the containers: XArray loads and stores over dense and sparse indices, the maple
// tree over an address-space-like set of ranges with gaps, gap search, and ID allocation.
#include <zantor/bench.h>
#include <zantor/idr.h>
#include <zantor/maple_tree.h>
#include <zantor/printk.h>
#include <zantor/slab.h>
#include <zantor/xarray.h>

namespace {

constexpr u32 DENSE = 4096, SPARSE = 1024, SPARSE_STRIDE = 4099;
constexpr u32 VMAS = 100, VMA_BASE = 0x08048000, VMA_STRIDE = 0x20000, VMA_SIZE = 0x10000;

DEFINE_XARRAY(dense);
DEFINE_XARRAY(sparse);
maple_tree vmas;
DEFINE_IDA(ids);

void xa_load_dense_op(void *, u32 i)
{
	void *entry = xa_load(&dense, i % DENSE);
	__asm__ __volatile__("" :: "r"(entry));
}

void xa_load_sparse_op(void *, u32 i)
{
	void *entry = xa_load(&sparse, (i % SPARSE) * SPARSE_STRIDE);
	__asm__ __volatile__("" :: "r"(entry));
}

void xa_store_dense_op(void *, u32 i)
{
	void *old = xa_store(&dense, i % DENSE, xa_mk_value(i), GFP_KERNEL);
	__asm__ __volatile__("" :: "r"(old));
}

u32 vma_start(u32 k)
{
	return VMA_BASE + k * VMA_STRIDE;
}

void mtree_load_vma_op(void *, u32 i)
{
	void *entry = mtree_load(&vmas, vma_start(i % VMAS) + (i & 0xFFFF));
	__asm__ __volatile__("" :: "r"(entry));
}

void mas_store_vma_op(void *, u32 i)
{
	u32 k = i % VMAS;
	maple_state mas;
	mas_init(&mas, &vmas, vma_start(k), vma_start(k) + VMA_SIZE - 1);
	mtree_lock(&vmas);
	int err = mas_store_gfp(&mas, xa_mk_value(k), GFP_KERNEL);
	mtree_unlock(&vmas);
	__asm__ __volatile__("" :: "r"(err));
}

void mas_empty_area_op(void *, u32)
{
	maple_state mas;
	mas_init(&mas, &vmas, 0, 0);
	mtree_lock(&vmas);
	int err = mas_empty_area(&mas, VMA_BASE, 0xBFFFFFFF, 2 * VMA_SIZE);
	mtree_unlock(&vmas);
	__asm__ __volatile__("" :: "r"(err));
}

void ida_alloc_free_op(void *, u32)
{
	int id = ida_alloc(&ids, GFP_KERNEL);
	if (id >= 0)
		ida_free(&ids, id);
}

// Fills the containers; false (with a line saying why) when the object pool runs short.
bool containers_fill(void)
{
	for (u32 i = 0; i < DENSE; i++)
		if (xa_is_err(xa_store(&dense, i, xa_mk_value(i), GFP_KERNEL)))
			return false;
	for (u32 i = 0; i < SPARSE; i++)
		if (xa_is_err(xa_store(&sparse, i * SPARSE_STRIDE, xa_mk_value(i), GFP_KERNEL)))
			return false;
	mt_init_flags(&vmas, MAPLE_ALLOC_RANGE);
	for (u32 k = 0; k < VMAS; k++)
		if (mtree_store_range(&vmas, vma_start(k), vma_start(k) + VMA_SIZE - 1, xa_mk_value(k),
				      GFP_KERNEL))
			return false;
	return true;
}

void containers_benchmarks(void)
{
	if (!containers_fill()) {
		_printk(KERN_ERR "bench: containers: out of nodes while filling\n");
		return;
	}
	bench_report("xa_load_dense", bench_measure(xa_load_dense_op, nullptr, 4096), "cycles/op");
	bench_report("xa_load_sparse", bench_measure(xa_load_sparse_op, nullptr, 1024), "cycles/op");
	bench_report("xa_store_dense", bench_measure(xa_store_dense_op, nullptr, 4096), "cycles/op");
	bench_report("mtree_load_vma", bench_measure(mtree_load_vma_op, nullptr, 2000), "cycles/op");
	bench_report("mas_store_vma", bench_measure(mas_store_vma_op, nullptr, 1000), "cycles/op");
	bench_report("mas_empty_area", bench_measure(mas_empty_area_op, nullptr, 1000), "cycles/op");
	bench_report("ida_alloc_free", bench_measure(ida_alloc_free_op, nullptr, 2000), "cycles/pair");
}

} // namespace

ZANTOR_BENCH(containers_benchmarks);
