// Start-up cases of the x86 process context (test image, "boottest.run=proc-arch"): TLS entries
// of the running task through set_thread_area and get_thread_area, read back through %gs, and
// the frames thread_copy builds for a user child, a user worker and a kernel thread. User
// records live on a user page mapped for the case in the running page directory. "proc-arch-oops"
// ends a kernel thread by an oops (the report is expected) and the boot goes on.
#include <asm/desc.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/tls.h>
#include <zantor/err.h>
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/gfp.h>
#include <zantor/preempt.h>
#include <zantor/sched.h>
#include <zantor/sched/task.h>
#include <zantor/slab.h>
#include <zantor/smp.h>
#include <zantor/string.h>

#include "../../../kernel/boottest/boottest.h"
#include "fpu/fpu.h"
#include "user_page_cases.h"

extern "C" void fork_return_stub(void);

// One user page at 0xBF400000, the start of the slot the cases map.
constexpr unsigned int FIXTURE_PDE = 0xbf400000ul >> 22;
constexpr unsigned long FIXTURE_PAGE = 0xbf400000ul;
static struct user_case_page fixture;

static bool fixture_map(const char *name)
{
	return user_case_page_map(&fixture, FIXTURE_PDE, name);
}

static void fixture_unmap(void)
{
	user_case_page_unmap(&fixture);
}

// The fixture record (kernel view) and its user address.
static struct user_desc *fixture_desc(void)
{
	return (struct user_desc *)fixture.kernel_view;
}
static user_ptr<struct user_desc> fixture_udesc(void)
{
	return user_ptr<struct user_desc>(FIXTURE_PAGE);
}

constexpr u32 DATA32_PAGES = USER_DESC_SEG_32BIT | USER_DESC_LIMIT_IN_PAGES | USER_DESC_USEABLE;

static void gs_set(unsigned long sel)
{
	user_gs_load(sel);
}

static u32 gs_read_word0(void)
{
	u32 v;
	__asm__ __volatile__("movl %%gs:0, %0" : "=r"(v) : : "memory");
	return v;
}

// This CPU's GDT copy of a TLS entry, read with the task pinned to the CPU.
static u64 gdt_tls_word(unsigned int gdt_index)
{
	u64 v;
	preempt_disable();
	memcpy(&v, &cpu_gdt_rw(raw_smp_processor_id())[gdt_index], sizeof(v));
	preempt_enable();
	return v;
}

static u32 tls_word_a = 0x7a11d00d, tls_word_b = 0x5eedf00d;

