// Layouts of the busy-waiting locks: the queued spin lock word and the queued reader-writer
// lock. Only the lock code in kernel/locking/ reads or writes their parts.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// One 32-bit word, 0 when free: locked byte (0-7), pending byte (8-15, only bit 8 used), tail
// (16-31: nesting index in bits 16-17, CPU + 1 in bits 18-31). The byte and half-word views let
// the owner release with a byte store, the pending contender take the lock and clear pending in
// one half-word store, and a queuer swap the tail as one half-word.
struct queued_spin_lock {
	union {
		u32 val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
};
static_assert(sizeof(queued_spin_lock) == 4);
static_assert(__builtin_offsetof(queued_spin_lock, locked) == 0);
static_assert(__builtin_offsetof(queued_spin_lock, pending) == 1);
static_assert(__builtin_offsetof(queued_spin_lock, locked_pending) == 0);
static_assert(__builtin_offsetof(queued_spin_lock, tail) == 2);

// Many readers or one writer. cnts: writer byte (0-7, 0xff while a writer holds the lock),
// writer-waiting flag (bit 8), readers in units of 0x200 (bits 9-31). wait_lock is held by
// whoever is in a slow path, which keeps writers in order.
struct queued_rw_lock {
	union {
		u32 cnts;
		struct {
			u8 wlocked;
			u8 lstate[3];
		};
	};
	queued_spin_lock wait_lock;
};
static_assert(sizeof(queued_rw_lock) == 8);
static_assert(__builtin_offsetof(queued_rw_lock, wlocked) == 0);
static_assert(__builtin_offsetof(queued_rw_lock, wait_lock) == 4);

#define QUEUED_SPIN_LOCK_UNLOCKED { { 0 } }
#define QUEUED_RW_LOCK_UNLOCKED   { { 0 }, QUEUED_SPIN_LOCK_UNLOCKED }
