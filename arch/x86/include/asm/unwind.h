// The frame-pointer unwinder: walks the chain of (saved EBP, return address) pairs across the
// stacks of stacktrace.h, stepping over register frames that entries left on the way.
#pragma once

#include <asm/stacktrace.h>

struct pt_regs;

struct unwind_cursor {
	struct stack_region stack_info;
	unsigned long stack_mask;  // visited stack types
	struct task_struct *task;
	int graph_idx;
	bool error;
	bool got_irq;              // a register frame was met, or the walk began at one
	unsigned long *bp;         // current frame, or null at a register frame
	unsigned long *orig_sp;    // where the walk began (first frame reached)
	unsigned long ip;
	unsigned long *next_bp;    // override for the next frame pointer
	struct pt_regs *regs;      // current register frame, or null
};

void __unwind_start(struct unwind_cursor *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame);
bool unwind_next_frame(struct unwind_cursor *state);
unsigned long unwind_get_return_address(struct unwind_cursor *state);
unsigned long *unwind_return_address_slot(struct unwind_cursor *state);

static inline bool unwind_done(const struct unwind_cursor *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}
static inline bool unwind_error(const struct unwind_cursor *state)
{
	return state->error;
}
// The register frame the cursor stands at, if any.
static inline struct pt_regs *unwind_get_entry_regs(const struct unwind_cursor *state)
{
	return unwind_done(state) ? nullptr : state->regs;
}
