// Information rows: ids, host names, umask, limits, times, sysinfo, getcpu and priority.
#include "rows.h"

static bool str_eq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

struct uts { char f[6][65]; };
enum { UTS_SYSNAME, UTS_NODENAME, UTS_RELEASE, UTS_VERSION, UTS_MACHINE, UTS_DOMAIN };

struct rlimit32 { unsigned long cur, max; };
struct rlimit64 { unsigned long long cur, max; };

constexpr unsigned long UNLIMITED = ~0ul;

static void row_ids(void)
{
	long pid = syscall(NR_getpid), tid = syscall(NR_gettid), ppid = syscall(NR_getppid);
	long ids[4] = { syscall(NR_getuid), syscall(NR_geteuid), syscall(NR_getgid), syscall(NR_getegid) };
	if (pid > 1 && pid == tid && ppid == 1 && !ids[0] && !ids[1] && !ids[2] && !ids[3])
		ok("user/info-ids");
	else
		not_ok("user/info-ids", "pid %ld tid %ld ppid %ld ids %ld %ld %ld %ld", pid, tid, ppid,
		       ids[0], ids[1], ids[2], ids[3]);
}

static void row_uname(void)
{
	struct uts u = {};
	long r = syscall(NR_newuname, (long)&u);
	if (r == 0 && str_eq(u.f[UTS_SYSNAME], "Orvik") && str_eq(u.f[UTS_NODENAME], "(none)") &&
	    str_eq(u.f[UTS_MACHINE], "i386"))
		ok("user/info-uname");
	else
		not_ok("user/info-uname", "%ld: \"%s\" \"%s\" \"%s\"", r, u.f[UTS_SYSNAME],
		       u.f[UTS_NODENAME], u.f[UTS_MACHINE]);
}

static void row_sethostname(void)
{
	char name[65];
	for (int i = 0; i < 65; i++)
		name[i] = (char)('a' + i % 26);
	long r64 = syscall(NR_sethostname, (long)name, 64);
	struct uts u = {};
	syscall(NR_newuname, (long)&u);
	bool full = u.f[UTS_NODENAME][63] == name[63] && u.f[UTS_NODENAME][64] == 0;
	long r65 = syscall(NR_sethostname, (long)name, 65);
	long r0 = syscall(NR_sethostname, (long)name, 0);
	struct uts e = {};
	syscall(NR_newuname, (long)&e);
	bool empty = e.f[UTS_NODENAME][0] == 0;
	syscall(NR_sethostname, (long)"(none)", 6);
	if (r64 == 0 && full && r65 == -E_INVAL && r0 == 0 && empty)
		ok("user/info-sethostname");
	else
		not_ok("user/info-sethostname", "64: %ld (terminated %d), 65: %ld, 0: %ld (empty %d)", r64,
		       full, r65, r0, empty);
}

static void row_umask(void)
{
	long old = syscall(NR_umask, 077);
	long back = syscall(NR_umask, old);
	CHECK("user/info-umask", old >= 0 && back == 077);
}

static void row_getrlimit(void)
{
	struct limit_row { int resource; unsigned long cur, max; bool check_max; };
	static const limit_row rows[] = {
		{ 3, 8388608, UNLIMITED, true },  // stack
		{ 4, 0, UNLIMITED, true },        // core
		{ 7, 1024, 4096, true },          // nofile
		{ 8, 8388608, 0, false },         // memlock
		{ 12, 819200, 0, false },         // msgqueue
		{ 13, 0, 0, false },              // nice
		{ 14, 0, 0, false },              // rtprio
	};
	for (const limit_row &row : rows) {
		struct rlimit32 l = {};
		long r = syscall(NR_getrlimit, row.resource, (long)&l);
		if (r != 0 || l.cur != row.cur || (row.check_max && l.max != row.max)) {
			not_ok("user/info-getrlimit", "resource %d: %ld, %lu / %lu", row.resource, r, l.cur,
			       l.max);
			return;
		}
	}
	struct rlimit32 old = {};
	long r = syscall(NR_old_getrlimit, 3, (long)&old);
	if (r != 0 || old.max != 0x7fffffff)
		not_ok("user/info-getrlimit", "old stack maximum: %ld, 0x%lx", r, old.max);
	else
		ok("user/info-getrlimit");

	// The process and pending-signal limits come from the thread ceiling.
	struct rlimit32 nproc = {}, sigpending = {};
	syscall(NR_getrlimit, 6, (long)&nproc);
	syscall(NR_getrlimit, 11, (long)&sigpending);
	if (nproc.cur == 0 || nproc.cur != sigpending.cur || nproc.max != nproc.cur)
		not_ok("user/info-getrlimit-nproc", "nproc %lu / %lu, sigpending %lu", nproc.cur,
		       nproc.max, sigpending.cur);
	else
		ok("user/info-getrlimit-nproc");
}

static void row_prlimit64(void)
{
	struct rlimit64 set = { 1ull << 32, 1ull << 32 }, got = {};
	long r = syscall(NR_prlimit64, 0, 4, (long)&set, 0);
	long r2 = syscall(NR_prlimit64, 0, 4, 0, (long)&got);
	struct rlimit64 back = { 0, ~0ull };
	syscall(NR_prlimit64, 0, 4, (long)&back, 0);
	if (r == 0 && r2 == 0 && got.cur == ~0ull && got.max == ~0ull)
		ok("user/info-prlimit64");
	else
		not_ok("user/info-prlimit64", "%ld %ld, 0x%llx / 0x%llx", r, r2, got.cur, got.max);
}

static void row_times_sysinfo_cpu(void)
{
	long t = syscall(NR_times, 0);
	CHECK("user/info-times", t > 0);

	struct { long uptime; unsigned long loads[3], totalram, freeram, sharedram, bufferram,
		 totalswap, freeswap; unsigned short procs, pad; unsigned long totalhigh, freehigh;
		 unsigned int mem_unit; char f[8]; } si = {};
	static_assert(sizeof si == 64);
	long r = syscall(NR_sysinfo, (long)&si);
	if (r == 0 && si.uptime > 0 && si.procs >= 3 && si.mem_unit == 1)
		ok("user/info-sysinfo");
	else
		not_ok("user/info-sysinfo", "%ld: uptime %ld, procs %u, mem_unit %u", r, si.uptime,
		       si.procs, si.mem_unit);

	unsigned int cpu = 7, node = 7;
	r = syscall(NR_getcpu, (long)&cpu, (long)&node, 0);
	CHECK("user/info-getcpu", r == 0 && cpu == 0 && node == 0);
	r = syscall(NR_getpriority, 0, 0);
	CHECK("user/info-getpriority", r == 20);
}

void rows_info(void)
{
	row_ids();
	row_uname();
	row_sethostname();
	row_umask();
	row_getrlimit();
	row_prlimit64();
	row_times_sysinfo_cpu();
}
