// Bit searches and bitmap operations against a brute-force bit array.
#include <zantor/bitmap.h>
#include <zantor/bitops.h>
#include <zantor/find.h>

#include "core_shim.h"
#include "shim/shim.h"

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

bool has_tail(unsigned int n) { return n % 32 != 0; }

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

		Bits c(size, size + 300, 2);
		std::vector<bool> and3(size);
		std::vector<unsigned long> andnot_set, and_andnot_set;
		for (unsigned int i = 0; i < size; i++) {
			and3[i] = a.ref[i] && b.ref[i] && c.ref[i];
			if (a.ref[i] && !b.ref[i])
				andnot_set.push_back(i);
			if (a.ref[i] && b.ref[i] && !c.ref[i])
				and_andnot_set.push_back(i);
		}
		ASSERT_EQ(_find_first_and_and_bit(a.p(), b.p(), c.p(), size), ref_next(and3, size, 0, true));
		for (unsigned int n = 0; n <= andnot_set.size(); n++)
			ASSERT_EQ(__find_nth_andnot_bit(a.p(), b.p(), size, n), n < andnot_set.size() ? andnot_set[n] : size);
		for (unsigned int n = 0; n <= and_andnot_set.size(); n++)
			ASSERT_EQ(__find_nth_and_andnot_bit(a.p(), b.p(), c.p(), size, n),
				  n < and_andnot_set.size() ? and_andnot_set[n] : size);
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

namespace {

bool bit(const std::vector<unsigned long> &w, unsigned int i)
{
	return (w[i / 32] >> (i % 32)) & 1;
}

// The bits below n of w as a vector<bool>.
std::vector<bool> bits_of(const std::vector<unsigned long> &w, unsigned int n)
{
	std::vector<bool> r(n);
	for (unsigned int i = 0; i < n; i++)
		r[i] = bit(w, i);
	return r;
}

}  // namespace

TEST(Bitmap, LogicAgainstBruteForce)
{
	for (unsigned int n = 0; n <= 130; n++) {
		Bits a(n, n + 1, 2), b(n, n + 500, 2), c(n, n + 900, 2);
		unsigned int words = BITS_TO_LONGS(n);
		std::vector<unsigned long> dst(words + 1, 0xdeadbeef);
		unsigned long guard = dst[words];
		unsigned long tail = has_tail(n) ? ~BITMAP_LAST_WORD_MASK(n) : 0;

		bool any = __bitmap_and(dst.data(), a.p(), b.p(), n);
		bool want_any = false;
		for (unsigned int i = 0; i < n; i++) {
			ASSERT_EQ(bit(dst, i), a.ref[i] && b.ref[i]);
			want_any |= a.ref[i] && b.ref[i];
		}
		ASSERT_EQ(any, want_any) << n;
		if (words) {
			ASSERT_EQ(dst[words - 1] & tail, 0u) << "and leaves the tail clear";
		}

		any = __bitmap_andnot(dst.data(), a.p(), b.p(), n);
		want_any = false;
		for (unsigned int i = 0; i < n; i++)
			want_any |= a.ref[i] && !b.ref[i];
		ASSERT_EQ(any, want_any);
		ASSERT_EQ(bits_of(dst, n), [&] { std::vector<bool> r(n); for (unsigned i = 0; i < n; i++) r[i] = a.ref[i] && !b.ref[i]; return r; }());

		__bitmap_or(dst.data(), a.p(), b.p(), n);
		for (unsigned int k = 0; k < words; k++)
			ASSERT_EQ(dst[k], a.words[k] | b.words[k]) << "or is whole words";
		__bitmap_xor(dst.data(), a.p(), b.p(), n);
		for (unsigned int k = 0; k < words; k++)
			ASSERT_EQ(dst[k], a.words[k] ^ b.words[k]);
		__bitmap_complement(dst.data(), a.p(), n);
		for (unsigned int k = 0; k < words; k++)
			ASSERT_EQ(dst[k], ~a.words[k]);
		__bitmap_replace(dst.data(), a.p(), b.p(), c.p(), n);
		for (unsigned int k = 0; k < words; k++)
			ASSERT_EQ(dst[k], (a.words[k] & ~c.words[k]) | (b.words[k] & c.words[k]));
		ASSERT_EQ(dst[words], guard) << "no write past the last word";

		unsigned int wa = 0, wab = 0, wanb = 0;
		bool inter = false, subset = true, ormatch = true;
		for (unsigned int i = 0; i < n; i++) {
			wa += a.ref[i];
			wab += a.ref[i] && b.ref[i];
			wanb += a.ref[i] && !b.ref[i];
			inter |= a.ref[i] && b.ref[i];
			subset &= !a.ref[i] || b.ref[i];
			ormatch &= (a.ref[i] || b.ref[i]) == c.ref[i];
		}
		ASSERT_EQ(__bitmap_weight(a.p(), n), wa);
		ASSERT_EQ(__bitmap_weight_and(a.p(), b.p(), n), wab);
		ASSERT_EQ(__bitmap_weight_andnot(a.p(), b.p(), n), wanb);
		ASSERT_EQ(__bitmap_intersects(a.p(), b.p(), n), inter);
		ASSERT_EQ(__bitmap_subset(a.p(), b.p(), n), subset);
		ASSERT_EQ(__bitmap_or_matches(a.p(), b.p(), c.p(), n), ormatch);
		std::vector<unsigned long> orw(words + 1);
		for (unsigned int k = 0; k < words; k++)
			orw[k] = (a.words[k] | b.words[k]) ^ (k == words - 1 ? tail : 0);  // differs only in tail bits
		ASSERT_TRUE(__bitmap_or_matches(a.p(), b.p(), orw.data(), n));
		std::vector<unsigned long> acopy = a.words;
		for (unsigned int k = 0; k < words; k++)
			acopy[k] ^= (k == words - 1) ? tail : 0;
		ASSERT_TRUE(__bitmap_equal(a.p(), acopy.data(), n));
		if (n) {
			acopy[(n - 1) / 32] ^= 1UL << ((n - 1) % 32);
			ASSERT_FALSE(__bitmap_equal(a.p(), acopy.data(), n));
		}
	}
}

