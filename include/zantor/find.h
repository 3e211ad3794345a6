// Bit searches over word arrays. Every search returns size when no bit qualifies and never
// a value above size. One-word searches of a constant size are done inline.
#pragma once

#include <zantor/bitops.h>

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size);
unsigned long _find_first_andnot_bit(const unsigned long *a, const unsigned long *b, unsigned long size);
unsigned long _find_first_and_and_bit(const unsigned long *a, const unsigned long *b,
				      const unsigned long *c, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long _find_next_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long offset);
unsigned long _find_next_andnot_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				    unsigned long offset);
unsigned long _find_next_or_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				unsigned long offset);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
unsigned long __find_nth_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long n);
unsigned long __find_nth_andnot_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				    unsigned long n);
unsigned long __find_nth_and_andnot_bit(const unsigned long *a, const unsigned long *b,
					const unsigned long *c, unsigned long size, unsigned long n);
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);
unsigned long find_random_bit(const unsigned long *addr, unsigned long size);

// Bits [0, nbits) of a word; all ones for nbits of 0 mod 32 (a 32-bit shift by 32 is a shift by 0).
#define BITMAP_LAST_WORD_MASK(nbits)  (~0UL >> (-(nbits) & (BITS_PER_LONG - 1)))
#define BITMAP_FIRST_WORD_MASK(start) (~0UL << ((start) & (BITS_PER_LONG - 1)))
#define small_const_nbits(nbits)      (__builtin_constant_p(nbits) && (nbits) <= BITS_PER_LONG && (nbits) > 0)

static __always_inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size,
						   unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *addr & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_bit(addr, size, offset);
}
static __always_inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
							unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = ~*addr & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_zero_bit(addr, size, offset);
}
static __always_inline unsigned long find_next_and_bit(const unsigned long *a, const unsigned long *b,
						       unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *a & *b & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_and_bit(a, b, size, offset);
}
static __always_inline unsigned long find_next_andnot_bit(const unsigned long *a, const unsigned long *b,
							  unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = *a & ~*b & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_andnot_bit(a, b, size, offset);
}
static __always_inline unsigned long find_next_or_bit(const unsigned long *a, const unsigned long *b,
						      unsigned long size, unsigned long offset)
{
	if (small_const_nbits(size)) {
		if (unlikely(offset >= size))
			return size;
		unsigned long val = (*a | *b) & GENMASK(size - 1, offset);
		return val ? __ffs(val) : size;
	}
	return _find_next_or_bit(a, b, size, offset);
}
static __always_inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_bit(addr, size);
}
static __always_inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = ~*addr & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_zero_bit(addr, size);
}
static __always_inline unsigned long find_first_and_bit(const unsigned long *a, const unsigned long *b,
							unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *a & *b & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_bit(a, b, size);
}
static __always_inline unsigned long find_first_andnot_bit(const unsigned long *a, const unsigned long *b,
							   unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *a & ~*b & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_andnot_bit(a, b, size);
}
static __always_inline unsigned long find_first_and_and_bit(const unsigned long *a, const unsigned long *b,
							    const unsigned long *c, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *a & *b & *c & GENMASK(size - 1, 0);
		return val ? __ffs(val) : size;
	}
	return _find_first_and_and_bit(a, b, c, size);
}
static __always_inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (small_const_nbits(size)) {
		unsigned long val = *addr & GENMASK(size - 1, 0);
		return val ? __fls(val) : size;
	}
	return _find_last_bit(addr, size);
}
static __always_inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return __find_nth_bit(addr, size, n);
}
static __always_inline unsigned long find_nth_and_bit(const unsigned long *a, const unsigned long *b,
						      unsigned long size, unsigned long n)
{
	return __find_nth_and_bit(a, b, size, n);
}
static __always_inline unsigned long find_nth_andnot_bit(const unsigned long *a, const unsigned long *b,
							 unsigned long size, unsigned long n)
{
	return __find_nth_andnot_bit(a, b, size, n);
}

#define for_each_set_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_set_bit_from(bit, addr, size) \
	for (; (bit) = find_next_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_clear_bit(bit, addr, size) \
	for ((bit) = 0; (bit) = find_next_zero_bit((addr), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_and_bit(bit, a, b, size) \
	for ((bit) = 0; (bit) = find_next_and_bit((a), (b), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_andnot_bit(bit, a, b, size) \
	for ((bit) = 0; (bit) = find_next_andnot_bit((a), (b), (size), (bit)), (bit) < (size); (bit)++)
#define for_each_set_clump8(start, clump, bits, size) \
	for ((start) = find_next_clump8(&(clump), (bits), (size), 0); (start) < (size); \
	     (start) = find_next_clump8(&(clump), (bits), (size), (start) + 8))
