// Host tests of SipHash-2-4 and HalfSipHash-1-3. A short reference implementation with the
// round counts as parameters is checked against the published vectors (key 00..0f or 00..07,
// message 00..n-1) that the test carries, and then stands in for the ones it does not carry.
#include <gtest/gtest.h>

#include <random>

#include <zantor/siphash.h>

namespace {

uint64_t rotl64(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
uint32_t rotl32(uint32_t x, int b) { return (x << b) | (x >> (32 - b)); }

uint64_t reference_siphash(const uint8_t *in, size_t len, const uint8_t key[16], int c, int d)
{
	uint64_t k0 = 0, k1 = 0;
	for (int i = 0; i < 8; i++) {
		k0 |= (uint64_t)key[i] << (8 * i);
		k1 |= (uint64_t)key[8 + i] << (8 * i);
	}
	uint64_t v[4] = { 0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1,
			  0x6c7967656e657261ULL ^ k0, 0x7465646279746573ULL ^ k1 };
	auto round = [&v]() {
		v[0] += v[1]; v[1] = rotl64(v[1], 13); v[1] ^= v[0]; v[0] = rotl64(v[0], 32);
		v[2] += v[3]; v[3] = rotl64(v[3], 16); v[3] ^= v[2];
		v[0] += v[3]; v[3] = rotl64(v[3], 21); v[3] ^= v[0];
		v[2] += v[1]; v[1] = rotl64(v[1], 17); v[1] ^= v[2]; v[2] = rotl64(v[2], 32);
	};
	for (size_t block = 0; block <= len / 8; block++) {
		uint64_t m = 0;
		const size_t n = block < len / 8 ? 8 : len % 8;
		for (size_t i = 0; i < n; i++)
			m |= (uint64_t)in[8 * block + i] << (8 * i);
		if (block == len / 8)
			m |= (uint64_t)(len & 0xff) << 56;
		v[3] ^= m;
		for (int i = 0; i < c; i++)
			round();
		v[0] ^= m;
	}
	v[2] ^= 0xff;
	for (int i = 0; i < d; i++)
		round();
	return v[0] ^ v[1] ^ v[2] ^ v[3];
}

uint32_t reference_halfsiphash(const uint8_t *in, size_t len, const uint8_t key[8], int c, int d)
{
	uint32_t k0 = 0, k1 = 0;
	for (int i = 0; i < 4; i++) {
		k0 |= (uint32_t)key[i] << (8 * i);
		k1 |= (uint32_t)key[4 + i] << (8 * i);
	}
	uint32_t v[4] = { k0, k1, 0x6c796765u ^ k0, 0x74656462u ^ k1 };
	auto round = [&v]() {
		v[0] += v[1]; v[1] = rotl32(v[1], 5); v[1] ^= v[0]; v[0] = rotl32(v[0], 16);
		v[2] += v[3]; v[3] = rotl32(v[3], 8); v[3] ^= v[2];
		v[0] += v[3]; v[3] = rotl32(v[3], 7); v[3] ^= v[0];
		v[2] += v[1]; v[1] = rotl32(v[1], 13); v[1] ^= v[2]; v[2] = rotl32(v[2], 16);
	};
	for (size_t block = 0; block <= len / 4; block++) {
		uint32_t m = 0;
		const size_t n = block < len / 4 ? 4 : len % 4;
		for (size_t i = 0; i < n; i++)
			m |= (uint32_t)in[4 * block + i] << (8 * i);
		if (block == len / 4)
			m |= (uint32_t)(len & 0xff) << 24;
		v[3] ^= m;
		for (int i = 0; i < c; i++)
			round();
		v[0] ^= m;
	}
	v[2] ^= 0xff;
	for (int i = 0; i < d; i++)
		round();
	return v[1] ^ v[3];
}

struct fixture {
	uint8_t key[16];
	uint8_t msg[64];
	fixture()
	{
		for (int i = 0; i < 16; i++)
			key[i] = static_cast<uint8_t>(i);
		for (int i = 0; i < 64; i++)
			msg[i] = static_cast<uint8_t>(i);
	}
};

TEST(SipHash, ReferenceReproducesPublishedVectors)
{
	const fixture f;
	// SipHash-2-4, key 00..0f: messages of length 0, 1 and 15 (the paper's worked example).
	EXPECT_EQ(reference_siphash(f.msg, 0, f.key, 2, 4), 0x726fdb47dd0e0e31ULL);
	EXPECT_EQ(reference_siphash(f.msg, 1, f.key, 2, 4), 0x74f839c593dc67fdULL);
	EXPECT_EQ(reference_siphash(f.msg, 15, f.key, 2, 4), 0xa129ca6149be45e5ULL);
	// HalfSipHash-2-4 with a 32-bit result, key 00..07: messages of length 0, 1 and 2.
	EXPECT_EQ(reference_halfsiphash(f.msg, 0, f.key, 2, 4), 0x5b9f35a9u);
	EXPECT_EQ(reference_halfsiphash(f.msg, 1, f.key, 2, 4), 0xb85a4727u);
	EXPECT_EQ(reference_halfsiphash(f.msg, 2, f.key, 2, 4), 0x03a662fau);
}

TEST(SipHash, ByteFormsMatchTheReferenceForEveryLength)
{
	const fixture f;
	struct siphash_key key;
	struct hsiphash_key hkey;
	__builtin_memcpy(&key, f.key, sizeof(key));
	__builtin_memcpy(&hkey, f.key, sizeof(hkey));

	for (size_t len = 0; len < 64; len++) {
		EXPECT_EQ(__siphash_unaligned(f.msg, len, &key), reference_siphash(f.msg, len, f.key, 2, 4)) << len;
		EXPECT_EQ(__hsiphash_unaligned(f.msg, len, &hkey), reference_halfsiphash(f.msg, len, f.key, 1, 3)) << len;
	}
	// Any alignment of the input.
	uint8_t shifted[72];
	for (size_t off = 1; off < 8; off++) {
		__builtin_memcpy(shifted + off, f.msg, 64);
		EXPECT_EQ(siphash(shifted + off, 63, &key), reference_siphash(f.msg, 63, f.key, 2, 4));
		EXPECT_EQ(hsiphash(shifted + off, 63, &hkey), reference_halfsiphash(f.msg, 63, f.key, 1, 3));
	}
}

TEST(SipHash, FixedWidthFormsEqualTheByteForm)
{
	std::mt19937_64 rng(7);
	for (int round = 0; round < 1000; round++) {
		struct siphash_key key = { { rng(), rng() } };
		struct hsiphash_key hkey = { { static_cast<u32>(rng()), static_cast<u32>(rng()) } };
		u64 w[4] = { rng(), rng(), rng(), rng() };
		u32 h[4] = { static_cast<u32>(rng()), static_cast<u32>(rng()), static_cast<u32>(rng()), static_cast<u32>(rng()) };

		EXPECT_EQ(siphash_1u64(w[0], &key), siphash(w, 8, &key));
		EXPECT_EQ(siphash_2u64(w[0], w[1], &key), siphash(w, 16, &key));
		EXPECT_EQ(siphash_3u64(w[0], w[1], w[2], &key), siphash(w, 24, &key));
		EXPECT_EQ(siphash_4u64(w[0], w[1], w[2], w[3], &key), siphash(w, 32, &key));
		EXPECT_EQ(siphash_1u32(h[0], &key), siphash(h, 4, &key));
		EXPECT_EQ(siphash_3u32(h[0], h[1], h[2], &key), siphash(h, 12, &key));
		EXPECT_EQ(hsiphash_1u32(h[0], &hkey), hsiphash(h, 4, &hkey));
		EXPECT_EQ(hsiphash_2u32(h[0], h[1], &hkey), hsiphash(h, 8, &hkey));
		EXPECT_EQ(hsiphash_3u32(h[0], h[1], h[2], &hkey), hsiphash(h, 12, &hkey));
		EXPECT_EQ(hsiphash_4u32(h[0], h[1], h[2], h[3], &hkey), hsiphash(h, 16, &hkey));
	}
}

} // namespace