TEST(Bitmap, ShiftSetClearCutAgainstBruteForce)
{
	for (unsigned int n = 1; n <= 130; n += (n < 70 ? 1 : 7)) {
		Bits a(n, n * 3, 2);
		unsigned int words = BITS_TO_LONGS(n);
		for (unsigned int sh = 0; sh <= n + 33; sh += (sh < 40 ? 1 : 13)) {
			std::vector<unsigned long> dst(words + 1, 0x5a5a5a5a);
			__bitmap_shift_right(dst.data(), a.p(), sh, n);
			for (unsigned int i = 0; i < n; i++)
				ASSERT_EQ(bit(dst, i), i + sh < n && a.ref[i + sh]) << n << " >> " << sh << " @" << i;
			ASSERT_EQ(dst[words], 0x5a5a5a5au);
			__bitmap_shift_left(dst.data(), a.p(), sh, n);
			for (unsigned int i = 0; i < n; i++)
				ASSERT_EQ(bit(dst, i), i >= sh && a.ref[i - sh]) << n << " << " << sh << " @" << i;
			ASSERT_EQ(dst[words], 0x5a5a5a5au);
		}
		for (unsigned int start = 0; start < n; start += 5) {
			for (unsigned int len = 0; start + len <= n; len += 3) {
				std::vector<unsigned long> s = a.words, c = a.words;
				__bitmap_set(s.data(), start, len);
				__bitmap_clear(c.data(), start, len);
				for (unsigned int i = 0; i < n; i++) {
					bool in = i >= start && i < start + len;
					ASSERT_EQ(bit(s, i), in || a.ref[i]);
					ASSERT_EQ(bit(c, i), !in && a.ref[i]);
				}
				ASSERT_EQ(s[words], a.words[words]);
			}
		}
		for (unsigned int first = 0; first < n; first += 9) {
			for (unsigned int cut = 0; first + cut <= n; cut += 11) {
				std::vector<unsigned long> dst(words + 1);
				bitmap_cut(dst.data(), a.p(), first, cut, n);
				for (unsigned int i = 0; i + cut < n; i++)
					ASSERT_EQ(bit(dst, i), i < first ? a.ref[i] : a.ref[i + cut]) << n << " " << first << " " << cut;
			}
		}
		std::vector<u64> arr((n + 63) / 64 + 1, 0x1111);
		bitmap_to_arr64(arr.data(), a.p(), n);
		for (unsigned int i = 0; i < (unsigned)arr.size() * 64 - 64; i++)
			ASSERT_EQ((arr[i / 64] >> (i % 64)) & 1, i < n && a.ref[i]);
		ASSERT_EQ(arr.back(), 0x1111u);
		std::vector<unsigned long> back(words + 1, ~0UL);
		bitmap_from_arr64(back.data(), arr.data(), n);
		ASSERT_EQ(bits_of(back, n), a.ref);
		ASSERT_EQ(back[words - 1] & (has_tail(n) ? ~BITMAP_LAST_WORD_MASK(n) : 0), 0u);
	}
}

