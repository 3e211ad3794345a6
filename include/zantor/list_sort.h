// Stable merge sort of an intrusive list in place, without extra memory.
#pragma once

struct list_head;

typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

// cmp(priv, b, b) is also called once per 256 elements linked without a comparison in the final
// merge, so that a comparator can yield the processor there.
void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);
