// Bit searches over word arrays: first, next, last, n-th, clump and random searches.
#include <zantor/find.h>
#include <zantor/random.h>

static inline unsigned long clamp_size(unsigned long bit, unsigned long size)
{
	return bit < size ? bit : size;
}

// Each search is written once over "word idx", a lambda that reads one word of a plain
// array or combines several arrays.
template <typename Word>
static inline unsigned long find_first(Word word, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = word(idx);
		if (val)
			return clamp_size(idx * BITS_PER_LONG + __ffs(val), size);
	}
	return size;
}

template <typename Word>
static inline unsigned long find_next(Word word, unsigned long size, unsigned long start)
{
	if (unlikely(start >= size))
		return size;
	unsigned long idx = start / BITS_PER_LONG;
	unsigned long val = word(idx) & BITMAP_FIRST_WORD_MASK(start);
	while (!val) {
		idx++;
		if (idx * BITS_PER_LONG >= size)
			return size;
		val = word(idx);
	}
	return clamp_size(idx * BITS_PER_LONG + __ffs(val), size);
}

// Skips whole words by their weight; stops early once the bits left cannot hold n more.
template <typename Word>
static inline unsigned long find_nth(Word word, unsigned long size, unsigned long n)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		if (idx * BITS_PER_LONG + n >= size)
			return size;
		unsigned long val = word(idx);
		if ((idx + 1) * BITS_PER_LONG > size)
			val &= BITMAP_LAST_WORD_MASK(size);
		unsigned long w = hweight_long(val);
		if (w > n) {
			while (n--)
				val &= val - 1;
			return idx * BITS_PER_LONG + __ffs(val);
		}
		n -= w;
	}
	return size;
}

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

unsigned long _find_first_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size)
{
	return find_first([=](unsigned long i) { return a[i] & b[i]; }, size);
}

unsigned long _find_first_andnot_bit(const unsigned long *a, const unsigned long *b, unsigned long size)
{
	return find_first([=](unsigned long i) { return a[i] & ~b[i]; }, size);
}

unsigned long _find_first_and_and_bit(const unsigned long *a, const unsigned long *b,
				      const unsigned long *c, unsigned long size)
{
	return find_first([=](unsigned long i) { return a[i] & b[i] & c[i]; }, size);
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next([=](unsigned long i) { return addr[i]; }, size, offset);
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, size, offset);
}

unsigned long _find_next_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long offset)
{
	return find_next([=](unsigned long i) { return a[i] & b[i]; }, size, offset);
}

unsigned long _find_next_andnot_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				    unsigned long offset)
{
	return find_next([=](unsigned long i) { return a[i] & ~b[i]; }, size, offset);
}

unsigned long _find_next_or_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				unsigned long offset)
{
	return find_next([=](unsigned long i) { return a[i] | b[i]; }, size, offset);
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;
		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

unsigned long __find_nth_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long n)
{
	return find_nth([=](unsigned long i) { return a[i] & b[i]; }, size, n);
}

unsigned long __find_nth_andnot_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				    unsigned long n)
{
	return find_nth([=](unsigned long i) { return a[i] & ~b[i]; }, size, n);
}

unsigned long __find_nth_and_andnot_bit(const unsigned long *a, const unsigned long *b,
					const unsigned long *c, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return a[i] & b[i] & ~c[i]; }, size, n);
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	offset = find_next_bit(addr, size, offset);
	if (offset == size)
		return size;
	offset &= ~7UL;
	// A clump never straddles a word: 8 divides 32.
	*clump = (addr[BIT_WORD(offset)] >> (offset % BITS_PER_LONG)) & 0xff;
	return offset;
}

unsigned long find_random_bit(const unsigned long *addr, unsigned long size)
{
	unsigned long w = 0;
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = addr[idx];
		if ((idx + 1) * BITS_PER_LONG > size)
			val &= BITMAP_LAST_WORD_MASK(size);
		w += hweight_long(val);
	}
	if (w == 0)
		return size;
	if (w == 1)
		return find_first_bit(addr, size);
	return find_nth_bit(addr, size, get_random_u32_below(w));
}