static const char *case_tls_rows(void)
{
	struct user_desc *d = fixture_desc();
	long ret;

	*d = {(u32)-1, (u32)(unsigned long)&tls_word_a, 0xfffff, DATA32_PAGES};
	if ((ret = sys_set_thread_area(fixture_udesc())) != 0)
		return "set_thread_area(-1) failed";
	if (d->entry_number != GDT_ENTRY_TLS_MIN)
		return "entry -1 did not become entry 6";
	if (gdt_tls_word(GDT_ENTRY_TLS_MIN) != tls_desc_encode(d) ||
	    current->thread.tls_descs[0] != tls_desc_encode(d))
		return "entry 6 is not in the task and this CPU's GDT";

	gs_set(tls_selector(GDT_ENTRY_TLS_MIN));
	if (user_gs_read() != 0x33)
		return "selector 0x33 did not load";
	if (gs_read_word0() != tls_word_a)
		return "the base does not read through %gs";

	// A change of the entry GS selects shows at the very next access.
	d->base_addr = (u32)(unsigned long)&tls_word_b;
	if (sys_set_thread_area(fixture_udesc()) != 0 || gs_read_word0() != tls_word_b)
		return "a new base of the selected entry is not seen through %gs";

	*d = {6, 0, 0, 0};
	if (sys_get_thread_area(fixture_udesc()) != 0 || d->base_addr != (u32)(unsigned long)&tls_word_b ||
	    d->limit != 0xfffff || d->flags != DATA32_PAGES)
		return "get_thread_area does not return what was set";

	*d = {5, 0x1000, 0xfffff, DATA32_PAGES};
	if (sys_set_thread_area(fixture_udesc()) != -EINVAL || sys_get_thread_area(fixture_udesc()) != -EINVAL)
		return "entry 5 is not refused";
	*d = {(u32)-1, 0x1000, 0xffff, 0};
	if (sys_set_thread_area(fixture_udesc()) != -EINVAL)
		return "a 16-bit segment is not refused";
	*d = {(u32)-1, 0x1000, 0xfffff, USER_DESC_SEG_32BIT | (2u << USER_DESC_CONTENTS_SHIFT)};
	if (sys_set_thread_area(fixture_udesc()) != -EINVAL)
		return "a code segment is not refused";

	for (unsigned int want = 7; want <= 8; want++) {
		*d = {(u32)-1, 0x2000, 0xfffff, DATA32_PAGES};
		if (sys_set_thread_area(fixture_udesc()) != 0 || d->entry_number != want)
			return "entries 7 and 8 were not handed out in order";
	}
	*d = {(u32)-1, 0x3000, 0xfffff, DATA32_PAGES};
	if (sys_set_thread_area(fixture_udesc()) != -ESRCH)
		return "-1 with all three entries used is not -ESRCH";

	*d = {7, 0, 0, USER_DESC_READ_EXEC_ONLY | USER_DESC_SEG_NOT_PRESENT};
	if (sys_set_thread_area(fixture_udesc()) != 0 || current->thread.tls_descs[1] != 0 ||
	    gdt_tls_word(7) != 0)
		return "an empty descriptor does not clear entry 7";

	// Clearing the entry GS selects leaves GS null instead of a fault.
	*d = {6, 0, 0, 0};
	if (sys_set_thread_area(fixture_udesc()) != 0 || user_gs_read() != 0)
		return "clearing the selected entry did not leave GS null";

	if (sys_arch_prctl(ARCH_GET_CPUID, 0) != 1)
		return "arch_prctl(0x1011) is not 1";
	if (sys_arch_prctl(0x1021, 0) != -EINVAL || sys_arch_prctl(0x9999, 0) != -EINVAL)
		return "arch_prctl refuses no unknown option";
	return nullptr;
}

static void case_tls(const char *name)
{
	if (!fixture_map(name))
		return;
	unsigned long gs = user_gs_read();
	u64 saved[GDT_ENTRY_TLS_ENTRIES];
	memcpy(saved, current->thread.tls_descs, sizeof(saved));

	const char *why = case_tls_rows();

	preempt_disable();
	memcpy(current->thread.tls_descs, saved, sizeof(saved));
	tls_load_cpu(current);
	preempt_enable();
	gs_set(gs);
	fixture_unmap();
	if (why)
		return boottest_fail(name, "%s", why);
	boottest_pass(name);
}

// A task record and stack for thread_copy alone: never scheduled, freed by the case.
struct copy_child {
	struct task_struct *p;
	unsigned long stack;
};

static void copy_child_free(struct copy_child *c)
{
	free_pages(c->stack, 1);
	kfree(c->p);
}

static bool copy_child_alloc(struct copy_child *c, bool kthread)
{
	c->p = (struct task_struct *)kmalloc(arch_task_struct_size(), GFP_KERNEL);
	c->stack = __get_free_pages(GFP_KERNEL, 1);
	if (!c->p || !c->stack) {
		kfree(c->p);
		free_pages(c->stack, 1);
		return false;
	}
	if (task_record_dup(c->p, current)) {
		copy_child_free(c);
		return false;
	}
	c->p->kernel_stack = (void *)c->stack;
	c->p->task_flags &= ~(TF_KTHREAD | TF_USER_WORKER);
	if (kthread)
		c->p->task_flags |= TF_KTHREAD;
	memset(c->p->thread.tls_descs, 0, sizeof(c->p->thread.tls_descs));
	return true;
}

