// Pointer hashing: what a plain %p prints instead of a kernel address, and its start-up controls.
#pragma once

#include <zantor/compiler.h>

// When set, plain %p prints raw addresses. Fixed during start-up.
extern bool no_hash_pointers;
// %pK policy, 0 to 2; owned by the kernel log (its sysctl), read afresh on every %pK.
extern int kptr_restrict;

// The value a plain %p would print for ptr: -EBUSY until the hash key is ready.
[[nodiscard]] int pointer_hash_value(const void *ptr, unsigned long *result);
// Called once by the slab start-up with whether slab debugging is on.
void pointer_hash_mode_finalize(bool debugging_requested);
