// Binary search of a sorted array.
#pragma once

#include <zantor/string.h>
#include <zantor/types.h>

ZANTOR_LIBC_NAMES_BEGIN
// An element that compares equal to key (any one of several), or null.
void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt));
ZANTOR_LIBC_NAMES_END
