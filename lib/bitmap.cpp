// Whole-bitmap logic, counting, shifting, cutting, remapping, region search and allocation.
#include <zantor/bitmap.h>
#include <zantor/errno.h>
#include <zantor/string.h>

// Words that hold only bits below nbits, and the mask of the partial last word.
static inline unsigned int full_words(unsigned int nbits) { return nbits / BITS_PER_LONG; }
static inline bool has_tail(unsigned int nbits) { return nbits % BITS_PER_LONG != 0; }

bool __bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] != b[k])
			return false;
	if (has_tail(nbits) && ((a[k] ^ b[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return false;
	return true;
}

bool __bitmap_or_matches(const unsigned long *a, const unsigned long *b, const unsigned long *c,
			 unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if ((a[k] | b[k]) != c[k])
			return false;
	if (!has_tail(nbits))
		return true;
	return (((a[k] | b[k]) ^ c[k]) & BITMAP_LAST_WORD_MASK(nbits)) == 0;
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = ~src[k];
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	if (off > lim)
		off = lim;  // everything shifted out: dst becomes all zero
	for (unsigned int k = 0; off + k < lim; k++) {
		unsigned long upper = 0, lower;
		// The source's tail bits never enter the result.
		if (rem && off + k + 1 < lim) {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= BITS_PER_LONG - rem;
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		dst[k] = (lower >> rem) | upper;
	}
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	if (off > lim)
		off = lim;
	// From the top down, so that dst may be src.
	for (int k = (int)(lim - off) - 1; k >= 0; k--) {
		unsigned long lower = (rem && k > 0) ? src[k - 1] >> (BITS_PER_LONG - rem) : 0;
		dst[k + off] = (src[k] << rem) | lower;
	}
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
}

void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = BITS_TO_LONGS(nbits);
	unsigned int fw = first / BITS_PER_LONG;
	unsigned long keep = 0;

	if (first % BITS_PER_LONG)
		keep = src[fw] & (~0UL >> (BITS_PER_LONG - first % BITS_PER_LONG));
	memmove(dst, src, len * sizeof(*dst));
	while (cut--) {
		for (unsigned int i = fw; i < len; i++) {
			unsigned long carry = i < len - 1 ? dst[i + 1] & 1UL : 0;
			dst[i] = (dst[i] >> 1) | (carry << (BITS_PER_LONG - 1));
		}
	}
	dst[fw] &= ~0UL << (first % BITS_PER_LONG);
	dst[fw] |= keep;
}

bool __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);
	unsigned long result = 0;
	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & b[k]);
	if (has_tail(nbits))
		result |= (dst[k] = a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = a[k] | b[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = a[k] ^ b[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);
	unsigned long result = 0;
	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & ~b[k]);
	if (has_tail(nbits))
		result |= (dst[k] = a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *new_,
		      const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (new_[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] & b[k])
			return true;
	return has_tail(nbits) && (a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits));
}

bool __bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] & ~b[k])
			return false;
	return !(has_tail(nbits) && (a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(nbits)));
}

template <typename Word>
static inline unsigned int bitmap_weight_of(Word word, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits), w = 0;
	for (k = 0; k < lim; k++)
		w += hweight_long(word(k));
	if (has_tail(nbits))
		w += hweight_long(word(k) & BITMAP_LAST_WORD_MASK(nbits));
	return w;
}

unsigned int __bitmap_weight(const unsigned long *a, unsigned int nbits)
{
	return bitmap_weight_of([=](unsigned int k) { return a[k]; }, nbits);
}

unsigned int __bitmap_weight_and(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	return bitmap_weight_of([=](unsigned int k) { return a[k] & b[k]; }, nbits);
}

unsigned int __bitmap_weight_andnot(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	return bitmap_weight_of([=](unsigned int k) { return a[k] & ~b[k]; }, nbits);
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p++ |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = BITS_PER_LONG;
		mask_to_set = ~0UL;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p++ &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = BITS_PER_LONG;
		mask_to_clear = ~0UL;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask,
					     unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long busy = find_next_bit(map, end, index);
		if (busy >= end)
			return index;
		start = busy + 1;
	}
}

int bitmap_bit_ordinal(const unsigned long *map, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, map))
		return -1;
	return (int)__bitmap_weight(map, pos);
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *new_, int nbits)
{
	unsigned int w = __bitmap_weight(new_, (unsigned int)nbits);
	int n = bitmap_bit_ordinal(old, (unsigned int)oldbit, (unsigned int)nbits);
	if (n < 0 || w == 0)
		return oldbit;
	return (int)find_nth_bit(new_, (unsigned int)nbits, (unsigned int)n % w);
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *new_, unsigned int nbits)
{
	if (dst == src)
		return;
	bitmap_zero(dst, nbits);
	unsigned int w = __bitmap_weight(new_, nbits);
	unsigned int oldbit;
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_bit_ordinal(old, oldbit, nbits);
		if (n < 0 || w == 0)
			set_bit(oldbit, dst);
		else
			set_bit(find_nth_bit(new_, nbits, (unsigned int)n % w), dst);
	}
}

void bitmap_from_arr64(unsigned long *bitmap, const u64 *buf, unsigned int nbits)
{
	for (int n = (int)nbits; n > 0; n -= 64) {
		u64 val = *buf++;
		*bitmap++ = (unsigned long)val;
		if (n > 32)
			*bitmap++ = (unsigned long)(val >> 32);
	}
	if (has_tail(nbits))
		bitmap[-1] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr64(u64 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	const unsigned long *end = bitmap + BITS_TO_LONGS(nbits);
	while (bitmap < end) {
		*buf = *bitmap++;
		if (bitmap < end)
			*buf |= (u64)(*bitmap++) << 32;
		buf++;
	}
	if (nbits % 64)
		buf[-1] &= GENMASK_ULL((nbits - 1) % 64, 0);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

// One memory node: the node hint changes nothing.
unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	(void)node;
	return bitmap_alloc(nbits, flags);
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	(void)node;
	return bitmap_zalloc(nbits, flags);
}

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}

// Registers "devm_bitmap_free" with the device's managed resources. The device model does not
// exist yet, so registration fails and the callers take their failure path.
[[nodiscard]] static int devm_bitmap_register_free(struct device *dev, unsigned long *bitmap)
{
	(void)dev;
	(void)bitmap;
	return -ENOMEM;
}

unsigned long *devm_bitmap_alloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	unsigned long *bitmap = bitmap_alloc(nbits, flags);
	if (!bitmap)
		return nullptr;
	if (devm_bitmap_register_free(dev, bitmap)) {
		bitmap_free(bitmap);
		return nullptr;
	}
	return bitmap;
}

unsigned long *devm_bitmap_zalloc(struct device *dev, unsigned int nbits, gfp_t flags)
{
	return devm_bitmap_alloc(dev, nbits, flags | __GFP_ZERO);
}
