// The oops report and the call-trace printer: serialised fatal-error reports with header,
// registers, call trace and summary, the classification of the stacks an address can lie on,
// the code bytes around a faulting instruction, and the stack-protector failure.
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/irq.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/extable.h>
#include <zantor/notifier.h>
#include <zantor/panic.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/string.h>
#include <zantor/taint.h>

static u32 oops_lock;           // 0 free, 1 held
static int oops_owner_cpu = -1;
static unsigned int oops_nesting;
static int oops_report_count;
static struct pt_regs oops_summary_frame;

const char *stack_region_name(unsigned int type)
{
	static const char *const names[] = {
		[STACK_TYPE_UNKNOWN] = nullptr, [STACK_TYPE_TASK] = nullptr,
		[STACK_TYPE_IRQ] = "IRQ", [STACK_TYPE_SOFTIRQ] = "SOFTIRQ",
		[STACK_TYPE_ENTRY] = "ENTRY_TRAMPOLINE", [STACK_TYPE_EXCEPTION] = "#DF",
	};
	return type < ARRAY_SIZE(names) ? names[type] : nullptr;
}

static bool stack_region_set(unsigned long *stack, unsigned long begin, unsigned long end,
			     unsigned int type, unsigned long *next, struct stack_region *info)
{
	if ((unsigned long)stack < begin || (unsigned long)stack >= end)
		return false;
	info->type = type;
	info->begin = (unsigned long *)begin;
	info->end = (unsigned long *)end;
	info->next_sp = next;
	return true;
}

// The double-fault stack's next frame is the stack pointer the task switch saved in the TSS.
static unsigned long *df_stack_next(unsigned int cpu)
{
	const struct x86_hw_tss *tss = (const struct x86_hw_tss *)(cpu_entry_area_base(cpu) + CEA_TSS);
	return (unsigned long *)tss->sp;
}

int stack_classify(unsigned long *stack, struct task_struct *task, struct stack_region *info,
		   unsigned long *visit_mask)
{
	info->type = STACK_TYPE_UNKNOWN;
	if (!stack)
		return -EINVAL;
	if (!task)
		task = current;

	bool found = false;
	unsigned long *page = task_stack_page(task);
	if (page)
		found = stack_region_set(stack, (unsigned long)page, (unsigned long)page + THREAD_SIZE,
					 STACK_TYPE_TASK, nullptr, info);
	if (!found && task != current)
		return -EINVAL;
	if (!found) {
		unsigned int cpu = raw_smp_processor_id();
		unsigned long cea = cpu_entry_area_base(cpu);
		found = stack_region_set(stack, cea + CEA_ENTRY_STACK_BEGIN, cea + CEA_ENTRY_STACK_END,
					 STACK_TYPE_ENTRY, nullptr, info) ||
			irq_stack_classify(stack, cpu, info) ||
			stack_region_set(stack, cea + CEA_DF_STACK_BEGIN, cea + CEA_DF_STACK_END,
					 STACK_TYPE_EXCEPTION, df_stack_next(cpu), info);
	}
	if (!found)
		return -EINVAL;

	if (visit_mask) {
		if (*visit_mask & (1ul << info->type)) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("WARNING: stack recursion on stack type %d\n", info->type);
			}
			info->type = STACK_TYPE_UNKNOWN;
			return -EINVAL;
		}
		*visit_mask |= 1ul << info->type;
	}
	return 0;
}

// A register frame is printed only when all of it lies on the stack being printed.
static void regs_on_stack_show(const struct stack_region *info, struct pt_regs *regs,
			       const char *log_lvl)
{
	uintptr_t frame = (uintptr_t)regs, begin = (uintptr_t)info->begin, end = (uintptr_t)info->end;

	if (info->type == STACK_TYPE_UNKNOWN || frame < begin || frame >= end ||
	    sizeof(*regs) > end - frame)
		return;
	register_dump_print(regs, REGS_DUMP_SHORT, log_lvl);
}

void oops_call_trace_print(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			   const char *log_lvl)
{
	struct unwind_cursor state;
	struct stack_region info = {};
	unsigned long visit_mask = 0;

	if (!task)
		task = current;
	_printk("%sCall Trace:\n", log_lvl);

	if (!stack && regs)
		stack = (unsigned long *)regs->sp;
	if (!stack && task == current)
		stack = (unsigned long *)__builtin_frame_address(0);
	// A switched-out task's saved stack pointer joins here with the scheduler.

	__unwind_start(&state, task, regs, stack);
	regs = unwind_get_entry_regs(&state);

	while (stack) {
		stack = (unsigned long *)(((unsigned long)stack + 3) & ~3ul);
		if (stack_classify(stack, task, &info, &visit_mask)) {
			// The stack may have overflowed into the guard page below it.
			stack = (unsigned long *)(((unsigned long)stack + 4096) & ~4095ul);
			if (stack_classify(stack, task, &info, &visit_mask))
				break;
		}

		const char *name = stack_region_name(info.type);
		if (name)
			_printk("%s <%s>\n", log_lvl, name);
		if (regs)
			regs_on_stack_show(&info, regs, log_lvl);

		for (; stack < info.end; stack++) {
			unsigned long addr = READ_ONCE(*stack);
			if (!address_in_text_or_init(addr))
				continue;
			bool skip_ip = regs && stack == &regs->ip;
			if (!skip_ip) {
				bool reliable = stack == unwind_return_address_slot(&state);
				_printk("%s %s%pBb\n", log_lvl, reliable ? "" : "? ", (void *)addr);
				if (!reliable)
					continue;
			}
			unwind_next_frame(&state);
			regs = unwind_get_entry_regs(&state);
			if (regs)
				regs_on_stack_show(&info, regs, log_lvl);
		}

		if (name)
			_printk("%s </%s>\n", log_lvl, name);
		stack = info.next_sp;
	}
}

