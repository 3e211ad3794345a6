// Text forms of the maple tree trace events, as trace output prints them.
#include "maple_tree_trace.h"
#include <zantor/sprintf.h>

int ma_op_render(char *buf, size_t size, const ma_op_record *rec)
{
	return snprintf(buf, size, "%s\tNode: %p (%lu %lu) range: %lu-%lu", rec->fn, rec->node, rec->min,
			rec->max, rec->index, rec->last);
}

int ma_write_render(char *buf, size_t size, const ma_write_record *rec)
{
	return snprintf(buf, size, "%s\tNode %p (%lu %lu) range:%lu-%lu piv (%lu) val %p", rec->fn,
			rec->node, rec->min, rec->max, rec->index, rec->last, rec->piv, rec->val);
}