TEST(Bitmap, RowsAreaRemapCut)
{
	unsigned long map[2] = {};
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 64, 0, 4, 7, 0), 0u);
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 64, 1, 4, 7, 0), 8u);
	map[0] = 0x00000f10;
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 64, 0, 4, 0, 0), 0u);
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 64, 0, 5, 0, 0), 12u);
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 64, 0, 4, 3, 1), 15u);  // (15 + 1) % 4 == 0
	EXPECT_GT(bitmap_find_next_zero_area_off(map, 64, 60, 8, 0, 0), 64u - 8);

	unsigned long oldm[1] = { (1UL << 1) | (1UL << 5) }, newm[1] = { 1UL << 10 };
	EXPECT_EQ(bitmap_bitremap(5, oldm, newm, 32), 10);
	EXPECT_EQ(bitmap_bitremap(1, oldm, newm, 32), 10);
	EXPECT_EQ(bitmap_bitremap(3, oldm, newm, 32), 3);
	EXPECT_EQ(bitmap_bit_ordinal(oldm, 5, 32), 1);
	EXPECT_EQ(bitmap_bit_ordinal(oldm, 5, 5), -1);
	unsigned long src[1] = { (1UL << 5) | (1UL << 3) }, dst[1] = { ~0UL };
	bitmap_remap(dst, src, oldm, newm, 32);
	EXPECT_EQ(dst[0], (1UL << 10) | (1UL << 3));
	bitmap_remap(src, src, oldm, newm, 32);  // in place: unsupported, nothing changes
	EXPECT_EQ(src[0], (1UL << 5) | (1UL << 3));

	unsigned long in[1] = { 0b1010 }, out[1];
	bitmap_cut(out, in, 0, 1, 32);
	EXPECT_EQ(out[0], 0b101u);

	unsigned long shared[1] = { 0xf0000000 }, other[1] = { 0xf0000000 }, res[1] = { ~0UL };
	EXPECT_FALSE(__bitmap_and(res, shared, other, 20));
	EXPECT_EQ(res[0], 0u);
	__bitmap_or(res, shared, other, 20);
	EXPECT_EQ(res[0], 0xf0000000u);
	EXPECT_EQ(__bitmap_weight(shared, 20), 0u);
}

TEST(Bitmap, Allocation)
{
	shim_reset();
	unsigned long *m = bitmap_zalloc(100, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(bitmap_empty(m, 100));
	bitmap_fill(m, 100);
	EXPECT_TRUE(bitmap_full(m, 100));
	EXPECT_EQ(m[3], 0xfu);
	bitmap_free(m);
	bitmap_free(nullptr);
	shim_fail_alloc_after(0);
	EXPECT_EQ(bitmap_alloc(10, GFP_KERNEL), nullptr);
	shim_fail_alloc_after(-1);
	EXPECT_EQ(devm_bitmap_zalloc(nullptr, 10, GFP_KERNEL), nullptr);  // no device model yet
	EXPECT_EQ(shim_alloc_live(), 0);
}
