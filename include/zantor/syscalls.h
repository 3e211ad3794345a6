// The system-call implementations that the i386 call list (arch/x86/entry/syscall_list.h) names.
// Each is `long sys_<name>(typed args)`: integers and user_ptr<T> only, 64-bit quantities as two
// 32-bit halves (low first), or one `struct pt_regs *` for a call that needs the whole frame.
// The result is the value user space sees in EAX: >= 0, or a negative errno.
//
// Each area appends its prototypes in a block headed by its name; a call's row in the list is
// switched from sys_ni_syscall to its function once the function exists.
#pragma once

#include <zantor/types.h>
#include <zantor/uaccess.h>

struct pt_regs;
struct timezone;
struct __kernel_old_timeval;
struct old_timespec32;
struct old_timex32;
typedef s32 old_time32_t;

// --- syscall: the shared answer for numbers without a call, and the stubs of calls whose
// feature this kernel is built without (each returns -ENOSYS, reads no argument, changes nothing).
long sys_ni_syscall(const struct pt_regs *regs);
long sys_uselib(void);
long sys_vm86old(void);
long sys_quotactl(void);
long sys_sysfs(void);
long sys_vm86(void);
long sys_mbind(void);
long sys_get_mempolicy(void);
long sys_set_mempolicy(void);
long sys_kexec_load(void);
long sys_migrate_pages(void);
long sys_move_pages(void);
long sys_fanotify_init(void);
long sys_fanotify_mark(void);
long sys_userfaultfd(void);
long sys_pkey_mprotect(void);
long sys_pkey_alloc(void);
long sys_pkey_free(void);
long sys_quotactl_fd(void);
long sys_set_mempolicy_home_node(void);
long sys_map_shadow_stack(void);
long sys_mseal(void);

// --- time (kernel/time).
long sys_time32(user_ptr<old_time32_t> tloc);
long sys_stime32(user_ptr<const old_time32_t> tptr);
long sys_gettimeofday(user_ptr<struct __kernel_old_timeval> tv, user_ptr<struct timezone> tz);
long sys_settimeofday(user_ptr<const struct __kernel_old_timeval> tv,
		      user_ptr<const struct timezone> tz);
long sys_adjtimex_time32(user_ptr<struct old_timex32> utp);
long sys_nanosleep_time32(user_ptr<const struct old_timespec32> rqtp,
			  user_ptr<struct old_timespec32> rmtp);

// --- fork (kernel/fork*.cpp, kernel/unshare.cpp).
struct clone_args;
long sys_fork(void);
long sys_vfork(void);
long sys_clone(unsigned long clone_flags, unsigned long newsp, user_ptr<int> parent_tidptr,
	       unsigned long tls, user_ptr<int> child_tidptr);
long sys_clone3(user_ptr<struct clone_args> uargs, size_t size);
long sys_set_tid_address(user_ptr<int> tidptr);
long sys_unshare(unsigned long unshare_flags);

// --- nsinfo (kernel/nsproxy*, pid_namespace*, utsname*, sys*, rlimit.cpp).
struct new_utsname;
struct old_utsname;
struct oldold_utsname;
struct resource_limit;
struct resource_limit64;
struct rusage;
struct tms;
struct sysinfo;
long sys_setns(int fd, int flags);
long sys_newuname(user_ptr<struct new_utsname> name);
long sys_uname(user_ptr<struct old_utsname> name);
long sys_olduname(user_ptr<struct oldold_utsname> name);
long sys_sethostname(user_ptr<const char> name, int len);
long sys_setdomainname(user_ptr<const char> name, int len);
long sys_gethostname(user_ptr<char> name, int len);
long sys_umask(int mask);
long sys_sysinfo(user_ptr<struct sysinfo> info);
long sys_getcpu(user_ptr<unsigned int> cpup, user_ptr<unsigned int> nodep, user_ptr<void> unused);
long sys_getrlimit(unsigned int resource, user_ptr<struct resource_limit> rlim);
long sys_old_getrlimit(unsigned int resource, user_ptr<struct resource_limit> rlim);
long sys_setrlimit(unsigned int resource, user_ptr<const struct resource_limit> rlim);
long sys_prlimit64(int pid, unsigned int resource, user_ptr<const struct resource_limit64> new_rlim,
		   user_ptr<struct resource_limit64> old_rlim);
