// SipHash-2-4 (64-bit words, 128-bit key) and HalfSipHash-1-3 (32-bit words, 64-bit key).
// The fixed-width forms are unrolled: they build no buffer and run no length loop.
#include <zantor/siphash.h>

namespace {

struct sip_state {
	u64 v0, v1, v2, v3;
};

constexpr u64 rol64(u64 w, unsigned int s)
{
	return (w << s) | (w >> (64 - s));
}

inline void sip_round(sip_state &s)
{
	s.v0 += s.v1; s.v1 = rol64(s.v1, 13); s.v1 ^= s.v0; s.v0 = rol64(s.v0, 32);
	s.v2 += s.v3; s.v3 = rol64(s.v3, 16); s.v3 ^= s.v2;
	s.v0 += s.v3; s.v3 = rol64(s.v3, 21); s.v3 ^= s.v0;
	s.v2 += s.v1; s.v1 = rol64(s.v1, 17); s.v1 ^= s.v2; s.v2 = rol64(s.v2, 32);
}

inline sip_state sip_init(const struct siphash_key *key)
{
	return { 0x736f6d6570736575ULL ^ key->key[0], 0x646f72616e646f6dULL ^ key->key[1],
		 0x6c7967656e657261ULL ^ key->key[0], 0x7465646279746573ULL ^ key->key[1] };
}

inline void sip_block(sip_state &s, u64 m)
{
	s.v3 ^= m;
	sip_round(s);
	sip_round(s);
	s.v0 ^= m;
}

inline u64 sip_final(sip_state &s, u64 last)
{
	sip_block(s, last);
	s.v2 ^= 0xff;
	sip_round(s);
	sip_round(s);
	sip_round(s);
	sip_round(s);
	return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// x86 is little-endian and allows unaligned loads; memcpy of a constant size becomes one load.
inline u64 load_le64(const u8 *p)
{
	u64 w;
	__builtin_memcpy(&w, p, sizeof(w));
	return w;
}

inline u32 load_le32(const u8 *p)
{
	u32 w;
	__builtin_memcpy(&w, p, sizeof(w));
	return w;
}

struct hsip_state {
	u32 v0, v1, v2, v3;
};

constexpr u32 rol32(u32 w, unsigned int s)
{
	return (w << s) | (w >> (32 - s));
}

inline void hsip_round(hsip_state &s)
{
	s.v0 += s.v1; s.v1 = rol32(s.v1, 5); s.v1 ^= s.v0; s.v0 = rol32(s.v0, 16);
	s.v2 += s.v3; s.v3 = rol32(s.v3, 8); s.v3 ^= s.v2;
	s.v0 += s.v3; s.v3 = rol32(s.v3, 7); s.v3 ^= s.v0;
	s.v2 += s.v1; s.v1 = rol32(s.v1, 13); s.v1 ^= s.v2; s.v2 = rol32(s.v2, 16);
}

inline hsip_state hsip_init(const struct hsiphash_key *key)
{
	return { key->key[0], key->key[1], 0x6c796765U ^ key->key[0], 0x74656462U ^ key->key[1] };
}

inline void hsip_block(hsip_state &s, u32 m)
{
	s.v3 ^= m;
	hsip_round(s);
	s.v0 ^= m;
}

inline u32 hsip_final(hsip_state &s, u32 last)
{
	hsip_block(s, last);
	s.v2 ^= 0xff;
	hsip_round(s);
	hsip_round(s);
	hsip_round(s);
	return s.v1 ^ s.v3;
}

} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const struct siphash_key *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *blocks_end = p + (len & ~static_cast<size_t>(7));
	sip_state s = sip_init(key);

	for (; p != blocks_end; p += 8)
		sip_block(s, load_le64(p));

	// The last block: the 0 to 7 remaining bytes low, the length modulo 256 on top.
	u64 last = static_cast<u64>(len) << 56;
	for (unsigned int i = 0; i < (len & 7); i++)
		last |= static_cast<u64>(p[i]) << (8 * i);
	return sip_final(s, last);
}

u64 siphash_1u64(u64 w1, const struct siphash_key *key)
{
	sip_state s = sip_init(key);
	sip_block(s, w1);
	return sip_final(s, 8ULL << 56);
}

u64 siphash_2u64(u64 w1, u64 w2, const struct siphash_key *key)
{
	sip_state s = sip_init(key);
	sip_block(s, w1);
	sip_block(s, w2);
	return sip_final(s, 16ULL << 56);
}

u64 siphash_3u64(u64 w1, u64 w2, u64 w3, const struct siphash_key *key)
{
	sip_state s = sip_init(key);
	sip_block(s, w1);
	sip_block(s, w2);
	sip_block(s, w3);
	return sip_final(s, 24ULL << 56);
}

u64 siphash_4u64(u64 w1, u64 w2, u64 w3, u64 w4, const struct siphash_key *key)
{
	sip_state s = sip_init(key);
	sip_block(s, w1);
	sip_block(s, w2);
	sip_block(s, w3);
	sip_block(s, w4);
	return sip_final(s, 32ULL << 56);
}

u64 siphash_1u32(u32 w1, const struct siphash_key *key)
{
	sip_state s = sip_init(key);
	return sip_final(s, (4ULL << 56) | w1);
}

u64 siphash_3u32(u32 w1, u32 w2, u32 w3, const struct siphash_key *key)
{
	sip_state s = sip_init(key);
	sip_block(s, (static_cast<u64>(w2) << 32) | w1);
	return sip_final(s, (12ULL << 56) | w3);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const struct hsiphash_key *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *blocks_end = p + (len & ~static_cast<size_t>(3));
	hsip_state s = hsip_init(key);

	for (; p != blocks_end; p += 4)
		hsip_block(s, load_le32(p));

	u32 last = static_cast<u32>(len) << 24;
	for (unsigned int i = 0; i < (len & 3); i++)
		last |= static_cast<u32>(p[i]) << (8 * i);
	return hsip_final(s, last);
}

u32 hsiphash_1u32(u32 w1, const struct hsiphash_key *key)
{
	hsip_state s = hsip_init(key);
	hsip_block(s, w1);
	return hsip_final(s, 4U << 24);
}

u32 hsiphash_2u32(u32 w1, u32 w2, const struct hsiphash_key *key)
{
	hsip_state s = hsip_init(key);
	hsip_block(s, w1);
	hsip_block(s, w2);
	return hsip_final(s, 8U << 24);
}

u32 hsiphash_3u32(u32 w1, u32 w2, u32 w3, const struct hsiphash_key *key)
{
	hsip_state s = hsip_init(key);
	hsip_block(s, w1);
	hsip_block(s, w2);
	hsip_block(s, w3);
	return hsip_final(s, 12U << 24);
}

u32 hsiphash_4u32(u32 w1, u32 w2, u32 w3, u32 w4, const struct hsiphash_key *key)
{
	hsip_state s = hsip_init(key);
	hsip_block(s, w1);
	hsip_block(s, w2);
	hsip_block(s, w3);
	hsip_block(s, w4);
	return hsip_final(s, 16U << 24);
}
