// Start-up case of the system-call entries (test image): a task enters user mode on a page mapped
// at address 0 (where SYSEXIT lands when no vDSO is mapped), calls the kernel through int $0x80
// (time32, getpid, an unassigned number, every not-built one, 470 and -1) and SYSENTER (time32,
// getpid), spins long enough for timer interrupts from user mode, and reports on its page. Its
// first return to user mode carries ES and FS selectors that cannot be loaded.
#include <asm/cpufeature.h>
#include <asm/cpufeatures.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <zantor/entry_common.h>
#include <zantor/errno.h>
#include <zantor/gfp.h>
#include <zantor/jiffies.h>
#include <zantor/mm_types.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/time.h>

#include "../../../../kernel/boottest/boottest.h"

// Layout of the user page (address 0) and the stack page above it.
constexpr u32 USER_CODE = 0x100;
constexpr u32 USER_REPORT = 0x800;
constexpr u32 USER_SLEEP_TIME = 0x900;
constexpr u32 USER_NOT_BUILT = 0xa00;  // count, then the numbers
constexpr u32 USER_STACK_TOP = 0x2000;
constexpr u32 USER_DONE = 0x600d;

// Report words (u32 at USER_REPORT + 4 * i).
enum {
	REP_DONE,
	REP_INT80_TIME,
	REP_INT80_UNASSIGNED,
	REP_INT80_REGS,     // 1: EBX, ECX, EDX, ESI, EDI, EBP survived; 2: one changed
	REP_INT80_470,
	REP_INT80_MINUS1,
	REP_SYSENTER_TIME,
	REP_SYSENTER_REGS,  // 1: EBX, ECX, EDX, ESI, EDI, EBP survived
	REP_SPIN_REGS,      // 1: registers survived interrupts taken in user mode
	REP_NOT_BUILT_BAD,  // how many not-built numbers answered other than -ENOSYS
	REP_ES_FS,          // ES | FS << 16 as the program first saw them
	REP_INT80_GETPID,
	REP_SYSENTER_GETPID,
	REP_WORDS
};

// The user program, copied to USER_CODE. Data addresses are absolute (the page sits at 0); calls
// and jumps are relative.
extern "C" const u8 syscall_case_user_start[], syscall_case_user_end[];
__asm__(
	"	.pushsection .rodata, \"a\"\n"
	"	.globl syscall_case_user_start\n"
	"syscall_case_user_start:\n"
	"	movw	%fs, %ax\n"
	"	shll	$16, %eax\n"
	"	movw	%es, %ax\n"
	"	movl	%eax, 0x828\n"
	"	movl	$13, %eax\n"
	"	xorl	%ebx, %ebx\n"
	"	int	$0x80\n"
	"	movl	%eax, 0x804\n"
	"	movl	$20, %eax\n"
	"	int	$0x80\n"
	"	movl	%eax, 0x82c\n"
	// Patterns in every register but EAX across an unassigned number.
	"	movl	$0x11111111, %ebx\n"
	"	movl	$0x22222222, %ecx\n"
	"	movl	$0x33333333, %edx\n"
	"	movl	$0x44444444, %esi\n"
	"	movl	$0x55555555, %edi\n"
	"	movl	$0x66666666, %ebp\n"
	"	movl	$17, %eax\n"
	"	int	$0x80\n"
	"	movl	%eax, 0x808\n"
	"	call	9f\n"
	"	movl	%eax, 0x80c\n"
	"	movl	$470, %eax\n"
	"	int	$0x80\n"
	"	movl	%eax, 0x810\n"
	"	movl	$-1, %eax\n"
	"	int	$0x80\n"
	"	movl	%eax, 0x814\n"
	// Every not-built number answers -ENOSYS.
	"	movl	0xa00, %esi\n"
	"	movl	$0xa04, %edi\n"
	"	xorl	%ebp, %ebp\n"
	"6:	movl	(%edi), %eax\n"
	"	int	$0x80\n"
	"	cmpl	$-38, %eax\n"
	"	je	7f\n"
	"	incl	%ebp\n"
	"7:	addl	$4, %edi\n"
	"	decl	%esi\n"
	"	jnz	6b\n"
	"	movl	%ebp, 0x824\n"
	"	movl	$0x44444444, %esi\n"
	"	movl	$0x55555555, %edi\n"
	// SYSENTER the way __kernel_vsyscall does it; the landing pad pops EBP, EDX, ECX and returns.
	"	movl	$0x22222222, %ecx\n"
	"	movl	$0x33333333, %edx\n"
	"	movl	$0x66666666, %ebp\n"
	"	xorl	%ebx, %ebx\n"
	"	movl	$13, %eax\n"
	"	call	8f\n"
	"	movl	%eax, 0x818\n"
	"	movl	$20, %eax\n"
	"	call	8f\n"
	"	movl	%eax, 0x830\n"
	"	movl	$0x11111111, %ebx\n"
	"	call	9f\n"
	"	movl	%eax, 0x81c\n"
	// Spin: timer interrupts arrive in user mode and return through the entry stack.
	"	movl	$0x11111111, %ebx\n"
	"	movl	$0x33333333, %edx\n"
	"	movl	$0x44444444, %esi\n"
	"	movl	$0x55555555, %edi\n"
	"	movl	$0x66666666, %ebp\n"
	"	movl	$30000000, %ecx\n"
	"3:	decl	%ecx\n"
	"	jnz	3b\n"
	"	movl	$0x22222222, %ecx\n"
	"	call	9f\n"
	"	movl	%eax, 0x820\n"
	"	movl	$0x600d, 0x800\n"
	// Then sleep (nanosleep) for good.
	"4:	movl	$162, %eax\n"
	"	movl	$0x900, %ebx\n"
	"	xorl	%ecx, %ecx\n"
	"	int	$0x80\n"
	"	jmp	4b\n"
	"8:	pushl	%ecx\n"
	"	pushl	%edx\n"
	"	pushl	%ebp\n"
	"	movl	%esp, %ebp\n"
	"	sysenter\n"
	// EAX := 1 when the patterns are intact, else 2.
	"9:	movl	$2, %eax\n"
	"	cmpl	$0x11111111, %ebx\n"
	"	jne	5f\n"
	"	cmpl	$0x22222222, %ecx\n"
	"	jne	5f\n"
	"	cmpl	$0x33333333, %edx\n"
	"	jne	5f\n"
	"	cmpl	$0x44444444, %esi\n"
	"	jne	5f\n"
	"	cmpl	$0x55555555, %edi\n"
	"	jne	5f\n"
	"	cmpl	$0x66666666, %ebp\n"
	"	jne	5f\n"
	"	movl	$1, %eax\n"
	"5:	ret\n"
	"	.globl syscall_case_user_end\n"
	"syscall_case_user_end:\n"
	"	.popsection\n");

