// Limit conversions and the first task's limits, the uname layouts and the old release
// numbering, sysinfo's unit folding, the 16-bit id conversions, and the host and domain name
// setters over a fake current task and fake user memory.
#include <gtest/gtest.h>
#include <string.h>

#include <zantor/errno.h>
#include <zantor/resource.h>
#include <zantor/sched.h>
#include <zantor/syscalls.h>
#include <zantor/utsname.h>

#include "nsinfo_fakes.h"
#include "shim.h"
#include "sys_ids.h"

namespace {

TEST(RlimitTable, FirstTaskLimits)
{
	struct resource_limit t[RESOURCE_LIMIT_COUNT];

	rlimit_initial_table(t, 7000);
	struct row { int index; u32 soft, hard; };
	const row rows[] = {
		{ RLIMIT_CPU, LIMIT_UNLIMITED, LIMIT_UNLIMITED },
		{ RLIMIT_STACK, 8388608, LIMIT_UNLIMITED },
		{ RLIMIT_CORE, 0, LIMIT_UNLIMITED },
		{ RLIMIT_NPROC, 3500, 3500 },
		{ RLIMIT_NOFILE, 1024, 4096 },
		{ RLIMIT_MEMLOCK, 8388608, 8388608 },
		{ RLIMIT_SIGPENDING, 3500, 3500 },
		{ RLIMIT_MSGQUEUE, 819200, 819200 },
		{ RLIMIT_NICE, 0, 0 },
		{ RLIMIT_RTPRIO, 0, 0 },
		{ RLIMIT_RTTIME, LIMIT_UNLIMITED, LIMIT_UNLIMITED },
	};
	for (const row &r : rows) {
		EXPECT_EQ(t[r.index].soft, r.soft) << "index " << r.index;
		EXPECT_EQ(t[r.index].hard, r.hard) << "index " << r.index;
	}
}

TEST(RlimitTable, ThreadCeilingSetsOnlyProcessesAndPendingSignals)
{
	struct resource_limit t[RESOURCE_LIMIT_COUNT];

	rlimit_initial_table(t, 100);
	rlimit_thread_ceiling_set(t, 31);
	EXPECT_EQ(t[RLIMIT_NPROC].soft, 15u);
	EXPECT_EQ(t[RLIMIT_NPROC].hard, 15u);
	EXPECT_EQ(t[RLIMIT_SIGPENDING].soft, 15u);
	EXPECT_EQ(t[RLIMIT_SIGPENDING].hard, 15u);
	EXPECT_EQ(t[RLIMIT_NOFILE].soft, 1024u);
	EXPECT_EQ(t[RLIMIT_STACK].soft, 8388608u);
}

TEST(RlimitConvert, OldCallCeiling)
{
	struct row { u32 in, out; };
	const row rows[] = {
		{ LIMIT_UNLIMITED, 0x7fffffff }, { 0x80000000u, 0x7fffffff },
		{ 0x7fffffff, 0x7fffffff }, { 8388608, 8388608 }, { 0, 0 },
	};
	for (const row &r : rows) {
		struct resource_limit in = { r.in, r.in };
		struct resource_limit out = rlimit_to_old(&in);

		EXPECT_EQ(out.soft, r.out) << std::hex << r.in;
		EXPECT_EQ(out.hard, r.out) << std::hex << r.in;
	}
}

TEST(RlimitConvert, SixtyFourBitForms)
{
	struct row { u64 in; u32 stored; u64 read_back; };
	const row rows[] = {
		{ 1ull << 32, LIMIT_UNLIMITED, ~0ull },
		{ ~0ull, LIMIT_UNLIMITED, ~0ull },
		{ 0xffffffffull, LIMIT_UNLIMITED, ~0ull },
		{ 0xfffffffeull, 0xfffffffeu, 0xfffffffeull },
		{ 1024, 1024, 1024 },
		{ 0, 0, 0 },
	};
	for (const row &r : rows) {
		struct resource_limit64 in = { r.in, r.in };
		struct resource_limit stored = rlimit_from_64(&in);
		struct resource_limit64 back = rlimit_to_64(&stored);

		EXPECT_EQ(stored.soft, r.stored) << std::hex << r.in;
		EXPECT_EQ(stored.hard, r.stored) << std::hex << r.in;
		EXPECT_EQ(back.soft, r.read_back) << std::hex << r.in;
		EXPECT_EQ(back.hard, r.read_back) << std::hex << r.in;
	}
}

struct new_utsname sample_names()
{
	struct new_utsname n;