long sys_getrusage(int who, user_ptr<struct rusage> ru);
long sys_times(user_ptr<struct tms> tbuf);
long sys_getpid(void);
long sys_gettid(void);
long sys_getppid(void);
long sys_setpgid(int pid, int pgid);
long sys_getpgid(int pid);
long sys_getpgrp(void);
long sys_getsid(int pid);
long sys_setsid(void);
long sys_getpriority(int which, int who);
long sys_setpriority(int which, int who, int niceval);
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_setuid(u32 uid);
long sys_setreuid(u32 ruid, u32 euid);
long sys_setresuid(u32 ruid, u32 euid, u32 suid);
long sys_getresuid(user_ptr<u32> ruidp, user_ptr<u32> euidp, user_ptr<u32> suidp);
long sys_setfsuid(u32 uid);
long sys_setgid(u32 gid);
long sys_setregid(u32 rgid, u32 egid);
long sys_setresgid(u32 rgid, u32 egid, u32 sgid);
long sys_getresgid(user_ptr<u32> rgidp, user_ptr<u32> egidp, user_ptr<u32> sgidp);
long sys_setfsgid(u32 gid);
long sys_setuid16(u16 uid);
long sys_setgid16(u16 gid);
long sys_setreuid16(u16 ruid, u16 euid);
long sys_setregid16(u16 rgid, u16 egid);
long sys_setresuid16(u16 ruid, u16 euid, u16 suid);
long sys_setresgid16(u16 rgid, u16 egid, u16 sgid);
long sys_setfsuid16(u16 uid);
long sys_setfsgid16(u16 gid);
long sys_getuid16(void);
long sys_geteuid16(void);
long sys_getgid16(void);
long sys_getegid16(void);
long sys_getresuid16(user_ptr<u16> ruidp, user_ptr<u16> euidp, user_ptr<u16> suidp);
long sys_getresgid16(user_ptr<u16> rgidp, user_ptr<u16> egidp, user_ptr<u16> sgidp);

// --- archproc (arch/x86/kernel/tls.cpp, process_prctl.cpp).
struct user_desc;
long sys_set_thread_area(user_ptr<struct user_desc> uinfo);
long sys_get_thread_area(user_ptr<struct user_desc> uinfo);
long sys_arch_prctl(int option, unsigned long arg2);

// --- signal (kernel/signal_syscalls.cpp).
struct kernel_siginfo;
struct sigaction_record;
struct old_sigaction;
struct kernel_stack_t;
struct kernel_sigset;
struct __kernel_timespec;
long sys_kill(int pid, int sig);
long sys_tkill(int pid, int sig);
long sys_tgkill(int tgid, int pid, int sig);
long sys_rt_sigqueueinfo(int pid, int sig, user_ptr<const struct kernel_siginfo> uinfo);
long sys_rt_tgsigqueueinfo(int tgid, int pid, int sig, user_ptr<const struct kernel_siginfo> uinfo);
long sys_rt_sigaction(int sig, user_ptr<const struct sigaction_record> act,
		      user_ptr<struct sigaction_record> oact, size_t sigsetsize);
long sys_sigaction(int sig, user_ptr<const struct old_sigaction> act,
		   user_ptr<struct old_sigaction> oact);
long sys_signal(int sig, unsigned long handler);
long sys_rt_sigprocmask(int how, user_ptr<const struct kernel_sigset> nset,
			user_ptr<struct kernel_sigset> oset, size_t sigsetsize);
long sys_sigprocmask(int how, user_ptr<const unsigned long> nset, user_ptr<unsigned long> oset);
long sys_sgetmask(void);
long sys_ssetmask(int newmask);
long sys_rt_sigpending(user_ptr<struct kernel_sigset> uset, size_t sigsetsize);
long sys_sigpending(user_ptr<unsigned long> uset);
long sys_rt_sigsuspend(user_ptr<const struct kernel_sigset> unewset, size_t sigsetsize);
long sys_sigsuspend(int unused1, int unused2, unsigned long mask);
long sys_pause(void);
long sys_rt_sigtimedwait(user_ptr<const struct kernel_sigset> uthese,
			 user_ptr<struct kernel_siginfo> uinfo,
			 user_ptr<const struct __kernel_timespec> uts, size_t sigsetsize);
long sys_rt_sigtimedwait_time32(user_ptr<const struct kernel_sigset> uthese,
				user_ptr<struct kernel_siginfo> uinfo,
				user_ptr<const struct old_timespec32> uts, size_t sigsetsize);
long sys_sigaltstack(user_ptr<const struct kernel_stack_t> uss, user_ptr<struct kernel_stack_t> uoss);
long sys_restart_syscall(void);

// --- cred (kernel/capability.cpp, kernel/groups.cpp).
struct cap_user_header;
struct cap_user_data;
long sys_capget(user_ptr<struct cap_user_header> header, user_ptr<struct cap_user_data> dataptr);
long sys_capset(user_ptr<struct cap_user_header> header, user_ptr<const struct cap_user_data> data);
long sys_getgroups(int gidsetsize, user_ptr<u32> grouplist);
long sys_setgroups(int gidsetsize, user_ptr<const u32> grouplist);
long sys_getgroups16(int gidsetsize, user_ptr<u16> grouplist);
long sys_setgroups16(int gidsetsize, user_ptr<const u16> grouplist);

// --- exit (kernel/exit.cpp, kernel/wait.cpp).
struct rusage;
long sys_exit(int error_code);
long sys_exit_group(int error_code);
long sys_wait4(int upid, user_ptr<int> stat_addr, int options, user_ptr<struct rusage> ru);
long sys_waitpid(int pid, user_ptr<int> stat_addr, int options);
long sys_waitid(int which, int upid, user_ptr<void> infop, int options, user_ptr<struct rusage> ru);

// --- delivery (arch/x86/kernel/signal.cpp; also in zantor/signal_deliver.h).
struct pt_regs;
long sys_sigreturn(struct pt_regs *regs);
long sys_rt_sigreturn(struct pt_regs *regs);
