// The user-tier rows of the process tests: the records the kernel shares with user code, the
// helpers the rows use, and one function per group of rows.
#pragma once

#include "user.h"
#include "flat_layout.h"

constexpr long E_PERM = 1, E_NOENT = 2, E_SRCH = 3, E_INTR = 4, E_CHILD = 10, E_AGAIN = 11,
	       E_NOMEM = 12, E_ACCES = 13, E_FAULT = 14, E_INVAL = 22, E_2BIG = 7, E_NODEV = 19,
	       E_NOSYS = 38;

constexpr int SIGHUP = 1, SIGILL = 4, SIGTRAP = 5, SIGFPE = 8, SIGKILL = 9, SIGUSR1 = 10,
	      SIGSEGV = 11, SIGUSR2 = 12, SIGALRM = 14, SIGCHLD = 17, SIGCONT = 18, SIGSTOP = 19,
	      SIGTSTP = 20, SIGRTMIN = 32;

constexpr unsigned long SA_SIGINFO = 4, SA_ONSTACK = 0x08000000, SA_RESTART = 0x10000000,
			SA_NODEFER = 0x40000000, SA_RESETHAND = 0x80000000, SA_RESTORER = 0x04000000,
			SA_UNSUPPORTED = 0x400;

constexpr unsigned long CLONE_VM = 0x100, CLONE_FS = 0x200, CLONE_FILES = 0x400,
			CLONE_SIGHAND = 0x800, CLONE_VFORK = 0x4000, CLONE_THREAD = 0x10000,
			CLONE_SETTLS = 0x80000, CLONE_PARENT_SETTID = 0x100000,
			CLONE_CHILD_CLEARTID = 0x200000;

constexpr int WNOHANG = 1, WUNTRACED = 2, WEXITED = 4, WCONTINUED = 8, WNOWAIT = 0x01000000;
constexpr int P_ALL = 0, P_PID = 1;

struct k_sigaction {
	void *handler;
	unsigned long flags;
	void (*restorer)(void);
	unsigned int mask[2];
};

struct k_siginfo {
	int si_signo, si_errno, si_code;
	union {
		struct { int pid, uid, status; } kill;
		void *addr;
		int pad[29];
	};
};
static_assert(sizeof(k_siginfo) == 128);

struct k_stack {
	void *sp;
	int flags;
	unsigned long size;
};

// The register part of a ucontext, as the rt frame stores it.
enum { MC_GS, MC_FS, MC_ES, MC_DS, MC_EDI, MC_ESI, MC_EBP, MC_ESP, MC_EBX, MC_EDX, MC_ECX,
       MC_EAX, MC_TRAPNO, MC_ERR, MC_EIP, MC_CS, MC_EFLAGS, MC_ESP_AT_SIGNAL, MC_SS, MC_FPSTATE,
       MC_OLDMASK, MC_CR2, MC_WORDS };
struct k_ucontext {
	unsigned long uc_flags;
	struct k_ucontext *uc_link;
	struct k_stack uc_stack;
	unsigned long mc[MC_WORDS];
	unsigned int uc_sigmask[2];
};

// Handlers that return through rt_sigreturn; every handler this program installs uses the
// restorer unless a row says otherwise.
extern "C" void rt_restorer(void), classic_restorer(void);
long sigaction_set(int sig, void *handler, unsigned long flags, unsigned long long mask = 0,
		   bool restorer = true);
long sigmask_set(int how, unsigned long long set, unsigned long long *old = nullptr);
constexpr int SIG_BLOCK = 0, SIG_UNBLOCK = 1, SIG_SETMASK = 2;
static inline unsigned long long sigbit(int sig) { return 1ull << (sig - 1); }

// Runs fn(arg) in a child made by clone(flags, stack_top, ptid, tls, ctid); the child exits with
// fn's result. Returns what clone returned in the parent.
extern "C" long clone_run(unsigned long flags, void *stack_top, int *ptid, void *tls, int *ctid,
			  int (*fn)(void *), void *arg);
// A CLONE_VM | SIGCHLD child running fn(arg) on a stack of its own (one of a few, reused).
long child_start(int (*fn)(void *), void *arg);
// wait4 on one child; status through *status.
long wait_child(long pid, int *status, int options = 0);
void sleep_ms(long ms);

void rows_entry(const struct flat_report *rep);
void rows_info(void);
void rows_process(void);
void rows_signal(const struct flat_report *rep);
void rows_cred(void);
void rows_tls(void);
void rows_bad_input(void);
// Start 2: the benchmarks instead of the rows.
void rows_bench(const struct flat_report *rep);
