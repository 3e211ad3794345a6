// Start-up case "user" (test image): PID 1 runs the flat user-tier program twice in address
// spaces of its own (plain, then with a stand-in vDSO page), copies the lines the program appends
// to its report pages into the log as they appear, and checks the program's exit status.
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <zantor/entry_common.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/mm_struct.h>
#include <zantor/mm_types.h>
#include <zantor/printk.h>
#include <zantor/sched.h>
#include <zantor/sched/exit.h>
#include <zantor/spinlock.h>
#include <zantor/string.h>

#include "../../tests/user/lib/flat_layout.h"
#include "boottest.h"

extern "C" const u8 user_tier_image_start[], user_tier_image_end[];

struct user_tier_run {
	unsigned int start;
	u8 *report[FLAT_REPORT_PAGES];   // kernel addresses of the report pages
	struct mm_struct *mm;            // the launcher's user reference, once the task has one
	size_t pos;                      // report bytes copied to the log
	unsigned int not_ok_lines;
};

// Maps the kernel page kpage at user address va of mm.
[[nodiscard]] static int user_page_map(struct mm_struct *mm, u32 va, void *kpage, bool writable)
{
	constexpr u32 table_flags = _PAGE_PRESENT | _PAGE_RW | _PAGE_USER;
	u32 *pde = &mm->pgd[va >> 22];
	if (!(*pde & _PAGE_PRESENT)) {
		u32 *table = pte_page_alloc(mm);
		if (!table)
			return -ENOMEM;
		spin_lock(&mm->page_table_lock);
		WRITE_ONCE(*pde, (u32)mm_virt_to_phys(table) | table_flags);
		spin_unlock(&mm->page_table_lock);
	}
	u32 *table = (u32 *)mm_phys_to_virt(*pde & PAGE_MASK);
	u32 pte = (u32)mm_virt_to_phys(kpage) | _PAGE_PRESENT | _PAGE_USER | (writable ? _PAGE_RW : 0);
	spin_lock(&mm->page_table_lock);
	WRITE_ONCE(table[(va >> 12) & 1023], pte);
	spin_unlock(&mm->page_table_lock);
	return 0;
}

// Fresh zeroed pages over [va, va + size); copies from src (len bytes) into the first ones.
[[nodiscard]] static int user_range_fill(struct mm_struct *mm, u32 va, u32 size, const u8 *src,
					 size_t len)
{
	for (u32 off = 0; off < size; off += PAGE_SIZE) {
		u8 *page = (u8 *)get_zeroed_page(GFP_KERNEL);
		if (!page)
			return -ENOMEM;
		if (off < len)
			memcpy(page, src + off, len - off < PAGE_SIZE ? len - off : PAGE_SIZE);
		int err = user_page_map(mm, va + off, page, true);
		if (err) {
			free_page((unsigned long)page);
			return err;
		}
	}
	return 0;
}

// The stand-in vDSO: the SYSENTER entry, then int $0x80 just before the landing pad
// (pop %ebp; pop %edx; pop %ecx; ret), so that a restart 2 bytes back re-enters.
static void vdso_page_fill(u8 *page)
{
	static const u8 entry[] = { 0x51, 0x52, 0x55, 0x89, 0xe5, 0x0f, 0x34 };
	static const u8 int80[] = { 0xcd, 0x80 };
	static_assert(FLAT_VDSO_ENTRY + sizeof(entry) <= VDSO_INT80_LANDING_PAD - sizeof(int80));
	static_assert(VDSO_INT80_LANDING_PAD + sizeof(VDSO_LANDING_PAD_CODE) <= PAGE_SIZE);
	memset(page, 0xcc, PAGE_SIZE);
	memcpy(page + FLAT_VDSO_ENTRY, entry, sizeof(entry));
	memcpy(page + VDSO_INT80_LANDING_PAD - sizeof(int80), int80, sizeof(int80));
	memcpy(page + VDSO_INT80_LANDING_PAD, VDSO_LANDING_PAD_CODE, sizeof(VDSO_LANDING_PAD_CODE));
}

[[nodiscard]] static int user_tier_space_build(struct user_tier_run *run, struct mm_struct *mm)
{
	size_t image_len = (size_t)(user_tier_image_end - user_tier_image_start);
	u32 image_size = (u32)((image_len + PAGE_SIZE - 1) & PAGE_MASK);
	int err = user_range_fill(mm, FLAT_IMAGE_BASE, image_size, user_tier_image_start, image_len);
	if (!err)
		err = user_range_fill(mm, FLAT_STACK_TOP - FLAT_STACK_SIZE, FLAT_STACK_SIZE, nullptr, 0);
	for (unsigned int i = 0; !err && i < FLAT_REPORT_PAGES; i++)
		err = user_page_map(mm, FLAT_REPORT_BASE + i * PAGE_SIZE, run->report[i], true);
	if (err || run->start == 0)
		return err;
	u8 *vdso = (u8 *)get_zeroed_page(GFP_KERNEL);
	if (!vdso)
		return -ENOMEM;
	vdso_page_fill(vdso);
	err = user_page_map(mm, FLAT_VDSO_BASE, vdso, false);
	if (err) {
		free_page((unsigned long)vdso);
		return err;
	}
	mm->vdso_base = FLAT_VDSO_BASE;
	return 0;
}

