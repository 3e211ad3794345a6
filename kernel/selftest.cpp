// Runs the start-up self-checks linked into the test image.
#include <zantor/printk.h>
#include <zantor/selftest.h>

void selftests_run(void)
{
	for (const selftest_fn *fn = __selftest_start; fn < (const selftest_fn *)__selftest_end; fn++)
		(*fn)();
	_printk(KERN_INFO "selftests: done\n");
}
