// The frame-pointer unwinder. Every function saves the caller's EBP and points EBP at it, so
// (saved EBP, return address) pairs chain up the stack; a frame pointer with bit 31 clear is
// an entry's encoded pointer to a register frame instead. Every read is checked against a
// classified stack first, so a corrupt chain ends the walk with the error flag set.
#include <asm/ptrace.h>
#include <asm/unwind.h>
#include <zantor/extable.h>
#include <zantor/string.h>

constexpr size_t FRAME_WORDS = 2;
constexpr size_t REGS_WORDS = sizeof(struct pt_regs) / sizeof(long);

// The task's own register frame at the top of its stack (the boot task has none).
static struct pt_regs *task_top_regs(struct task_struct *task)
{
	unsigned long *page = task_stack_page(task);
	if (!page || task == &init_task)
		return nullptr;
	return (struct pt_regs *)((char *)page + THREAD_SIZE - TOP_OF_KERNEL_STACK_PADDING) - 1;
}

// The frame that ends the walk: the one just below the task's own register frame; for the boot
// task, the start-up code's first call left it at the very top of the stack.
static unsigned long *task_last_frame(struct task_struct *task)
{
	unsigned long *page = task_stack_page(task);
	if (!page)
		return nullptr;
	struct pt_regs *regs = task_top_regs(task);
	if (!regs)
		return (unsigned long *)((char *)page + THREAD_SIZE) - FRAME_WORDS;
	return (unsigned long *)regs - FRAME_WORDS;
}

static bool is_last_task_frame(struct unwind_cursor *state)
{
	unsigned long *last_bp = task_last_frame(state->task);
	if (!last_bp || !state->bp)
		return false;
	if (state->bp == last_bp)
		return true;
	// A prologue that realigned the stack, or a function-entry tracer frame, leaves the last
	// frame at the aligned address.
	unsigned long *aligned = (unsigned long *)((unsigned long)last_bp & ~15ul);
	if (state->bp != aligned)
		return false;
	if (aligned[1] == last_bp[1])
		return true;
	unsigned long *stack_end = (unsigned long *)((char *)task_stack_page(state->task) + THREAD_SIZE);
	if (aligned + 5 > stack_end)
		return false;
	return aligned[0] == aligned[2] && aligned[1] == aligned[4];
}

static bool on_stack(const struct stack_region *info, const void *addr, size_t len)
{
	uintptr_t begin = (uintptr_t)info->begin, end = (uintptr_t)info->end, a = (uintptr_t)addr;
	return info->type != STACK_TYPE_UNKNOWN && a >= begin && a < end && len <= end - a;
}

static bool unwind_cursor_update(struct unwind_cursor *state, unsigned long *next_bp)
{
	struct stack_region *info = &state->stack_info;
	enum stack_type prev_type = (enum stack_type)info->type;
	unsigned long *frame, *prev_frame_end;
	size_t len;

	if (state->regs)
		prev_frame_end = (unsigned long *)state->regs + REGS_WORDS;
	else
		prev_frame_end = state->bp + FRAME_WORDS;

	bool is_regs = !((unsigned long)next_bp & FRAME_POINTER_REGS_BIT);
	if (is_regs) {
		frame = (unsigned long *)pt_regs_decode((unsigned long)next_bp);
		len = sizeof(struct pt_regs);
		state->got_irq = true;
	} else {
		frame = next_bp;
		len = FRAME_WORDS * sizeof(long);
	}

	while (!on_stack(info, frame, len)) {
		if (stack_classify(info->next_sp, state->task, info, &state->stack_mask))
			return false;
	}

	// The walk goes up and never overlaps the previous frame on one stack.
	if (state->orig_sp && info->type == prev_type && frame < prev_frame_end)
		return false;

	if (is_regs) {
		state->regs = (struct pt_regs *)frame;
		state->bp = nullptr;
	} else {
		state->bp = next_bp;
		state->regs = nullptr;
	}

	if (state->regs && user_mode(state->regs))
		state->ip = 0;
	else if (state->regs)
		state->ip = state->regs->ip;
	else
		state->ip = state->bp[1];
	// No function-graph tracer or return hooks exist: every return address is the real one.

	if (!state->orig_sp)
		state->orig_sp = frame;
	return true;
}

bool unwind_next_frame(struct unwind_cursor *state)
{
	unsigned long *next_bp;

	if (unwind_done(state))
		return false;
	if (state->regs && user_mode(state->regs))
		goto the_end;

	if (is_last_task_frame(state)) {
		struct pt_regs *regs = task_top_regs(state->task);
		if (regs && user_mode(regs)) {
			state->regs = regs;
			state->bp = nullptr;
			state->ip = 0;
			return true;
		}
		goto the_end;
	}

	if (state->next_bp) {
		next_bp = state->next_bp;
		state->next_bp = nullptr;
	} else if (state->regs) {
		next_bp = (unsigned long *)state->regs->bp;
	} else {
		next_bp = (unsigned long *)state->bp[0];
	}

	if (!unwind_cursor_update(state, next_bp)) {
		state->error = true;
		goto the_end;
	}
	return true;

the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;
}

void __unwind_start(struct unwind_cursor *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame)
{
	unsigned long *bp;

	memset(state, 0, sizeof(*state));
	state->task = task;
	state->got_irq = regs != nullptr;

	if (regs && user_mode(regs)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	if (regs)
		bp = (unsigned long *)regs->bp;
	else if (task == current)
		bp = (unsigned long *)*(unsigned long *)__builtin_frame_address(0);
	else
		bp = nullptr;  // no switched-out tasks exist before the scheduler

	// A call through a null pointer: pretend the call pushed a frame, so its caller shows.
	if (regs && regs->ip == 0 && (unsigned long *)regs->sp >= first_frame) {
		state->next_bp = bp;
		bp = (unsigned long *)(regs->sp - sizeof(long));
	}

	if (stack_classify(bp, task, &state->stack_info, &state->stack_mask) ||
	    !unwind_cursor_update(state, bp)) {
		state->error = bp != nullptr;
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	// Skip frames below the first one asked for.
	while (!unwind_done(state) &&
	       (!on_stack(&state->stack_info, first_frame, sizeof(long)) ||
		(!state->next_bp && (state->bp ? state->bp : (unsigned long *)state->regs) < first_frame)))
		unwind_next_frame(state);
}

unsigned long unwind_get_return_address(struct unwind_cursor *state)
{
	if (unwind_done(state))
		return 0;
	return address_in_text_or_init(state->ip) ? state->ip : 0;
}

unsigned long *unwind_return_address_slot(struct unwind_cursor *state)
{
	if (unwind_done(state))
		return nullptr;
	if (state->regs)
		return &state->regs->ip;
	if (state->bp)
		return state->bp + 1;
	return nullptr;
}

void stack_walk_arch(stack_consume_fn consume, void *cookie, struct task_struct *task,
		     struct pt_regs *regs)
{
	struct unwind_cursor state;
	unsigned long *first;

	if (regs && !consume(cookie, regs->ip))
		return;
	if (regs)
		first = (unsigned long *)regs->sp;
	else if (task == current)
		first = (unsigned long *)__builtin_frame_address(0);
	else
		first = nullptr;

	for (__unwind_start(&state, task, regs, first); !unwind_done(&state); unwind_next_frame(&state)) {
		unsigned long addr = unwind_get_return_address(&state);
		if (!addr || !consume(cookie, addr))
			break;
	}
}
