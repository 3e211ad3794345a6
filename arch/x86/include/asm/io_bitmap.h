// A task's I/O permission bitmap: shared copy-on-write between parent and children, copied into
// the CPU's TSS on the way to user mode when its sequence number differs from the one there.
#pragma once

#include <asm/desc.h>
#include <zantor/refcount.h>
#include <zantor/types.h>

struct io_bitmap_record {
	u64 seq_number;            // new for every change
	refcount_t refs;
	unsigned int bytes_used;   // highest byte that is not all ones, plus one
	unsigned long port_bits[IO_BITMAP_BYTES / sizeof(unsigned long)];  // a 1 bit denies the port
};

// The I/O-map base that selects the all-ports-allowed bitmap behind the copied one.
constexpr u16 IO_BITMAP_OFFSET_VALID_ALL = 0x2078;
static_assert(__builtin_offsetof(struct tss_struct, io_bitmap.mapall) == IO_BITMAP_OFFSET_VALID_ALL);

// Set by a module that needs the task register reloaded before the bitmap can be relied on.
DECLARE_PER_CPU(bool, __tss_limit_invalid);

// With preemption off, on the way to user mode of a task with THREAD_IO_BITMAP, and by the
// I/O-port calls: installs the current task's bitmap (or none) in this CPU's TSS.
void tss_io_bitmap_refresh(void);