// Runs in the new task before its first return to user mode.
static int user_tier_enter(void *arg)
{
	struct user_tier_run *run = (struct user_tier_run *)arg;
	struct task_struct *tsk = current;

	struct mm_struct *mm = mm_create();
	if (!mm)
		do_exit(100 << 8);
	spin_lock_irq(&tsk->task_self_lock);
	tsk->mm = mm;
	tsk->loaded_mm = mm;
	mm_switch_load(mm);
	spin_unlock_irq(&tsk->task_self_lock);
	mmget(mm);
	run->mm = mm;
	strscpy(tsk->comm, "proc_rows", sizeof(tsk->comm));

	if (user_tier_space_build(run, mm))
		do_exit(101 << 8);
	struct flat_report *head = (struct flat_report *)run->report[0];
	head->start = run->start;
	head->vdso_base = (u32)mm->vdso_base;
	// argc 0 and empty argv and envp lists for the runtime's entry.
	start_thread(task_pt_regs(tsk), FLAT_IMAGE_BASE, FLAT_STACK_TOP - 16);
	return 0;
}

static char report_byte(const struct user_tier_run *run, size_t off)
{
	size_t at = sizeof(struct flat_report) + off;
	return (char)READ_ONCE(run->report[at / PAGE_SIZE][at % PAGE_SIZE]);
}

// Logs each complete line past run->pos; a line's bytes may still be on their way.
static void user_tier_drain(struct user_tier_run *run)
{
	const struct flat_report *head = (const struct flat_report *)run->report[0];
	size_t used = READ_ONCE(head->used);
	if (used > FLAT_REPORT_TEXT)
		used = FLAT_REPORT_TEXT;
	char line[160];
	size_t len = 0;
	for (size_t off = run->pos; off < used; off++) {
		char c = report_byte(run, off);
		if (!c)
			return;
		if (c != '\n') {
			if (len < sizeof(line) - 1)
				line[len++] = c;
			continue;
		}
		line[len] = 0;
		pr_info("%s\n", line);
		if (strncmp(line, "not ok", 6) == 0)
			run->not_ok_lines++;
		len = 0;
		run->pos = off + 1;
	}
}

// One start of the program; 0 when it ran and reported no failure.
[[nodiscard]] static int user_tier_start(const char *name, unsigned int start)
{
	struct user_tier_run run = {};
	run.start = start;
	for (unsigned int i = 0; i < FLAT_REPORT_PAGES; i++) {
		run.report[i] = (u8 *)get_zeroed_page(GFP_KERNEL);
		if (!run.report[i]) {
			boottest_fail(name, "no report pages");
			return -ENOMEM;
		}
	}
	int nr = user_thread_spawn(user_tier_enter, &run, SIGCHLD);
	if (nr < 0) {
		boottest_fail(name, "start %u: spawn: %d", start, nr);
		return nr;
	}
	int status = 0;
	long got = 0;
	for (unsigned long waited = 0; waited < 180 * HZ; waited += 2) {
		user_tier_drain(&run);
		got = wait4_core(nr, WNOHANG, &status, nullptr);
		if (got != 0)
			break;
		schedule_timeout_uninterruptible(2);
	}
	user_tier_drain(&run);
	if (got != nr) {
		// Still running (or lost): its address space and pages stay as they are.
		boottest_fail(name, "start %u: wait gave %ld, %zu report bytes", start, got, run.pos);
		return -ETIMEDOUT;
	}
	// Children the program left behind came to PID 1.
	int ignored;
	while (wait4_core(-1, WNOHANG | WAIT_ALL_CHILDREN, &ignored, nullptr) > 0)
		;
	if (run.mm)
		mmput(run.mm);
	if (status != 0 || run.not_ok_lines) {
		boottest_fail(name, "start %u: exit status %#x, %u failed rows", start, status,
			      run.not_ok_lines);
		return -EINVAL;
	}
	return 0;
}

static void case_user(const char *name)
{
	int plain = user_tier_start(name, 0);
	int with_vdso = user_tier_start(name, 1);
	if (plain == 0 && with_vdso == 0)
		boottest_pass(name);
}
BOOTTEST_CASE(user_tier, "user", case_user, 1);

// The process benchmarks: start 2 of the program, with the vDSO page, prints "bench:" lines.
static void case_bench_proc(const char *name)
{
	if (user_tier_start(name, 2) == 0)
		pr_info("bench: done\n");
}
BOOTTEST_CASE(bench_proc, "bench-proc", case_bench_proc, 1);