static int copy_probe_fn(void *) { return 0; }

// The switched-out frame of a new task, just below its register frame.
static const struct switched_out_frame *child_frame(const struct task_struct *p)
{
	return (const struct switched_out_frame *)((unsigned long)task_pt_regs(p) - sizeof(struct switched_out_frame));
}

static const char *child_frame_check(const struct copy_child *c, int (*fn)(void *), void *arg)
{
	const struct switched_out_frame *f = child_frame(c->p);
	const struct pt_regs *regs = task_pt_regs(c->p);

	if (c->p->thread.saved_sp != (unsigned long)f)
		return "saved_sp is not the frame below the register frame";
	if (c->p->thread.stack_top != c->stack + TASK_STACK_SIZE - TASK_STACK_PADDING ||
	    (unsigned long)regs + sizeof(*regs) != c->p->thread.stack_top)
		return "the register frame does not end 8 bytes below the stack top";
	if (f->ret_addr != (unsigned long)fork_return_stub || f->flags != 2 ||
	    f->bp != ((unsigned long)regs & ~0x80000000ul))
		return "the switched-out frame does not return into fork_return_stub";
	if (f->bx != (unsigned long)fn || f->di != (unsigned long)arg)
		return "the frame's function and argument are wrong";
	return nullptr;
}

static const char *case_thread_copy_rows(void)
{
	struct task_struct *parent = current;
	bool parent_frame = parent->thread.stack_top && !(parent->task_flags & TF_KTHREAD);
	struct pt_regs *pregs = parent_frame ? task_pt_regs(parent) : nullptr;
	struct pt_regs saved = {};
	struct copy_child c;
	const char *why = nullptr;
	struct clone_request req;

	// A recognisable user frame in the parent (the running task never uses its own here).
	if (pregs) {
		saved = *pregs;
		*pregs = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, USER_DS, USER_DS, 0, 0, 120, 0x08048000,
			  USER_CS | FRAME_FROM_ENTRY_STACK, 0x246, 0xbffff000, USER_DS};
	}

	// User child with its own stack and a TLS entry.
	if (!copy_child_alloc(&c, false)) {
		why = "no memory";
		goto out;
	}
	req = {};
	req.flags = CLONE_SHARE_VM | CLONE_SET_TLS;
	req.stack_base = 0xbfff0000;
	req.tls = FIXTURE_PAGE;
	*fixture_desc() = {7, 0x4000, 0xfffff, DATA32_PAGES};
	{
		u64 own[GDT_ENTRY_TLS_ENTRIES];
		memcpy(own, parent->thread.tls_descs, sizeof(own));
		if (thread_copy(c.p, &req) != 0) {
			why = "thread_copy of a user child failed";
		} else if ((why = child_frame_check(&c, nullptr, nullptr))) {
		} else {
			const struct pt_regs *r = task_pt_regs(c.p);
			if (r->ax != 0)
				why = "the child's EAX is not 0";
			else if (r->sp != 0xbfff0000)
				why = "the child's stack pointer is not the new stack";
			else if (pregs && (r->bx != 0x11 || r->bp != 0x66 || r->ip != 0x08048000 ||
					   r->cs != USER_CS || r->flags != 0x246))
				why = "the child's frame is not the parent's";
			else if (!pregs && (r->bx || r->ip || r->cs))
				why = "a child of a task without a frame does not start from zeros";
			else if (c.p->thread.tls_descs[1] != tls_desc_encode(fixture_desc()) ||
				 memcmp(own, parent->thread.tls_descs, sizeof(own)))
				why = "CLONE_SET_TLS did not install entry 7 in the child alone";
		}
	}
	copy_child_free(&c);
	if (why)
		goto out;

	// CLONE_SET_TLS never allocates: entry -1 is refused.
	if (!copy_child_alloc(&c, false)) {
		why = "no memory";
		goto out;
	}
	fixture_desc()->entry_number = (u32)-1;
	req.stack_base = 0;
	if (thread_copy(c.p, &req) != -EINVAL)
		why = "CLONE_SET_TLS with entry -1 is not -EINVAL";
	else if (pregs && task_pt_regs(c.p)->sp != 0xbffff000)
		why = "without a new stack the child does not share the parent's stack pointer";
	copy_child_free(&c);
	if (why)
		goto out;

	// A user worker runs its function first and has no user stack or entry point yet.
	if (!copy_child_alloc(&c, false)) {
		why = "no memory";
		goto out;
	}
	req = {};
	req.thread_fn = copy_probe_fn;
	req.thread_fn_arg = &saved;
	if (thread_copy(c.p, &req) != 0)
		why = "thread_copy of a user worker failed";
	else if (!(why = child_frame_check(&c, copy_probe_fn, &saved)) &&
		 (task_pt_regs(c.p)->sp || task_pt_regs(c.p)->ip || task_pt_regs(c.p)->ax))
		why = "a user worker's ESP, EIP or EAX is not 0";
	copy_child_free(&c);
	if (why)
		goto out;

	// A kernel thread: an all-zero register frame.
	if (!copy_child_alloc(&c, true)) {
		why = "no memory";
		goto out;
	}
	if (thread_copy(c.p, &req) != 0) {
		why = "thread_copy of a kernel thread failed";
	} else if (!(why = child_frame_check(&c, copy_probe_fn, &saved))) {
		const u8 *b = (const u8 *)task_pt_regs(c.p);
		for (unsigned int i = 0; i < sizeof(struct pt_regs); i++)
			if (b[i])
				why = "a kernel thread's register frame is not all zero";
	}
	copy_child_free(&c);
