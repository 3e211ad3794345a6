// Entry rows: registers across int $0x80 and SYSENTER, numbers without a call, and SYSENTER
// with a stack pointer the kernel cannot read.
#include "rows.h"

extern "C" int regs_probe_int80(long nr);
extern "C" int regs_probe_sysenter(long nr);
extern "C" long sysenter_bad_ebp(void);
extern "C" void sysenter_resume(void);
extern "C" volatile long probe_result;
extern "C" volatile unsigned long resume_esp;

static volatile int segv_signo;
static volatile long segv_eax;
static volatile unsigned long segv_frame_at;

static void segv_resume_handler(int sig, struct k_siginfo *, void *ctx)
{
	struct k_ucontext *uc = (struct k_ucontext *)ctx;
	int local;
	segv_signo = sig;
	segv_eax = (long)uc->mc[MC_EAX];
	segv_frame_at = (unsigned long)&local;
	uc->mc[MC_EIP] = (unsigned long)sysenter_resume;
	uc->mc[MC_ESP] = resume_esp;
}

static char alt_stack[16384] __attribute__((aligned(16)));

void rows_entry(const struct flat_report *rep)
{
	if (rep->start == 0) {
		int kept = regs_probe_int80(NR_getpid);
		if (kept && probe_result == syscall(NR_getpid))
			ok("user/entry-int80-regs");
		else
			not_ok("user/entry-int80-regs", "kept %d, getpid %ld", kept, (long)probe_result);

		static const long no_call[] = { 17, 86, 113, 131, 135, 166, 274, 275, 276, 283, 294,
						317, 338, 339, 374, 380, 381, 382, 443, 450, 453, 462,
						470, -1 };
		long bad = 0, bad_nr = 0;
		for (long nr : no_call) {
			long r = syscall(nr);
			if (r != -E_NOSYS) {
				bad++;
				bad_nr = nr;
			}
		}
		if (bad == 0)
			ok("user/entry-enosys");
		else
			not_ok("user/entry-enosys", "%ld numbers answered otherwise (last %ld)", bad, bad_nr);
		return;
	}

	long ppid = syscall(NR_getppid);
	int kept = regs_probe_sysenter(NR_getppid);
	if (kept && probe_result == ppid && ppid == 1)
		ok("user/entry-sysenter-getppid");
	else
		not_ok("user/entry-sysenter-getppid", "kept %d, SYSENTER %ld, int $0x80 %ld", kept,
		       (long)probe_result, ppid);

	struct k_stack ss = { alt_stack, 0, sizeof alt_stack };
	long r = syscall(NR_sigaltstack, (long)&ss, 0);
	long r2 = sigaction_set(SIGSEGV, (void *)segv_resume_handler, SA_SIGINFO | SA_ONSTACK);
	long mask_before = syscall(NR_umask, 022);
	syscall(NR_umask, mask_before);
	sysenter_bad_ebp();
	long mask_after = syscall(NR_umask, mask_before);
	unsigned long alt = (unsigned long)alt_stack;
	bool on_alt = segv_frame_at >= alt && segv_frame_at < alt + sizeof alt_stack;
	if (r == 0 && r2 == 0 && segv_signo == SIGSEGV && segv_eax == -E_FAULT && on_alt &&
	    mask_after == mask_before)
		ok("user/entry-sysenter-efault");
	else
		not_ok("user/entry-sysenter-efault",
		       "sigaltstack %ld, sigaction %ld, signal %d, EAX %ld, on the alternate stack %d, umask %lx -> %lx",
		       r, r2, segv_signo, segv_eax, on_alt, mask_before, mask_after);
	ss.flags = 2;
	syscall(NR_sigaltstack, (long)&ss, 0);
	sigaction_set(SIGSEGV, nullptr, 0);
}
