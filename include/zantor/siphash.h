// SipHash-2-4 and HalfSipHash-1-3: keyed pseudo-random functions for hash tables and identifiers
// that outsiders must neither predict nor flood. The caller owns the key.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// 128-bit SipHash key: k0 = key[0], k1 = key[1].
struct siphash_key {
	u64 key[2];
};
static_assert(sizeof(struct siphash_key) == 16);

// 64-bit HalfSipHash key: k0 = key[0], k1 = key[1].
struct hsiphash_key {
	u32 key[2];
};
static_assert(sizeof(struct hsiphash_key) == 8);

// Inputs are read as little-endian words from any alignment.
u64 __siphash_unaligned(const void *data, size_t len, const struct siphash_key *key);

// The fixed-width forms give exactly the byte form's result on the little-endian bytes of their
// words, in order.
u64 siphash_1u64(u64 w1, const struct siphash_key *key);
u64 siphash_2u64(u64 w1, u64 w2, const struct siphash_key *key);
u64 siphash_3u64(u64 w1, u64 w2, u64 w3, const struct siphash_key *key);
u64 siphash_4u64(u64 w1, u64 w2, u64 w3, u64 w4, const struct siphash_key *key);
u64 siphash_1u32(u32 w1, const struct siphash_key *key);
u64 siphash_3u32(u32 w1, u32 w2, u32 w3, const struct siphash_key *key);

static inline u64 siphash(const void *data, size_t len, const struct siphash_key *key)
{
	return __siphash_unaligned(data, len, key);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const struct hsiphash_key *key);
u32 hsiphash_1u32(u32 w1, const struct hsiphash_key *key);
u32 hsiphash_2u32(u32 w1, u32 w2, const struct hsiphash_key *key);
u32 hsiphash_3u32(u32 w1, u32 w2, u32 w3, const struct hsiphash_key *key);
u32 hsiphash_4u32(u32 w1, u32 w2, u32 w3, u32 w4, const struct hsiphash_key *key);

static inline u32 hsiphash(const void *data, size_t len, const struct hsiphash_key *key)
{
	return __hsiphash_unaligned(data, len, key);
}
