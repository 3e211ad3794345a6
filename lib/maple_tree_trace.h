// Maple tree trace events ma_op, ma_read and ma_write: records, text rendering and the emission
// switches. Until the tracing core exists no probe can attach, so each switch stays off and an
// emission point costs one predicted branch.
#pragma once

#include <zantor/maple_tree.h>

struct ma_op_record {
	const char *fn;
	unsigned long min, max, index, last;
	void *node;
};

struct ma_write_record {
	const char *fn;
	unsigned long min, max, index, last, piv;
	void *val;
	void *node;
};

// Enable counts of the three events (the tracing core raises them when a probe attaches).
extern int maple_trace_op_enabled;
extern int maple_trace_read_enabled;
extern int maple_trace_write_enabled;

// Receivers of filled records; the tracing core points them at its buffers.
extern void (*maple_trace_op_probe)(const ma_op_record *rec, bool read);
extern void (*maple_trace_write_probe)(const ma_write_record *rec);

void maple_trace_op_fill(ma_op_record *rec, const char *fn, const maple_state *mas);
void maple_trace_write_fill(ma_write_record *rec, const char *fn, const maple_state *mas,
			    unsigned long piv, void *val);

// Text forms, as the trace output prints them; return the length the whole text would take.
int ma_op_render(char *buf, size_t size, const ma_op_record *rec);
int ma_write_render(char *buf, size_t size, const ma_write_record *rec);

__cold void maple_trace_op_emit(const char *fn, const maple_state *mas, bool read);
__cold void maple_trace_write_emit(const char *fn, const maple_state *mas, unsigned long piv, void *val);

inline void trace_ma_op(const char *fn, const maple_state *mas)
{
	if (unlikely(READ_ONCE(maple_trace_op_enabled)))
		maple_trace_op_emit(fn, mas, false);
}

inline void trace_ma_read(const char *fn, const maple_state *mas)
{
	if (unlikely(READ_ONCE(maple_trace_read_enabled)))
		maple_trace_op_emit(fn, mas, true);
}

inline void trace_ma_write(const char *fn, const maple_state *mas, unsigned long piv, void *val)
{
	if (unlikely(READ_ONCE(maple_trace_write_enabled)))
		maple_trace_write_emit(fn, mas, piv, val);
}
