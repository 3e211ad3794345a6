// One call that puts every part of the shim back to its start state.
#include "shim.h"

void shim_alloc_reset();

void shim_reset()
{
	shim_warnings_clear();
	shim_warn_once_reset();
	shim_alloc_reset();
	shim_printk_clear();
}