out:
	if (pregs)
		*pregs = saved;
	return why;
}

static void case_thread_copy(const char *name)
{
	if (!fixture_map(name))
		return;
	const char *why = case_thread_copy_rows();
	fixture_unmap();
	if (why)
		return boottest_fail(name, "%s", why);
	boottest_pass(name);
}

// Faults in the kernel on an unmapped address with no fix-up: an oops that ends only this task.
static int oops_probe_fn(void *arg)
{
	WRITE_ONCE(*(int *)arg, 1);
	__asm__ __volatile__("movl 0, %%eax" ::: "eax", "memory");
	WRITE_ONCE(*(int *)arg, 2);
	return 0;
}

static void case_oops_task_end(const char *name)
{
	static int stage;
	stage = 0;
	struct task_struct *p = task_spawn_ref(oops_probe_fn, &stage, "arch-oops", 0, true);
	if (IS_ERR(p))
		return boottest_fail(name, "spawn: %ld", PTR_ERR(p));
	bool dead = false;
	for (unsigned long i = 0; i < 5 * HZ && !dead; i++) {
		schedule_timeout_uninterruptible(1);
		dead = READ_ONCE(p->exit_state) || READ_ONCE(p->state) == STATE_DEAD;
	}
	int seen = READ_ONCE(stage);
	task_ref_put(p);
	if (seen != 1)
		return boottest_fail(name, "the thread reached stage %d", seen);
	if (!dead)
		return boottest_fail(name, "the oopsing thread did not end");
	boottest_pass(name);
}

static void boottest_proc_arch_oops(const char *)
{
	case_oops_task_end("proc/arch-oops-task-end");
}
BOOTTEST_CASE(proc_arch_oops, "proc-arch-oops", boottest_proc_arch_oops, 1);

static void boottest_proc_arch(const char *)
{
	case_tls("proc/arch-tls");
	case_thread_copy("proc/arch-thread-copy");
}
BOOTTEST_CASE(proc_arch, "proc/arch", boottest_proc_arch, BOOTTEST_GROUP);
