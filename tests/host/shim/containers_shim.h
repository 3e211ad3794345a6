// Host stand-ins for the services the containers call: object caches over malloc with failure
// injection and per-cache live counts, and an RCU whose grace period ends only when the test
// says so (freed objects are then poisoned and kept aside, so late readers see the poison).
#pragma once

#include <stddef.h>

struct kmem_cache;

// After shim_slab_fail_after(n), n more object allocations succeed and every later one fails,
// until shim_slab_fail_after(-1) or shim_slab_reset().
void shim_slab_fail_after(long n);
// Only the nth object allocation from now (0: the next one) fails; -1 turns it off.
void shim_slab_fail_nth(long n);
// Object allocation requests so far (successful or not).
unsigned long shim_slab_calls();
// Live objects of the cache of that name (0 for an unknown name).
long shim_cache_live(const char *name);
// Failure injection off, quarantine of freed objects released, RCU queue dropped.
void shim_slab_reset();
// Called with each object just before it is freed (and poisoned); null for none.
extern void (*shim_slab_free_hook)(const char *cache_name, void *obj);
// Byte written over every freed object.
constexpr unsigned char SHIM_POISON = 0x6b;

// Callbacks queued and not yet run.
size_t shim_rcu_pending();
// Ends the current grace period: runs every callback queued before the call.
void shim_rcu_end_grace_period();
