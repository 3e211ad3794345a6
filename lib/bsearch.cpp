// Binary search of a sorted array with a caller-supplied comparison.
#include <zantor/bsearch.h>

ZANTOR_LIBC_NAMES_BEGIN

void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt))
{
	const char *p = (const char *)base;

	while (num > 0) {
		const char *pivot = p + (num >> 1) * size;
		int result = cmp(key, pivot);

		if (result == 0)
			return (void *)pivot;
		if (result > 0) {
			p = pivot + size;
			num--;
		}
		num >>= 1;
	}
	return nullptr;
}

ZANTOR_LIBC_NAMES_END
