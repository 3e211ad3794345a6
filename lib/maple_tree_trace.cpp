// Maple tree trace events: enable counts, probes and record filling. The text forms live in
// maple_tree_trace_render.cpp.
#include "maple_tree_trace.h"
#include <zantor/cpumask.h>
#include <zantor/smp.h>

int maple_trace_op_enabled;
int maple_trace_read_enabled;
int maple_trace_write_enabled;
void (*maple_trace_op_probe)(const ma_op_record *rec, bool read);
void (*maple_trace_write_probe)(const ma_write_record *rec);

void maple_trace_op_fill(ma_op_record *rec, const char *fn, const maple_state *mas)
{
	rec->fn = fn;
	rec->min = mas->min;
	rec->max = mas->max;
	rec->index = mas->index;
	rec->last = mas->last;
	rec->node = (void *)mas->node;
}

void maple_trace_write_fill(ma_write_record *rec, const char *fn, const maple_state *mas,
			    unsigned long piv, void *val)
{
	rec->fn = fn;
	rec->min = mas->min;
	rec->max = mas->max;
	rec->index = mas->index;
	rec->last = mas->last;
	rec->piv = piv;
	rec->val = val;
	rec->node = (void *)mas->node;
}

void maple_trace_op_emit(const char *fn, const maple_state *mas, bool read)
{
	auto probe = READ_ONCE(maple_trace_op_probe);
	if (!probe || !cpu_online(raw_smp_processor_id()))
		return;
	ma_op_record rec;
	maple_trace_op_fill(&rec, fn, mas);
	probe(&rec, read);
}

void maple_trace_write_emit(const char *fn, const maple_state *mas, unsigned long piv, void *val)
{
	auto probe = READ_ONCE(maple_trace_write_probe);
	if (!probe || !cpu_online(raw_smp_processor_id()))
		return;
	ma_write_record rec;
	maple_trace_write_fill(&rec, fn, mas, piv, val);
	probe(&rec);
}
