// Windowed running minimum and maximum: the best value over the last win time units, kept in
// three samples (the best, and the best of two later sub-windows). Times are unsigned 32-bit
// and may wrap.
#pragma once

#include <zantor/types.h>

struct minmax_sample {
	u32 t;  // time
	u32 v;  // value
};

struct minmax_window {
	struct minmax_sample s[3];
};

static inline u32 minmax_get(const struct minmax_window *m) { return m->s[0].v; }

static inline u32 minmax_reset(struct minmax_window *m, u32 t, u32 meas)
{
	struct minmax_sample val = { t, meas };
	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].v;
}

u32 minmax_running_max(struct minmax_window *m, u32 win, u32 t, u32 meas);
u32 minmax_running_min(struct minmax_window *m, u32 win, u32 t, u32 meas);