void task_stack_print(struct task_struct *task, unsigned long *sp, const char *log_lvl)
{
	if (!task)
		task = current;
	if (!sp && task == current)
		sp = (unsigned long *)*(unsigned long *)__builtin_frame_address(0);
	oops_call_trace_print(task, nullptr, sp, log_lvl);
}

void code_bytes_show(struct pt_regs *regs, const char *log_lvl)
{
	constexpr unsigned int PROLOGUE = 42, EPILOGUE = 21, CODE_BYTES = PROLOGUE + 1 + EPILOGUE;
	u8 opcodes[CODE_BYTES] = {};
	unsigned long start = regs->ip - PROLOGUE;  // may wrap for tiny ip: then unreadable

	// User frames: the user copy that never sleeps joins here with the user-access code.
	if (user_mode(regs))
		return;
	if (copy_from_kernel_nofault(opcodes, (const void *)start, CODE_BYTES)) {
		_printk("%sCode: Unable to access opcode bytes at 0x%lx.\n", log_lvl, start);
		return;
	}
	_printk("%sCode: %42ph <%02x> %21ph\n", log_lvl, opcodes, opcodes[PROLOGUE],
		opcodes + PROLOGUE + 1);
}

unsigned long oops_start(void)
{
	unsigned long flags;
	int cpu;

	oops_common_enter();
	local_irq_save(flags);
	cpu = (int)raw_smp_processor_id();
	u32 expected = 0;
	if (!__atomic_compare_exchange_n(&oops_lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
		if (READ_ONCE(oops_owner_cpu) != cpu) {
			for (;;) {
				expected = 0;
				if (__atomic_compare_exchange_n(&oops_lock, &expected, 1, false, __ATOMIC_ACQUIRE,
								__ATOMIC_RELAXED))
					break;
				__builtin_ia32_pause();
			}
		}
	}
	WRITE_ONCE(oops_owner_cpu, cpu);
	oops_nesting++;
	console_verbose();
	oops_progress_update(1);
	return flags;
}

void oops_finish(unsigned long flags, struct pt_regs *regs, int signr)
{
	(void)regs;
	oops_progress_update(0);
	WRITE_ONCE(oops_owner_cpu, -1);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	if (--oops_nesting == 0)
		__atomic_store_n(&oops_lock, 0, __ATOMIC_RELEASE);
	if (flags & X86_EFLAGS_IF)
		local_irq_enable();
	oops_common_exit();
	// The executive summary: the registers of the first oops since boot.
	register_dump_print(&oops_summary_frame, REGS_DUMP_ALL, KERN_DEFAULT);
	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	stack_rewind_and_die(signr);
}

static void oops_header_print(const char *str, struct pt_regs *regs, long err)
{
	if (oops_report_count == 0)
		oops_summary_frame = *regs;
	oops_report_count++;
	_printk(KERN_DEFAULT "Oops: %s: %04lx [#%d]%s%s%s%s\n", str, (unsigned long)err & 0xffff,
		oops_report_count, " SMP", "", "", "");
}

static int oops_body_print(const char *str, struct pt_regs *regs, long err)
{
	dump_stack_banner_print(KERN_DEFAULT);
	register_dump_print(regs, user_mode(regs) ? REGS_DUMP_USER : REGS_DUMP_ALL, KERN_DEFAULT);
	if (!user_mode(regs))
		oops_call_trace_print(current, regs, nullptr, KERN_DEFAULT);
	print_loaded_modules();
	return die_notify(DIE_OOPS, str, regs, err, (int)current_fault_record()->trap, SIGSEGV) ==
	       NOTIFY_STOP;
}

int oops_report_print(const char *str, struct pt_regs *regs, long err)
{
	oops_header_print(str, regs, err);
	return oops_body_print(str, regs, err);
}

void die_report(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_start();
	int sig = SIGSEGV;

	if (oops_report_print(str, regs, err))
		sig = 0;
	oops_finish(flags, regs, sig);
}

void die_report_address(const char *str, struct pt_regs *regs, long err, unsigned long addr)
{
	(void)addr;  // reaches the report only through the name
	unsigned long flags = oops_start();
	int sig = SIGSEGV;

	oops_header_print(str, regs, err);
	if (oops_body_print(str, regs, err))
		sig = 0;
	oops_finish(flags, regs, sig);
}

void regs_dump_show(struct pt_regs *regs)
{
	dump_stack_banner_print("");
	register_dump_print(regs, user_mode(regs) ? REGS_DUMP_USER : REGS_DUMP_ALL, "");
	if (!user_mode(regs))
		oops_call_trace_print(current, regs, nullptr, "");
}

unsigned long profile_pc(struct pt_regs *regs)
{
	return regs->ip;
}

extern "C" __noreturn __used void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}