	memset(&n, 0x5a, sizeof(n));   // garbage after each terminator must not leak into copies
	strcpy(n.sysname, "Orvik");
	strcpy(n.nodename, "a-rather-long-host-name");
	strcpy(n.release, "0.1.0");
	strcpy(n.version, "#1 SMP PREEMPT_DYNAMIC");
	strcpy(n.machine, "i386");
	strcpy(n.domainname, "(none)");
	return n;
}

TEST(UnameLayout, FiveFieldRecordIsThePrefix)
{
	struct new_utsname n = sample_names();
	struct old_utsname o;

	uts_fill_old(&n, &o);
	EXPECT_EQ(memcmp(&o, &n, sizeof(o)), 0);
}

TEST(UnameLayout, ShortRecordKeepsEightBytesAndAZero)
{
	struct new_utsname n = sample_names();
	struct oldold_utsname o;

	uts_fill_oldold(&n, &o);
	EXPECT_STREQ(o.sysname, "Orvik");
	EXPECT_STREQ(o.nodename, "a-rather");
	EXPECT_STREQ(o.release, "0.1.0");
	EXPECT_STREQ(o.version, "#1 SMP P");
	EXPECT_STREQ(o.machine, "i386");
}

TEST(UnameLayout, OldReleaseNumbering)
{
	struct row { const char *release; size_t size; const char *shown; };
	const row rows[] = {
		{ "0.1.0", UTS_FIELD_LEN, "2.6.61" },
		{ "6.12.3-rc1", UTS_FIELD_LEN, "2.6.72-rc1" },
		{ "6.12.3.4-x", UTS_FIELD_LEN, "2.6.72.4-x" },
		{ "6.12.3-rc1", UTS_OLDOLD_FIELD_LEN, "2.6.72-r" },
		{ "5.4", UTS_FIELD_LEN, "2.6.64" },
	};
	for (const row &r : rows) {
		char buf[UTS_FIELD_LEN];
		size_t len = uname_release_2_6(r.release, buf, r.size);

		EXPECT_STREQ(buf, r.shown) << r.release;
		EXPECT_EQ(len, strlen(r.shown)) << r.release;
	}
}

TEST(SysinfoUnits, FoldsThePageUnitWhenBytesFit)
{
	struct sysinfo info = {};

	info.totalram = 131072;   // 512 MiB in pages
	info.freeram = 1000;
	info.sharedram = 3;
	info.mem_unit = 4096;
	sysinfo_fold_unit(&info);
	EXPECT_EQ(info.mem_unit, 1u);
	EXPECT_EQ(info.totalram, 131072u * 4096);
	EXPECT_EQ(info.freeram, 1000u * 4096);
	EXPECT_EQ(info.sharedram, 3u * 4096);
}

TEST(SysinfoUnits, KeepsThePageUnitWhenBytesOverflow)
{
	struct sysinfo info = {};

	info.totalram = 0x100000;   // 4 GiB in pages
	info.freeram = 5;
	info.mem_unit = 4096;
	sysinfo_fold_unit(&info);
	EXPECT_EQ(info.mem_unit, 4096u);
	EXPECT_EQ(info.totalram, 0x100000u);
	EXPECT_EQ(info.freeram, 5u);

	// RAM plus swap overflowing 32 bits in pages already keeps the unit too.
	info.totalram = 0xffffffffu;
	info.totalswap = 2;
	sysinfo_fold_unit(&info);
	EXPECT_EQ(info.mem_unit, 4096u);
}

TEST(Ids16, Conversions)
{
	EXPECT_EQ(id16_to_uid(0xffff), (uid_t)-1);
	EXPECT_EQ(id16_to_gid(0xffff), (gid_t)-1);
	EXPECT_EQ(id16_to_uid(0xfffe), 0xfffeu);
	EXPECT_EQ(id16_to_uid(0), 0u);
	struct row { u32 id; u16 shown; };
	const row rows[] = { { 70000, 65534 }, { 0x10000, 65534 }, { 0xffff, 0xffff }, { 1000, 1000 }, { 0, 0 } };
	for (const row &r : rows)
		EXPECT_EQ(uid_to_id16(r.id, 65534), r.shown) << r.id;
	// Only the overflow id's low 16 bits are reported.
	EXPECT_EQ(uid_to_id16(70000, 0x12345), 0x2345);
}

class HostName : public ::testing::Test {
protected:
	void SetUp() override
	{
		shim_reset();
		nsinfo_test_capable = true;
		memset(&nsinfo_test_uts, 0, sizeof(nsinfo_test_uts));
		strcpy(nsinfo_test_uts.name.nodename, "(none)");
		strcpy(nsinfo_test_uts.name.domainname, "(none)");
		user = (char *)shim_user_map(128);
	}
	void TearDown() override { shim_user_unmap(user); }

