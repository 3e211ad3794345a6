// /dev/mem access policy and the swap-size limit.
#pragma once

#include <zantor/types.h>

enum devmem_policy : int {
	DEVMEM_DENY = 0,
	DEVMEM_ALLOW = 1,
	DEVMEM_READ_ZERO = 2,
};
// What /dev/mem may do with a frame.
int devmem_access_policy(unsigned long pfn);
// The largest swap file in pages: the generic limit, or less on a CPU with the L1TF bug.
unsigned long swapfile_max_pages(unsigned long generic, bool l1tf_bug, unsigned int cache_bits);
// Forgets the recorded direct-mapped ranges (host tests).
void pfn_mapped_reset(void);