static u32 cr3_read(void)
{
	u32 v;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(v));
	return v;
}

// An LDT selector with no LDT loaded: the pop on the way out faults on the entry stack and the
// fix-up loads the null selector instead.
constexpr unsigned long BAD_SELECTOR = 0x0f;

static int syscall_case_user(void *)
{
	struct pt_regs *regs = task_pt_regs(current);
	start_thread(regs, USER_CODE, USER_STACK_TOP);
	regs->es = BAD_SELECTOR;
	regs->fs = BAD_SELECTOR;
	return 0;
}

static bool time_close(u32 seen, time64_t now)
{
	s64 d = (s64)(s32)seen - now;
	return d >= -5 && d <= 5;
}

static void case_syscall_entry(const char *name)
{
	if (!boot_cpu_has(X86_FEATURE_SEP)) {
		boottest_fail(name, "the CPU has no SYSENTER");
		return;
	}
	if (mm_virt_to_phys(master_page_directory) != (cr3_read() & PAGE_MASK)) {
		boottest_fail(name, "the running directory is not the kernel's");
		return;
	}
	if (master_page_directory[0] & (_PAGE_PRESENT | _PAGE_PSE)) {
		boottest_fail(name, "address 0 is already mapped (directory entry %#x)",
			      master_page_directory[0]);
		return;
	}
	unsigned long page = get_zeroed_page(GFP_KERNEL);
	unsigned long stack = get_zeroed_page(GFP_KERNEL);
	u32 *table = (u32 *)get_zeroed_page(GFP_KERNEL);
	if (!page || !stack || !table) {
		boottest_fail(name, "no pages");
		return;
	}
	u8 *user = (u8 *)page;
	memcpy(user + USER_CODE, syscall_case_user_start,
	       (size_t)(syscall_case_user_end - syscall_case_user_start));
	memcpy(user + VDSO_INT80_LANDING_PAD, VDSO_LANDING_PAD_CODE, sizeof(VDSO_LANDING_PAD_CODE));
	u32 *sleep_time = (u32 *)(user + USER_SLEEP_TIME);
	sleep_time[0] = 0x7fffffff;
	static const u32 not_built[] = { 86,  113, 131, 135, 166, 274, 275, 276, 283, 294, 317,
					 338, 339, 374, 380, 381, 382, 443, 450, 453, 462 };
	u32 *numbers = (u32 *)(user + USER_NOT_BUILT);
	numbers[0] = ARRAY_SIZE(not_built);
	memcpy(numbers + 1, not_built, sizeof(not_built));

	constexpr u32 user_rw = _PAGE_PRESENT | _PAGE_RW | _PAGE_USER;
	table[0] = (u32)mm_virt_to_phys(user) | user_rw;
	table[1] = (u32)mm_virt_to_phys((void *)stack) | user_rw;
	WRITE_ONCE(master_page_directory[0], (u32)mm_virt_to_phys(table) | user_rw);

	volatile u32 *report = (volatile u32 *)(user + USER_REPORT);
	int nr = user_thread_spawn(syscall_case_user, nullptr, 0);
	if (nr < 0) {
		boottest_fail(name, "spawn: %d", nr);
		return;
	}
	for (unsigned long i = 0; i < 20 * HZ && report[REP_DONE] != USER_DONE; i++)
		schedule_timeout_uninterruptible(1);

	// The task now sleeps in the kernel for good: its pages can go.
	WRITE_ONCE(master_page_directory[0], 0);
	__flush_tlb_all();

	time64_t now = ktime_get_real_seconds();
	u32 rep[REP_WORDS];
	for (int i = 0; i < REP_WORDS; i++)
		rep[i] = report[i];
	if (rep[REP_DONE] != USER_DONE)
		boottest_fail(name, "the user program did not finish (report %#x %#x %#x %#x %#x %#x)",
			      rep[1], rep[2], rep[3], rep[4], rep[5], rep[6]);
	else if (!time_close(rep[REP_INT80_TIME], now))
		boottest_fail(name, "int $0x80 time: %u, now %lld", rep[REP_INT80_TIME], now);
	else if (rep[REP_INT80_UNASSIGNED] != (u32)-ENOSYS || rep[REP_INT80_470] != (u32)-ENOSYS ||
		 rep[REP_INT80_MINUS1] != (u32)-ENOSYS)
		boottest_fail(name, "numbers 17, 470, -1 gave %d, %d, %d", (int)rep[REP_INT80_UNASSIGNED],
			      (int)rep[REP_INT80_470], (int)rep[REP_INT80_MINUS1]);
	else if (rep[REP_INT80_GETPID] != (u32)nr || rep[REP_SYSENTER_GETPID] != (u32)nr)
		boottest_fail(name, "getpid gave %d (int $0x80) and %d (SYSENTER), the task is %d",
			      (int)rep[REP_INT80_GETPID], (int)rep[REP_SYSENTER_GETPID], nr);
	else if (rep[REP_ES_FS] != 0)
		boottest_fail(name, "unloadable ES and FS came back as %#x (FS << 16 | ES)", rep[REP_ES_FS]);
	else if (rep[REP_NOT_BUILT_BAD] != 0)
		boottest_fail(name, "%u not-built numbers did not answer -ENOSYS", rep[REP_NOT_BUILT_BAD]);
	else if (rep[REP_INT80_REGS] != 1)
		boottest_fail(name, "a register changed across int $0x80");
	else if (!time_close(rep[REP_SYSENTER_TIME], now))
		boottest_fail(name, "SYSENTER time: %u, now %lld", rep[REP_SYSENTER_TIME], now);
	else if (rep[REP_SYSENTER_REGS] != 1)
		boottest_fail(name, "a register changed across SYSENTER");
	else if (rep[REP_SPIN_REGS] != 1)
		boottest_fail(name, "a register changed across interrupts from user mode");
	else
		boottest_pass(name);
	// The pages stay allocated: the sleeping task's frame still names them.
	(void)table;
}
BOOTTEST_CASE(syscall_entry, "proc/syscall-entry", case_syscall_entry, BOOTTEST_GROUP);

// The preemption thunks keep EAX, ECX and EDX, which their callers do not save.
static void case_preempt_thunks(const char *name)
{
	void (*const thunks[])(void) = { preempt_schedule_thunk, preempt_schedule_notrace_thunk };
	for (void (*thunk)(void) : thunks) {
		u32 a = 0x1234abcd, c = 0x5678ef01, d = 0x9abc2345;
		__asm__ __volatile__("call *%3"
				     : "+a"(a), "+c"(c), "+d"(d)
				     : "r"(thunk)
				     : "memory", "cc");
		if (a != 0x1234abcd || c != 0x5678ef01 || d != 0x9abc2345) {
			boottest_fail(name, "registers after the thunk: %#x %#x %#x", a, c, d);
			return;
		}
	}
	boottest_pass(name);
}
BOOTTEST_CASE(preempt_thunks, "proc/syscall-preempt-thunks", case_preempt_thunks, BOOTTEST_GROUP);