	user_ptr<const char> at(const char *p) { return user_ptr<const char>((uintptr_t)p); }

	char *user;
};

TEST_F(HostName, LengthRows)
{
	memset(user, 'h', 128);
	EXPECT_EQ(sys_sethostname(at(user), 64), 0);
	EXPECT_EQ(strlen(nsinfo_test_uts.name.nodename), 64u);
	EXPECT_EQ(nsinfo_test_uts.name.nodename[64], 0);

	EXPECT_EQ(sys_sethostname(at(user), 65), -EINVAL);
	EXPECT_EQ(sys_sethostname(at(user), -1), -EINVAL);
	EXPECT_EQ(strlen(nsinfo_test_uts.name.nodename), 64u);

	EXPECT_EQ(sys_sethostname(at(user), 0), 0);
	EXPECT_STREQ(nsinfo_test_uts.name.nodename, "");
	// The domain name is a separate field.
	EXPECT_STREQ(nsinfo_test_uts.name.domainname, "(none)");
}

TEST_F(HostName, ShorterNameClearsTheRestOfTheField)
{
	memcpy(user, "longer-name", 11);
	ASSERT_EQ(sys_setdomainname(at(user), 11), 0);
	memcpy(user, "ab", 2);
	ASSERT_EQ(sys_setdomainname(at(user), 2), 0);
	EXPECT_STREQ(nsinfo_test_uts.name.domainname, "ab");
	for (size_t i = 2; i < UTS_FIELD_LEN; i++)
		EXPECT_EQ(nsinfo_test_uts.name.domainname[i], 0) << i;
}

TEST_F(HostName, RefusalsLeaveTheNameAlone)
{
	memcpy(user, "new", 3);
	nsinfo_test_capable = false;
	EXPECT_EQ(sys_sethostname(at(user), 3), -EPERM);
	// The permission check comes before the length check.
	EXPECT_EQ(sys_sethostname(at(user), 65), -EPERM);
	nsinfo_test_capable = true;
	// A name running into the unreadable page faults.
	EXPECT_EQ(sys_sethostname(at(user + 126), 3), -EFAULT);
	EXPECT_STREQ(nsinfo_test_uts.name.nodename, "(none)");
}

TEST_F(HostName, GetHostNameShortBufferGetsAnUnterminatedPrefix)
{
	strcpy(nsinfo_test_uts.name.nodename, "zantor-host");
	char *out = user;

	memset(out, 'x', 16);
	EXPECT_EQ(sys_gethostname(user_ptr<char>((uintptr_t)out), 4), 0);
	EXPECT_EQ(memcmp(out, "zant", 4), 0);
	EXPECT_EQ(out[4], 'x');
	EXPECT_EQ(sys_gethostname(user_ptr<char>((uintptr_t)out), 64), 0);
	EXPECT_STREQ(out, "zantor-host");
	EXPECT_EQ(sys_gethostname(user_ptr<char>((uintptr_t)out), -1), -EINVAL);
}

TEST_F(HostName, UnameReportsTheNamespaceAndFaults)
{
	struct new_utsname *out = (struct new_utsname *)shim_user_map(sizeof(struct new_utsname));

	strcpy(nsinfo_test_uts.name.sysname, "Orvik");
	strcpy(nsinfo_test_uts.name.machine, "i386");
	nsinfo_test_task.personality = 0;
	ASSERT_EQ(sys_newuname(user_ptr<struct new_utsname>((uintptr_t)out)), 0);
	EXPECT_STREQ(out->sysname, "Orvik");
	EXPECT_STREQ(out->nodename, "(none)");
	EXPECT_STREQ(out->machine, "i386");

	// The 32-bit personality reports i686.
	nsinfo_test_task.personality = PERSONALITY_32BIT;
	ASSERT_EQ(sys_newuname(user_ptr<struct new_utsname>((uintptr_t)out)), 0);
	EXPECT_STREQ(out->machine, "i686");
	nsinfo_test_task.personality = 0;

	EXPECT_EQ(sys_uname(user_ptr<struct old_utsname>()), -EFAULT);
	EXPECT_EQ(sys_olduname(user_ptr<struct oldold_utsname>()), -EFAULT);
	EXPECT_EQ(sys_newuname(user_ptr<struct new_utsname>((uintptr_t)out + 1)), -EFAULT);
	shim_user_unmap(out);
}

} // namespace
