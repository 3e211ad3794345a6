// Control of the kernel-mapping host stand-ins: the TLB operations the code under test asked for.
#pragma once

#include <vector>

#include <zantor/types.h>

const std::vector<u32> &shim_tlb_dropped();
unsigned int shim_tlb_range_flushes();
void shim_tlb_clear();
