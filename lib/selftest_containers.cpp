// Start-up self-check of the containers in the freestanding build (test image only): stores,
// loads, iteration and erasure on the real node caches, with the ends of the index space.
#include <zantor/idr.h>
#include <zantor/maple_tree.h>
#include <zantor/printk.h>
#include <zantor/radix-tree.h>
#include <zantor/selftest.h>
#include <zantor/xarray.h>

namespace {

void report(bool ok, const char *name, const char *why)
{
	if (ok)
		_printk("ok - lib: %s\n", name);
	else
		_printk("not ok - lib: %s: %s\n", name, why);
}

void maple_selftest(void)
{
	// The start-up sequence creates the cache; a test image started without it still checks.
	maple_tree_cache_init();
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_ALLOC_RANGE);

	bool ok = mtree_store_range(&mt, 10, 19, xa_mk_value(1), GFP_KERNEL) == 0 &&
		  mtree_store_range(&mt, 100, 199, xa_mk_value(2), GFP_KERNEL) == 0 &&
		  mtree_load(&mt, 15) == xa_mk_value(1) && mtree_load(&mt, 20) == nullptr;
	report(ok, "maple store", "stored ranges do not read back");

	ok = mtree_store_range(&mt, 0xFFFFFF00u, 0xFFFFFFFFu, xa_mk_value(3), GFP_KERNEL) == 0 &&
	     mtree_load(&mt, 0xFFFFFFFFu) == xa_mk_value(3);
	u32 index = 0xFFFFFFF0u;
	ok = ok && mt_find(&mt, &index, 0xFFFFFFFFu) == xa_mk_value(3) && index == 0 &&
	     mt_find_after(&mt, &index, 0xFFFFFFFFu) == nullptr;
	report(ok, "maple ffffffff", "range ending at 0xffffffff");

	for (u32 i = 0; i < 200 && ok; i++)
		ok = mtree_store_range(&mt, 1000 + i * 4, 1001 + i * 4, xa_mk_value(i), GFP_KERNEL) == 0;
	unsigned seen = 0;
	index = 1000;
	while (ok && mt_find(&mt, &index, 1999))
		seen++;
	report(ok && seen == 200, "maple iterate", "iteration missed entries");

	u32 start = 0;
	ok = mtree_alloc_range(&mt, &start, xa_mk_value(4), 50, 0, 0xFFFF, GFP_KERNEL) == 0 && start == 20;
	report(ok, "maple alloc range", "lowest free window");

	ok = mtree_erase(&mt, 150) == xa_mk_value(2) && mtree_load(&mt, 100) == nullptr;
	for (u32 i = 0; i < 200 && ok; i++)
		ok = mtree_erase(&mt, 1000 + i * 4) == xa_mk_value(i);
	report(ok, "maple erase", "erase");
	mtree_destroy(&mt);
	report(mtree_empty(&mt), "maple destroy", "tree not empty");
}

ZANTOR_SELFTEST(maple_selftest);

void xarray_selftest(void)
{
	radix_tree_cache_init();
	xarray xa;
	xa_init(&xa);

	bool ok = xa_store(&xa, 0, xa_mk_value(1), GFP_KERNEL) == nullptr && xa_load(&xa, 0) == xa_mk_value(1);
	report(ok, "xarray index 0", "entry at 0");

	ok = xa_store(&xa, 0xFFFFFFFFu, xa_mk_value(2), GFP_KERNEL) == nullptr &&
	     xa_load(&xa, 0xFFFFFFFFu) == xa_mk_value(2) && xa_load(&xa, 0xFFFFFFFEu) == nullptr;
	u32 index = 0xFFFFFFFFu;
	ok = ok && xa_find_after(&xa, &index, 0xFFFFFFFFu, XA_PRESENT) == nullptr;
	report(ok, "xarray ffffffff", "entry at 0xffffffff");

	void *r = xa_store_range(&xa, 0x1000, 0x1FFF, xa_mk_value(3), GFP_KERNEL);
	ok = r == nullptr && xa_load(&xa, 0x1000) == xa_mk_value(3) && xa_load(&xa, 0x1FFF) == xa_mk_value(3) &&
	     xa_load(&xa, 0x2000) == nullptr && xa_get_order(&xa, 0x1800) == 12;
	ok = ok && xa_erase(&xa, 0x1234) == xa_mk_value(3) && xa_load(&xa, 0x1000) == nullptr;
	report(ok, "xarray multi-index", "order-12 entry");

	xa_destroy(&xa);
	report(xa_empty(&xa), "xarray destroy", "array not empty");
}

ZANTOR_SELFTEST(xarray_selftest);

void idr_selftest(void)
{
	radix_tree_cache_init();
	idr idr;
	idr_init_base(&idr, 1);
	int a = idr_alloc(&idr, xa_mk_value(10), 0, 0, GFP_KERNEL);
	int b = idr_alloc(&idr, xa_mk_value(11), 0, 0, GFP_KERNEL);
	bool ok = a == 1 && b == 2 && idr_find(&idr, 2) == xa_mk_value(11) &&
		  idr_remove(&idr, 1) == xa_mk_value(10) && idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL) == 1;
	idr_destroy(&idr);
	report(ok, "idr alloc and free", "small IDs");

	// IDs below 31 stay inline: the check holds before the general allocator exists.
	ida ida;
	ida_init(&ida);
	int x = ida_alloc(&ida, GFP_KERNEL);
	int y = ida_alloc_range(&ida, 5, 10, GFP_KERNEL);
	ok = x == 0 && y == 5 && ida_find_first_range(&ida, 1, 100) == 5;
	ida_free(&ida, 0);
	ok = ok && ida_alloc(&ida, GFP_KERNEL) == 0;
	ida_destroy(&ida);
	report(ok && ida_is_empty(&ida), "ida alloc and free", "small IDs");
}

ZANTOR_SELFTEST(idr_selftest);

} // namespace
