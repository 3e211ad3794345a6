// Bottom-up heapsort of arrays: the sift walks down to a leaf comparing only the two children,
// then climbs back to where the element belongs, which saves about half the comparisons of the
// textbook sift.
#include <zantor/kernel.h>
#include <zantor/sort.h>

// The calls the core makes: the context-free pair of sort(), or the pair that takes priv.
struct sort_calls {
	cmp_func_t cmp;
	cmp_r_func_t cmp_r;
	swap_func_t swap;
	swap_r_func_t swap_r;
	const void *priv;
};

// Both swap 'size' bytes from the end of the elements down; size is a multiple of the unit.
static void swap_words_32(void *a, void *b, int size)
{
	char *p = (char *)a, *q = (char *)b;

	do {
		size -= 4;
		u32 t = *(u32 *)(p + size);
		*(u32 *)(p + size) = *(u32 *)(q + size);
		*(u32 *)(q + size) = t;
	} while (size);
}

// 64-bit units, moved as two 32-bit words (the processor has no 64-bit integer registers).
static void swap_words_64(void *a, void *b, int size)
{
	char *p = (char *)a, *q = (char *)b;

	do {
		size -= 8;
		u32 t0 = *(u32 *)(p + size);
		u32 t1 = *(u32 *)(p + size + 4);
		*(u32 *)(p + size) = *(u32 *)(q + size);
		*(u32 *)(p + size + 4) = *(u32 *)(q + size + 4);
		*(u32 *)(q + size) = t0;
		*(u32 *)(q + size + 4) = t1;
	} while (size);
}

static void swap_bytes(void *a, void *b, int size)
{
	char *p = (char *)a, *q = (char *)b;

	do {
		size--;
		char t = p[size];
		p[size] = q[size];
		q[size] = t;
	} while (size);
}

static inline int sort_cmp(const struct sort_calls *calls, const void *a, const void *b)
{
	if (calls->cmp)
		return calls->cmp(a, b);
	return calls->cmp_r(a, b, calls->priv);
}

static inline void sort_swap(const struct sort_calls *calls, void *a, void *b, size_t size)
{
	if (calls->swap_r)
		calls->swap_r(a, b, (int)size, calls->priv);
	else
		calls->swap(a, b, (int)size);
}

// Parent of the element at byte offset i: (i - size) / 2 rounded down to a multiple of size.
// lsbit is the lowest set bit of size: when (i - size) / size is odd, that bit of i - size is
// set and one more size comes off before halving.
static inline size_t sort_parent(size_t i, size_t lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

static void sort_core(void *base, size_t num, size_t size, struct sort_calls *calls,
		      bool may_schedule)
{
	char *b0 = (char *)base;
	size_t n = num * size;
	size_t a = (num / 2) * size;
	const size_t lsbit = size & -size;
	unsigned int shift = 0;

	if (!a)
		return;

	if (!calls->swap && !calls->swap_r) {
		if (size % 8 == 0)
			calls->swap = swap_words_64;
		else if (size % 4 == 0)
			calls->swap = swap_words_32;
		else
			calls->swap = swap_bytes;
	}

	for (;;) {
		size_t b, c, d;

		if (a) {
			// Heap construction (shift 0), or back to the root after an extraction.
			a -= size << shift;
		} else if (n > 3 * size) {
			// Extract the two largest elements at once.
			n -= size;
			sort_swap(calls, b0, b0 + n, size);
			shift = sort_cmp(calls, b0 + size, b0 + 2 * size) <= 0;
			a = size << shift;
			n -= size;
			sort_swap(calls, b0 + a, b0 + n, size);
		} else {
			break;
		}

		// Down to a leaf along the larger children.
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = sort_cmp(calls, b0 + c, b0 + d) > 0 ? c : d;
		if (d == n)
			b = c;
		// Back up to where the element at a belongs, then rotate it into place.
		while (b != a && sort_cmp(calls, b0 + a, b0 + b) >= 0)
			b = sort_parent(b, lsbit, size);
		c = b;
		while (b != a) {
			b = sort_parent(b, lsbit, size);
			sort_swap(calls, b0 + b, b0 + c, size);
		}
		if (may_schedule)
			cond_resched();
	}

	n -= size;
	sort_swap(calls, b0, b0 + n, size);
	if (n == size * 2 && sort_cmp(calls, b0, b0 + size) > 0)
		sort_swap(calls, b0, b0 + size, size);
}

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv)
{
	struct sort_calls calls = { nullptr, cmp_func, nullptr, swap_func, priv };

	sort_core(base, num, size, &calls, false);
}

void sort_r_nonatomic(void *base, size_t num, size_t size, cmp_r_func_t cmp_func,
		      swap_r_func_t swap_func, const void *priv)
{
	struct sort_calls calls = { nullptr, cmp_func, nullptr, swap_func, priv };

	sort_core(base, num, size, &calls, true);
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct sort_calls calls = { cmp_func, nullptr, swap_func, nullptr, nullptr };

	sort_core(base, num, size, &calls, false);
}

void sort_nonatomic(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct sort_calls calls = { cmp_func, nullptr, swap_func, nullptr, nullptr };

	sort_core(base, num, size, &calls, true);
}
