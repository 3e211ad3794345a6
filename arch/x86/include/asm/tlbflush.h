// TLB flushing: this CPU's primitives and the kernel-range flushes that reach every online CPU
// (through the cross-CPU call service; until other CPUs run, that is this CPU alone).
#pragma once

#include <zantor/types.h>

// A range of more pages than this is flushed whole.
extern long tlb_single_page_flush_ceiling;

// Reloads CR3: drops this CPU's non-global entries.
void flush_tlb_local(void);
// Drops every entry of this CPU, global ones included (INVPCID, else a CR4.PGE toggle).
void flush_tlb_global(void);
// This CPU only, everything: the global flush with PGE, the local one without.
void __flush_tlb_all(void);
// INVLPG of one user address on this CPU.
void flush_tlb_one_user(u32 addr);
// The same for a kernel address.
void tlb_drop_kernel_page(u32 addr);
// Every online CPU drops its translations of [start, end); end 0xFFFFFFFF means everything.
void tlb_flush_kernel_range(u32 start, u32 end);
// Every online CPU flushes everything, global entries included.
void tlb_flush_everywhere(void);

constexpr u32 TLB_RANGE_WHOLE = 0xFFFFFFFF;
