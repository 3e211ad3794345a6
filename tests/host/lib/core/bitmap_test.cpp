// Bit searches and bitmap operations against a brute-force bit array.
#include <zantor/bitops.h>
#include <zantor/find.h>

#include "core_shim.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Bits {
	unsigned int nbits;
	std::vector<unsigned long> words;
	std::vector<bool> ref;

	Bits(unsigned int n, unsigned int seed, unsigned int density = 4) : nbits(n), words(BITS_TO_LONGS(n) + 1), ref(n)
	{
		srand(seed);
		for (auto &w : words)
			w = (unsigned long)rand() ^ ((unsigned long)rand() << 16);
		// Tail bits stay random on purpose: searches must ignore them.
		for (unsigned int i = 0; i < n; i++) {
			bool set = (unsigned)rand() % density == 0;
			ref[i] = set;
			if (set)
				words[i / 32] |= 1UL << (i % 32);
			else
				words[i / 32] &= ~(1UL << (i % 32));
		}
	}
	const unsigned long *p() const { return words.data(); }
};

unsigned long ref_next(const std::vector<bool> &r, unsigned long size, unsigned long off, bool want)
{
	for (unsigned long i = off; i < size; i++)
		if (r[i] == want)
			return i;
	return size;
}

}  // namespace

TEST(FindBit, NextFirstLastNthAgainstBruteForce)
{
	for (unsigned int size = 0; size <= 130; size++) {
		for (unsigned int seed = 1; seed <= 3; seed++) {
			Bits b(size, size * 7 + seed, seed + 1);
			ASSERT_EQ(_find_first_bit(b.p(), size), ref_next(b.ref, size, 0, true)) << size;
			ASSERT_EQ(_find_first_zero_bit(b.p(), size), ref_next(b.ref, size, 0, false)) << size;
			for (unsigned int off = 0; off <= size + 1; off++) {
				ASSERT_EQ(_find_next_bit(b.p(), size, off), ref_next(b.ref, size, off, true))
					<< size << " " << off;
				ASSERT_EQ(_find_next_zero_bit(b.p(), size, off), ref_next(b.ref, size, off, false))
					<< size << " " << off;
			}
			unsigned long last = size;
			std::vector<unsigned long> set;
			for (unsigned int i = 0; i < size; i++)
				if (b.ref[i]) {
					last = i;
					set.push_back(i);
				}
			ASSERT_EQ(_find_last_bit(b.p(), size), last) << size;
			for (unsigned int n = 0; n <= set.size() + 1; n++)
				ASSERT_EQ(__find_nth_bit(b.p(), size, n), n < set.size() ? set[n] : size) << size << " " << n;
		}
	}
}

TEST(FindBit, TwoArraySearches)
{
	for (unsigned int size = 0; size <= 130; size++) {
		Bits a(size, size + 100, 2), b(size, size + 200, 2);
		std::vector<bool> andr(size), andnot(size), orr(size);
		std::vector<unsigned long> and_set;
		for (unsigned int i = 0; i < size; i++) {
			andr[i] = a.ref[i] && b.ref[i];
			andnot[i] = a.ref[i] && !b.ref[i];
			orr[i] = a.ref[i] || b.ref[i];
			if (andr[i])
				and_set.push_back(i);
		}
		ASSERT_EQ(_find_first_and_bit(a.p(), b.p(), size), ref_next(andr, size, 0, true));
		ASSERT_EQ(_find_first_andnot_bit(a.p(), b.p(), size), ref_next(andnot, size, 0, true));
		for (unsigned int off = 0; off <= size; off++) {
			ASSERT_EQ(_find_next_and_bit(a.p(), b.p(), size, off), ref_next(andr, size, off, true));
			ASSERT_EQ(_find_next_andnot_bit(a.p(), b.p(), size, off), ref_next(andnot, size, off, true));
			ASSERT_EQ(_find_next_or_bit(a.p(), b.p(), size, off), ref_next(orr, size, off, true));
		}
		for (unsigned int n = 0; n <= and_set.size(); n++)
			ASSERT_EQ(__find_nth_and_bit(a.p(), b.p(), size, n), n < and_set.size() ? and_set[n] : size);
	}
}

TEST(FindBit, EdgeRows)
{
	unsigned long empty[3] = {};
	EXPECT_EQ(_find_next_bit(empty, 0, 0), 0u);
	EXPECT_EQ(_find_next_bit(empty, 70, 70), 70u);
	EXPECT_EQ(_find_last_bit(empty, 70), 70u);
	unsigned long one[1] = { 0x10 };
	EXPECT_EQ(find_next_bit(one, 8, 0), 4u);  // inline one-word form
	EXPECT_EQ(find_next_bit(one, 4, 0), 4u);
	EXPECT_EQ(__find_nth_bit(one, 32, 1), 32u);  // n equal to the weight
}

TEST(FindBit, Clump8AndRandom)
{
	unsigned long map[2] = { 0x00ab0000, 0x5 };
	unsigned long clump = 0;
	EXPECT_EQ(find_next_clump8(&clump, map, 64, 0), 16u);
	EXPECT_EQ(clump, 0xabu);
	EXPECT_EQ(find_next_clump8(&clump, map, 64, 24), 32u);
	EXPECT_EQ(clump, 0x5u);
	EXPECT_EQ(find_next_clump8(&clump, map, 64, 40), 64u);

	shim_seed_random(12345);
	unsigned long m[2] = { 0x80000001, 0x4 };
	int hits[3] = {};
	for (int i = 0; i < 3000; i++) {
		unsigned long bit = find_random_bit(m, 64);
		ASSERT_TRUE(bit == 0 || bit == 31 || bit == 34) << bit;
		hits[bit == 0 ? 0 : bit == 31 ? 1 : 2]++;
	}
	for (int h : hits)
		EXPECT_GT(h, 800);
	unsigned long none[2] = {};
	EXPECT_EQ(find_random_bit(none, 64), 64u);
	EXPECT_EQ(find_random_bit(m, 31), 0u);  // one bit in range
}

TEST(Hweight, Rows)
{
	EXPECT_EQ(__sw_hweight32(0), 0u);
	EXPECT_EQ(__sw_hweight32(0xffffffff), 32u);
	EXPECT_EQ(__sw_hweight32(0x80000001), 2u);
	unsigned int v = 1;
	for (int i = 0; i < 100000; i++, v = v * 2654435761u + 12345)
		ASSERT_EQ(__sw_hweight32(v), (unsigned)__builtin_popcount(v));
}
