// The address-space record. Only what the kernel's own space needs exists so far: its page
// directory with the lock of its page tables, the image bounds start-up stores, the context
// identifier the TLB code tags it with, its flush generation and the mmap layout.
#pragma once

#include <asm/atomic64.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

struct mm_struct {
	u32 *pgd;
	// Guards the page tables below pgd; taken after the page-directory list lock.
	spinlock_t page_table_lock;
	unsigned long start_code, end_code, end_data, brk;
	unsigned long mmap_base, mmap_legacy_base;
	bool mmap_top_down;
	u64 context_id;
	// Raised on every change that other CPUs must flush for.
	atomic64_t tlb_gen;
};

// The kernel's own address space: its directory is the master page directory.
extern struct mm_struct init_mm;

// Stores the kernel image's text start, text end, data end and the end of the break area.
void initial_mm_bounds_set(unsigned long start_code, unsigned long end_code, unsigned long end_data,
			   unsigned long brk);
