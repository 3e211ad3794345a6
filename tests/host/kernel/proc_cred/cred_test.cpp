// Credentials on the host: id-map lookup in both directions (inline and searched maps), the
// credential order of cred_fscmp, group membership over sorted lists, the capability rules
// (cap_capable, capset's checks, the user-id fix-ups, the nice check) and capget/capset's user
// format and version handshake.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/seq_file.h>
#include <zantor/sched.h>
#include <zantor/slab.h>
#include <zantor/user_namespace.h>

#include "cred_fakes.h"
#include "containers_shim.h"
#include "format_shim.h"
#include "shim.h"

namespace {

class CredTest : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static bool ready;
		if (!ready) {
			cred_init();
			ready = true;
		}
	}
	void SetUp() override
	{
		cred_test_task.objective_cred = &init_cred;
		cred_test_task.subjective_cred = &init_cred;
		cred_test_task.task_flags = 0;
		cred_test_other.objective_cred = &init_cred;
		cred_test_other.subjective_cred = &init_cred;
	}
	// Makes cred the current task's credentials (the test keeps the record).
	static void act_as(const struct cred *cred)
	{
		cred_test_task.objective_cred = cred;
		cred_test_task.subjective_cred = cred;
	}
};

struct map_row {
	const char *what;
	u32 key;
	u32 count;
	bool down;
	u32 want;
};

// Two inline extents: 0..9 -> 1000..1009 and 100..100 -> 5.
TEST_F(CredTest, IdMapInlineLookup)
{
	struct id_map map = {};
	map.extent[0] = { 0, 1000, 10 };
	map.extent[1] = { 100, 5, 1 };
	map.nr_extents = 2;
	const map_row rows[] = {
		{ "first id", 0, 1, true, 1000 },
		{ "last id of an extent", 9, 1, true, 1009 },
		{ "past the extent", 10, 1, true, (u32)-1 },
		{ "second extent", 100, 1, true, 5 },
		{ "range inside one extent", 2, 8, true, 1002 },
		{ "range leaving the extent", 2, 9, true, (u32)-1 },
		{ "up: lower id", 1005, 1, false, 5 },
		{ "up: second extent", 5, 1, false, 100 },
		{ "up: unmapped", 999, 1, false, (u32)-1 },
	};
	for (const map_row &r : rows) {
		u32 got = r.down ? id_map_down(&map, r.key, r.count) : id_map_up(&map, r.key, r.count);
		EXPECT_EQ(got, r.want) << r.what;
	}
}

// Six extents: the sorted forward and reverse arrays are binary-searched.
TEST_F(CredTest, IdMapSearchedLookup)
{
	struct id_extent forward[6], reverse[6];
	for (u32 i = 0; i < 6; i++)
		forward[i] = { i * 100, 60000 - i * 1000, 10 };  // lower ids descend
	for (u32 i = 0; i < 6; i++)
		reverse[i] = forward[5 - i];
	struct id_map map = {};
	map.forward = forward;
	map.reverse = reverse;
	map.nr_extents = 6;
	const map_row rows[] = {
		{ "first extent", 0, 1, true, 60000 },
		{ "last extent's last id", 509, 1, true, 55009 },
		{ "middle extent", 305, 1, true, 57005 },
		{ "gap between extents", 50, 1, true, (u32)-1 },
		{ "range crossing an extent end", 305, 10, true, (u32)-1 },
		{ "up: smallest lower id", 55000, 1, false, 500 },
		{ "up: largest lower id", 60009, 1, false, 9 },
		{ "up: gap", 59000 - 1, 1, false, (u32)-1 },
	};
	for (const map_row &r : rows) {
		u32 got = r.down ? id_map_down(&map, r.key, r.count) : id_map_up(&map, r.key, r.count);
		EXPECT_EQ(got, r.want) << r.what;
	}
}

// A namespace whose maps were never written reads every id as the overflow id.
TEST_F(CredTest, UnmappedNamespaceReadsOverflowIds)
{
	struct user_namespace ns = {};
	ns.parent = &init_user_ns;
	ns.level = 1;
	EXPECT_EQ(make_kuid(&ns, 0), INVALID_UID);
	EXPECT_EQ(from_kuid(&ns, 0), (uid_t)-1);
	EXPECT_EQ(from_kuid_munged(&ns, 0), 65534u);
	EXPECT_EQ(from_kgid_munged(&ns, 1000), 65534u);
	EXPECT_EQ(from_kuid_munged(&init_user_ns, 70000), 70000u);
	EXPECT_EQ(make_kuid(&init_user_ns, 4294967295u), INVALID_UID);
}

struct group_list *make_groups(std::initializer_list<kgid_t> ids)
{
	struct group_list *gl = groups_alloc((int)ids.size());
	int i = 0;
	for (kgid_t g : ids)
		gl->gid[i++] = g;
	groups_sort(gl);
	return gl;
}

TEST_F(CredTest, FscmpOrder)
{
	struct group_list *g12 = make_groups({ 2, 1 });
	struct group_list *g12b = make_groups({ 1, 2 });
	struct group_list *g13 = make_groups({ 1, 3 });
	struct group_list *g1 = make_groups({ 1 });
	struct group_list *gbig = make_groups({ 0x80000000u });
	struct group_list *gsmall = make_groups({ 5 });
	struct cred a = {}, b = {};
	struct row {
		const char *what;
		kuid_t fsuid_a, fsuid_b;
		kgid_t fsgid_a, fsgid_b;
		struct group_list *ga, *gb;
		int want;
	} rows[] = {
		{ "fsuid smaller", 1, 2, 0, 0, nullptr, nullptr, -1 },
		{ "fsuid compared unsigned", 0x80000000u, 1, 0, 0, nullptr, nullptr, 1 },
		{ "fsgid decides", 1, 1, 9, 3, nullptr, nullptr, 1 },
		{ "same lists", 1, 1, 1, 1, g12, g12, 0 },
		{ "no list sorts first", 1, 1, 1, 1, nullptr, g1, -1 },
		{ "list after none", 1, 1, 1, 1, g1, nullptr, 1 },
		{ "fewer groups first", 1, 1, 1, 1, g1, g12, -1 },
		{ "equal contents", 1, 1, 1, 1, g12, g12b, 0 },
		{ "ids compared in order", 1, 1, 1, 1, g13, g12, 1 },
		{ "ids compared unsigned", 1, 1, 1, 1, gbig, gsmall, 1 },
	};
	for (const row &r : rows) {
		a.fsuid = r.fsuid_a;
		b.fsuid = r.fsuid_b;
		a.fsgid = r.fsgid_a;
		b.fsgid = r.fsgid_b;
		a.groups = r.ga;
		b.groups = r.gb;
		EXPECT_EQ(cred_fscmp(&a, &b), r.want) << r.what;
	}
	EXPECT_EQ(cred_fscmp(&a, &a), 0);
	for (struct group_list *g : { g12, g12b, g13, g1, gbig, gsmall })
		put_group_list(g);
}

// The smallest and largest id of sorted lists of one, two and three groups, an absent id
// between them, and the fsgid itself.
TEST_F(CredTest, InGroupFindsEveryMember)
{
	for (int n = 1; n <= 3; n++) {
		struct group_list *gl = groups_alloc(n);
		for (int i = 0; i < n; i++)
			gl->gid[n - 1 - i] = 10 + 10 * (u32)i;  // written descending, sorted below
		groups_sort(gl);
		struct cred c = init_cred;
		c.fsgid = 7;
		c.egid = 8;
		c.groups = gl;
		act_as(&c);
		EXPECT_TRUE(in_group_p(10)) << n;
		EXPECT_TRUE(in_group_p(10 * (u32)n)) << n;
		EXPECT_FALSE(in_group_p(15)) << n;
		EXPECT_FALSE(in_group_p(10 * (u32)n + 1)) << n;
		EXPECT_FALSE(in_group_p(0)) << n;
		EXPECT_TRUE(in_group_p(7)) << n;
		EXPECT_FALSE(in_group_p(8)) << n;
		EXPECT_TRUE(in_egroup_p(8)) << n;
		act_as(&init_cred);
		put_group_list(gl);
	}
	EXPECT_FALSE(groups_contains(nullptr, 0));
}

// Namespaces: init > a (owned by 1000) > a1 (owned by 2000); init > b (owned by 3000).
struct ns_tree {
	struct user_namespace a = {}, a1 = {}, b = {};
	ns_tree()
	{
		a.parent = &init_user_ns;
		a.level = 1;
		a.owner = 1000;
		a1.parent = &a;
		a1.level = 2;
		a1.owner = 2000;
		b.parent = &init_user_ns;
		b.level = 1;
		b.owner = 3000;
	}
};

TEST_F(CredTest, CapCapableRows)
{
	ns_tree t;
	struct cred root = init_cred;
	struct cred user1000 = init_cred;
	user1000.uid = user1000.euid = 1000;
	user1000.caps_effective = 0;
	struct cred in_a = init_cred;
	in_a.user_ns = &t.a;
	in_a.caps_effective = cap_bit(CAP_SYS_ADMIN);
	in_a.euid = 1000;
	struct cred in_a_2000 = in_a;
	in_a_2000.euid = 2000;
	in_a_2000.caps_effective = 0;
	struct row {
		const char *what;
		const struct cred *cred;
		struct user_namespace *ns;
		int cap;
		int want;
	} rows[] = {
		{ "root in its own namespace", &root, &init_user_ns, CAP_SYS_ADMIN, 0 },
		{ "root reaches every child", &root, &t.a1, CAP_RESTORE_PROCESSES, 0 },
		{ "empty set", &user1000, &init_user_ns, CAP_SIGNAL_OTHERS, -EPERM },
		{ "owner of a child holds all in it", &user1000, &t.a, CAP_SET_FILE_CAPS, 0 },
		{ "and below it", &user1000, &t.a1, CAP_SYS_ADMIN, 0 },
		{ "not the owner of a sibling", &user1000, &t.b, CAP_SYS_ADMIN, -EPERM },
		{ "effective set inside", &in_a, &t.a, CAP_SYS_ADMIN, 0 },
		{ "missing inside", &in_a, &t.a, CAP_SET_USER_IDS, -EPERM },
		{ "set inside reaches children", &in_a, &t.a1, CAP_SYS_ADMIN, 0 },
		{ "never the parent", &in_a, &init_user_ns, CAP_SYS_ADMIN, -EPERM },
		{ "never a sibling", &in_a, &t.b, CAP_SYS_ADMIN, -EPERM },
		{ "owner inside a namespace", &in_a_2000, &t.a1, CAP_SYS_NICE, 0 },
	};
	for (const row &r : rows) {
		EXPECT_EQ(cap_capable(r.cred, r.ns, r.cap, CAP_OPT_NONE), r.want) << r.what;
		EXPECT_EQ(cap_capable(r.cred, r.ns, r.cap, CAP_OPT_NOAUDIT), r.want) << r.what;
	}
}

TEST_F(CredTest, CapsetCheckRows)
{
	const kernel_cap_t A = cap_bit(1), B = cap_bit(2), C = cap_bit(3), HI = cap_bit(40);
	struct cred caller = init_cred;
	caller.caps_effective = 0;
	caller.caps_permitted = A | B;
	caller.caps_inheritable = C;
	caller.caps_bounding = A | B | C;
	caller.caps_ambient = A | C;
	struct row {
		const char *what;
		bool setpcap;
		kernel_cap_t e, i, p;
		int want;
	} rows[] = {
		{ "drop everything", false, 0, 0, 0, 0 },
		{ "keep as is", false, 0, C, A | B, 0 },
		{ "inheritable from permitted", false, A, A | C, A | B, 0 },
		{ "inheritable beyond permitted", false, 0, HI, A | B, -EPERM },
		{ "beyond bounding even with setpcap", true, 0, HI, A | B, -EPERM },
		{ "raise permitted", false, 0, C, A | B | C, -EPERM },
		{ "effective beyond new permitted", false, B, 0, A, -EPERM },
	};
	for (const row &r : rows) {
		caller.caps_effective = r.setpcap ? cap_bit(CAP_SET_PROCESS_CAPS) : 0;
		caller.caps_bounding = A | B | C | (r.setpcap ? 0 : 0);
		act_as(&caller);
		struct cred new_cred = caller;
		EXPECT_EQ(lsm_capset_check(&new_cred, &caller, r.e, r.i, r.p), r.want) << r.what;
		if (r.want == 0) {
			EXPECT_EQ(new_cred.caps_effective, r.e) << r.what;
			EXPECT_EQ(new_cred.caps_inheritable, r.i) << r.what;
			EXPECT_EQ(new_cred.caps_permitted, r.p) << r.what;
			EXPECT_EQ(new_cred.caps_ambient, caller.caps_ambient & r.p & r.i) << r.what;
		}
	}
	act_as(&init_cred);
}

TEST_F(CredTest, SetuidFixupRows)
{
	const kernel_cap_t P = cap_bit(CAP_CHOWN) | cap_bit(CAP_SYS_ADMIN) | cap_bit(CAP_MAC_OVERRIDE);
	struct row {
		const char *what;
		int kind;
		kuid_t old_uid, old_euid, old_fsuid;
		kuid_t uid, euid, suid, fsuid;
		u32 securebits;
		kernel_cap_t want_p, want_e, want_amb;
	} rows[] = {
		{ "leaving root drops all", LSM_SETID_RES, 0, 0, 0, 1000, 1000, 1000, 1000, 0, 0, 0, 0 },
		{ "keep-caps keeps permitted", LSM_SETID_RES, 0, 0, 0, 1000, 1000, 1000, 1000,
		  SECBIT_KEEP_CAPS, P, 0, 0 },
		{ "saved root keeps permitted", LSM_SETID_RE, 0, 0, 0, 1000, 1000, 0, 1000, 0, P, 0, P },
		{ "euid back to root", LSM_SETID_ID, 1000, 1000, 1000, 1000, 0, 0, 0, 0, P, P, P },
		{ "no fix-up bit", LSM_SETID_RES, 0, 0, 0, 1000, 1000, 1000, 1000,
		  SECBIT_NO_SETUID_FIXUP, P, P, P },
		{ "fsuid leaves root", LSM_SETID_FS, 0, 0, 0, 0, 0, 0, 1000, 0, P,
		  P & ~CAP_FS_MASK, P },
	};
	for (const row &r : rows) {
		struct cred old = init_cred;
		old.uid = old.suid = r.old_uid;
		old.euid = r.old_euid;
		old.fsuid = r.old_fsuid;
		old.caps_permitted = old.caps_effective = old.caps_ambient = P;
		old.secure_bits = r.securebits;
		if (r.old_euid != 0)
			old.caps_effective = 0;
		struct cred new_cred = old;
		new_cred.uid = r.uid;
		new_cred.euid = r.euid;
		new_cred.suid = r.suid;
		new_cred.fsuid = r.fsuid;
		EXPECT_EQ(lsm_cred_setuid_check(&new_cred, &old, r.kind), 0) << r.what;
		EXPECT_EQ(new_cred.caps_permitted, r.want_p) << r.what;
		EXPECT_EQ(new_cred.caps_effective, r.want_e) << r.what;
		EXPECT_EQ(new_cred.caps_ambient, r.want_amb) << r.what;
	}
	struct cred c = init_cred;
	EXPECT_EQ(lsm_cred_setuid_check(&c, &init_cred, 3), -EINVAL);
}

TEST_F(CredTest, NiceCheck)
{
	struct cred weak = init_cred;
	weak.uid = weak.euid = 1000;
	weak.caps_permitted = weak.caps_effective = cap_bit(CAP_CHOWN);
	// A target with no more permitted capabilities than the caller.
	struct cred target = weak;
	cred_test_other.objective_cred = &target;
	act_as(&weak);
	EXPECT_EQ(capability_nice_check(&cred_test_other), 0);
	// A target with more needs CAP_NICE_OTHERS, which marks privilege use.
	cred_test_other.objective_cred = &init_cred;
	EXPECT_EQ(capability_nice_check(&cred_test_other), -EPERM);
	weak.caps_effective |= cap_bit(CAP_NICE_OTHERS);
	EXPECT_EQ(capability_nice_check(&cred_test_other), 0);
	EXPECT_TRUE(cred_test_task.task_flags & TF_SUPERPRIV);
	act_as(&init_cred);
}

struct user_area {
	struct cap_user_header *header;
	struct cap_user_data *data;  // two records
	user_area()
	{
		header = (struct cap_user_header *)shim_user_map(sizeof(*header));
		data = (struct cap_user_data *)shim_user_map(2 * sizeof(*data));
	}
	~user_area()
	{
		shim_user_unmap(header);
		shim_user_unmap(data);
	}
	user_ptr<struct cap_user_header> uheader() { return shim_uptr<struct cap_user_header>(header); }
	user_ptr<struct cap_user_data> udata() { return shim_uptr<struct cap_user_data>(data); }
};

TEST_F(CredTest, CapgetVersions)
{
	user_area u;
	struct row {
		const char *what;
		u32 version;
		bool null_data;
		long want;
		u32 version_after;
		size_t bytes;  // data bytes written
	} rows[] = {
		{ "probe with version 0", 0, true, 0, CAPABILITY_VERSION_3, 0 },
		{ "unknown version with data", 0x12345678, false, -EINVAL, CAPABILITY_VERSION_3, 0 },
		{ "version 1", CAPABILITY_VERSION_1, false, 0, CAPABILITY_VERSION_1, 12 },
		{ "version 2", CAPABILITY_VERSION_2, false, 0, CAPABILITY_VERSION_2, 24 },
		{ "version 3", CAPABILITY_VERSION_3, false, 0, CAPABILITY_VERSION_3, 24 },
		{ "version 3 without data", CAPABILITY_VERSION_3, true, 0, CAPABILITY_VERSION_3, 0 },
	};
	for (const row &r : rows) {
		*u.header = { r.version, 0 };
		memset(u.data, 0xa5, 2 * sizeof(*u.data));
		long ret = sys_capget(u.uheader(), r.null_data ? user_ptr<struct cap_user_data>()
							       : u.udata());
		EXPECT_EQ(ret, r.want) << r.what;
		EXPECT_EQ(u.header->version, r.version_after) << r.what;
		const unsigned char *bytes = (const unsigned char *)u.data;
		size_t written = 0;
		while (written < 24 && !(bytes[written] == 0xa5 && written % 12 == 0 &&
					 bytes[written + 1] == 0xa5 && bytes[written + 4] == 0xa5))
			written += 12;
		EXPECT_EQ(written, r.bytes) << r.what;
	}
	// Root's full sets: record 0 all ones, record 1 bits 32-40.
	*u.header = { CAPABILITY_VERSION_3, 0 };
	ASSERT_EQ(sys_capget(u.uheader(), u.udata()), 0);
	EXPECT_EQ(u.data[0].effective, 0xffffffffu);
	EXPECT_EQ(u.data[1].permitted, 0x1ffu);
	EXPECT_EQ(u.data[1].inheritable, 0u);
	*u.header = { CAPABILITY_VERSION_3, -1 };
	EXPECT_EQ(sys_capget(u.uheader(), u.udata()), -EINVAL);
	*u.header = { CAPABILITY_VERSION_3, 99 };
	EXPECT_EQ(sys_capget(u.uheader(), u.udata()), -ESRCH);
	// The header's page ends right after it: a header there cannot be read.
	EXPECT_EQ(sys_capget(u.uheader().byte_offset(8), u.udata()), -EFAULT);
}

TEST_F(CredTest, CapsetHighWordKeepsCapabilities32To40)
{
	user_area u;
	struct cred caller = init_cred;  // full permitted and bounding sets
	act_as(&caller);
	*u.header = { CAPABILITY_VERSION_3, 0 };
	u.data[0] = { 0xffffffffu, 0xffffffffu, 0 };
	u.data[1] = { 0xffffffffu, 0xffffffffu, 0xffffffffu };
	ASSERT_EQ(sys_capset(u.uheader(), shim_uptr<const struct cap_user_data>(u.data)), 0);
	const struct cred *now = cred_test_task.subjective_cred;
	ASSERT_NE(now, &caller);
	EXPECT_EQ(now->caps_permitted, CAP_FULL_SET);
	EXPECT_EQ(now->caps_effective, CAP_FULL_SET);
	EXPECT_EQ(now->caps_inheritable, 0x1ffull << 32);
	EXPECT_EQ(now->uid, 0u);
	act_as(&init_cred);
}

TEST_F(CredTest, CapsetRefusals)
{
	user_area u;
	struct row {
		const char *what;
		u32 version;
		s32 pid;
		long want;
	} rows[] = {
		{ "another task", CAPABILITY_VERSION_3, CRED_TEST_OTHER_PID, -EPERM },
		{ "a missing task", CAPABILITY_VERSION_3, 77, -EPERM },
		{ "own thread id", CAPABILITY_VERSION_3, CRED_TEST_SELF_PID, 0 },
		{ "unknown version", 7, 0, -EINVAL },
	};
	for (const row &r : rows) {
		act_as(&init_cred);
		*u.header = { r.version, r.pid };
		u.data[0] = { 0xffffffffu, 0xffffffffu, 0 };
		u.data[1] = { 0x1ff, 0x1ff, 0 };
		EXPECT_EQ(sys_capset(u.uheader(), shim_uptr<const struct cap_user_data>(u.data)), r.want)
			<< r.what;
	}
	// Raising a permitted capability is refused and leaves the credentials alone.
	struct cred weak = init_cred;
	weak.caps_permitted = weak.caps_effective = cap_bit(CAP_CHOWN);
	act_as(&weak);
	*u.header = { CAPABILITY_VERSION_1, 0 };
	u.data[0] = { 0, (u32)(cap_bit(CAP_CHOWN) | cap_bit(CAP_SYS_ADMIN)), 0 };
	EXPECT_EQ(sys_capset(u.uheader(), shim_uptr<const struct cap_user_data>(u.data)), -EPERM);
	EXPECT_EQ(cred_test_task.subjective_cred, &weak);
	act_as(&init_cred);
}

TEST_F(CredTest, CapableMarksPrivilegeUseNoauditDoesNot)
{
	EXPECT_TRUE(has_capability_noaudit(&cred_test_task, CAP_SYS_ADMIN));
	EXPECT_FALSE(cred_test_task.task_flags & TF_SUPERPRIV);
	EXPECT_TRUE(ns_capable(&init_user_ns, CAP_SYS_ADMIN));
	EXPECT_TRUE(cred_test_task.task_flags & TF_SUPERPRIV);
	struct cred weak = init_cred;
	weak.caps_effective = 0;
	act_as(&weak);
	cred_test_task.task_flags = 0;
	EXPECT_FALSE(capable(CAP_SYS_ADMIN));
	EXPECT_FALSE(cred_test_task.task_flags & TF_SUPERPRIV);
	act_as(&init_cred);
}

// A child of the initial namespace created by uid 1000, with unwritten maps.
struct child_ns {
	struct user_namespace ns = {};
	child_ns()
	{
		ns.parent = &init_user_ns;
		ns.level = 1;
		ns.owner = 1000;
		ns.group = 1000;
		ns.flags = USERNS_FLAG_SETGROUPS;
	}
	~child_ns()
	{
		for (struct id_map *m : { &ns.uid_map, &ns.gid_map, &ns.projid_map }) {
			if (m->nr_extents > ID_MAP_INLINE_EXTENTS) {
				kfree(m->forward);
				kfree(m->reverse);
			}
		}
	}
	ssize_t write(enum id_map_kind kind, const struct cred *opener, std::string text)
	{
		return userns_map_write_text(&ns, kind, opener, text.data(), text.size());
	}
};

std::string lines(int n)
{
	std::string text;
	for (int i = 0; i < n; i++)
		text += std::to_string(i * 10) + " " + std::to_string(100000 + i * 10) + " 5\n";
	return text;
}

TEST_F(CredTest, MapWriteParsingRows)
{
	struct row {
		const char *what;
		std::string text;
		ssize_t want_error;  // 0: accepted
	} rows[] = {
		{ "one line", "0 0 1", 0 },
		{ "white space around", "  0\t 5   10  \n", 0 },
		{ "two lines and an empty last one", "0 100 10\n10 200 5\n", 0 },
		{ "zero count", "0 0 0", -EINVAL },
		{ "overlapping first ranges", "5 5 10\n5 100 1", -EINVAL },
		{ "overlapping lower ranges", "0 100 10\n50 105 1", -EINVAL },
		{ "nothing", "", -EINVAL },
		{ "only a newline", "\n", -EINVAL },
		{ "trailing text", "0 0 1 x", -EINVAL },
		{ "two numbers", "0 0", -EINVAL },
		{ "first is the invalid id", "4294967295 0 1", -EINVAL },
		{ "range wraps", "1 0 4294967295", -EINVAL },
		{ "number above 32 bits", "4294967296 0 1", -EINVAL },
		{ "empty line inside", "0 0 1\n\n5 5 1", -EINVAL },
		{ "340 lines", lines(340), 0 },
		{ "341 lines", lines(341), -EINVAL },
	};
	for (const row &r : rows) {
		child_ns c;
		const ssize_t ret = c.write(ID_MAP_UID, &init_cred, r.text);
		EXPECT_EQ(ret, r.want_error ? r.want_error : (ssize_t)r.text.size()) << r.what;
		if (r.want_error) {
			EXPECT_EQ(c.ns.uid_map.nr_extents, 0u) << r.what;
		}
	}
}

TEST_F(CredTest, MapWriteSearchedMapTranslates)
{
	child_ns c;
	ASSERT_GT(c.write(ID_MAP_GID, &init_cred, lines(340)), 0);
	EXPECT_EQ(c.ns.gid_map.nr_extents, 340u);
	EXPECT_EQ(make_kgid(&c.ns, 0), 100000u);
	EXPECT_EQ(make_kgid(&c.ns, 3394), 103394u);
	EXPECT_EQ(make_kgid(&c.ns, 3395), INVALID_GID);
	EXPECT_EQ(from_kgid(&c.ns, 101234), 1234u);
	EXPECT_EQ(from_kgid_munged(&c.ns, 101236), 65534u);
}

TEST_F(CredTest, MapWritePermissionRows)
{
	struct cred owner = init_cred;  // uid 1000 without capabilities: the namespace's creator
	owner.uid = owner.euid = owner.suid = owner.fsuid = 1000;
	owner.gid = owner.egid = 1000;
	owner.caps_effective = owner.caps_permitted = 0;
	struct cred stranger = owner;
	stranger.uid = stranger.euid = 2000;
	act_as(&owner);
	struct row {
		const char *what;
		enum id_map_kind kind;
		const struct cred *opener;
		bool deny_setgroups;
		const char *text;
		ssize_t want_error;
	} rows[] = {
		{ "owner maps itself", ID_MAP_UID, &owner, false, "0 1000 1", 0 },
		{ "owner maps another uid", ID_MAP_UID, &owner, false, "0 2000 1", -EPERM },
		{ "owner maps two uids", ID_MAP_UID, &owner, false, "0 1000 2", -EPERM },
		{ "gid while setgroups is allowed", ID_MAP_GID, &owner, false, "0 1000 1", -EPERM },
		{ "gid after deny", ID_MAP_GID, &owner, true, "0 1000 1", 0 },
		{ "project ids need nothing", ID_MAP_PROJID, &owner, false, "0 0 100", 0 },
		{ "not the owner", ID_MAP_UID, &stranger, false, "0 2000 1", -EPERM },
	};
	for (const row &r : rows) {
		child_ns c;
		if (r.deny_setgroups) {
			ASSERT_EQ(userns_setgroups_write_text(&c.ns, "deny", 4), 4) << r.what;
		}
		const ssize_t ret = c.write(r.kind, r.opener, r.text);
		EXPECT_EQ(ret, r.want_error ? r.want_error : (ssize_t)strlen(r.text)) << r.what;
	}
	// Written once: a second write is refused; the initial namespace's maps never change.
	child_ns c;
	ASSERT_GT(c.write(ID_MAP_UID, &owner, "0 1000 1"), 0);
	EXPECT_EQ(make_kuid(&c.ns, 0), 1000u);
	EXPECT_EQ(c.write(ID_MAP_UID, &owner, "0 1000 1"), -EPERM);
	act_as(&init_cred);
	std::string text = "0 0 1";
	EXPECT_EQ(userns_map_write_text(&init_user_ns, ID_MAP_UID, &init_cred, text.data(), 5), -EPERM);
}

TEST_F(CredTest, MapWriteUserForm)
{
	child_ns c;
	char *buf = (char *)shim_user_map(8);
	memcpy(buf, "0 0 1\n", 6);
	s64 pos = 1;
	EXPECT_EQ(userns_map_write(&c.ns, ID_MAP_UID, &init_cred, shim_uptr<const char>(buf), 6, &pos),
		  -EINVAL);
	pos = 0;
	EXPECT_EQ(userns_map_write(&c.ns, ID_MAP_UID, &init_cred, shim_uptr<const char>(buf), 4096,
				   &pos), -EINVAL);
	EXPECT_EQ(userns_map_write(&c.ns, ID_MAP_UID, &init_cred, shim_uptr<const char>(buf), 6, &pos),
		  6);
	EXPECT_EQ(pos, 6);
	shim_user_unmap(buf);
}

TEST_F(CredTest, SetgroupsSwitch)
{
	child_ns c;
	EXPECT_EQ(userns_setgroups_write_text(&c.ns, "maybe", 5), -EINVAL);
	EXPECT_EQ(userns_setgroups_write_text(&c.ns, "allow x", 7), -EINVAL);
	EXPECT_EQ(userns_setgroups_write_text(&c.ns, "allow\n", 6), 6);
	EXPECT_EQ(userns_setgroups_write_text(&c.ns, "deny\n", 5), 5);
	EXPECT_EQ(userns_setgroups_write_text(&c.ns, "allow", 5), -EPERM);
	child_ns d;
	ASSERT_GT(d.write(ID_MAP_GID, &init_cred, "0 0 10"), 0);
	EXPECT_TRUE(userns_setgroups_allowed(&d.ns));
	EXPECT_EQ(userns_setgroups_write_text(&d.ns, "deny", 4), -EPERM);
	EXPECT_FALSE(userns_setgroups_allowed(&c.ns));
}

TEST_F(CredTest, UserNamespaceCreationAndRelease)
{
	atomic_t *charged = &init_cred.counts->ucount[UCOUNT_USER_NAMESPACES];
	const int before = atomic_read(charged);
	struct cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	c->caps_effective = cap_bit(CAP_SET_FILE_CAPS);
	c->caps_permitted = 0;
	ASSERT_EQ(user_ns_create(c), 0);
	struct user_namespace *ns = c->user_ns;
	EXPECT_EQ(ns->parent, &init_user_ns);
	EXPECT_EQ(ns->level, 1u);
	EXPECT_EQ(ns->owner, 0u);
	EXPECT_TRUE(ns->parent_could_setfcap);
	EXPECT_EQ(ns->flags, USERNS_FLAG_SETGROUPS);
	EXPECT_EQ(c->caps_effective, CAP_FULL_SET);
	EXPECT_EQ(c->caps_bounding, CAP_FULL_SET);
	EXPECT_EQ(c->caps_inheritable, 0u);
	EXPECT_EQ(ns->rlimit_max[UCOUNT_RLIMIT_SIGPENDING], 2147483647);
	ASSERT_NE(ns->sysctl_rows, nullptr);
	EXPECT_STREQ(ns->sysctl_rows[0].procname, "max_user_namespaces");
	EXPECT_EQ(ns->sysctl_rows[9].data, &ns->ucount_max[9]);
	EXPECT_EQ(atomic_read(charged), before + 1);
	EXPECT_EQ(from_kuid_munged(ns, 0), 65534u);
	EXPECT_EQ(ns->ns.kind, NS_KIND_USER);
	EXPECT_EQ(ns->ns.ops, &userns_operations);
	EXPECT_EQ(refcount_read(&ns->ns.count), 1u);

	// Inside, root has no mapping in its own namespace: a child cannot be made, and the
	// charge taken for it is given back.
	act_as(c);
	struct cred *inner = prepare_creds();
	ASSERT_NE(inner, nullptr);
	EXPECT_EQ(user_ns_create(inner), -EPERM);
	EXPECT_EQ(inner->user_ns, ns);
	abort_creds(inner);
	act_as(&init_cred);

	// The limit of the initial namespace is reached: nothing is charged.
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = (u32)(before + 1);
	struct cred *limited = prepare_creds();
	EXPECT_EQ(user_ns_create(limited), -ENOSPC);
	EXPECT_EQ(atomic_read(charged), before + 1);
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = 2147483647;
	abort_creds(limited);

	// The last credentials go after a grace period; the namespace then goes from a work item.
	abort_creds(c);
	shim_rcu_end_grace_period();
	ASSERT_EQ(refcount_read(&ns->ns.count), 0u);
	ns->release_work.func(&ns->release_work);
	shim_rcu_end_grace_period();
	EXPECT_EQ(atomic_read(charged), before);
}

// A (owned by uid 1000, charged in the initial namespace) holds the record of its uid 5.
TEST_F(CredTest, UcountChainLimits)
{
	struct user_namespace a = {};
	a.parent = &init_user_ns;
	a.level = 1;
	a.owner = 1000;
	refcount_set(&a.ns.count, 100);
	for (u32 &m : a.ucount_max)
		m = 2147483647;
	a.ucount_max[UCOUNT_UTS_NAMESPACES] = 0;
	for (long &m : a.rlimit_max)
		m = 2147483647;
	a.rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = 2;  // limits the creator's level
	a.creator_counts = ucount_get_or_create(&init_user_ns, 1000);
	struct ucount_record *r = ucount_get_or_create(&a, 5);
	ASSERT_NE(a.creator_counts, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ucount_get_or_create(&a, 5), r);  // found again, one more reference
	ucount_unref(r);
	const unsigned int refs = rcuref_read(&r->count);
	const auto pending = [&](struct ucount_record *uc) {
		return atomic_read(&uc->rlimit[UCOUNT_RLIMIT_SIGPENDING]);
	};

	EXPECT_EQ(ucount_rlimit_charge_get(r, UCOUNT_RLIMIT_SIGPENDING, false), 1);
	EXPECT_EQ(rcuref_read(&r->count), refs + 1);  // the first charge pins the record
	EXPECT_EQ(ucount_rlimit_charge_get(r, UCOUNT_RLIMIT_SIGPENDING, false), 2);
	EXPECT_EQ(ucount_rlimit_charge_get(r, UCOUNT_RLIMIT_SIGPENDING, false), 0);
	EXPECT_EQ(pending(r), 2);
	EXPECT_EQ(pending(a.creator_counts), 2);
	EXPECT_EQ(ucount_rlimit_charge_get(r, UCOUNT_RLIMIT_SIGPENDING, true), 3);
	EXPECT_TRUE(ucount_rlimit_over(r, UCOUNT_RLIMIT_SIGPENDING, 10));  // the creator's level
	a.rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = 100;
	EXPECT_TRUE(ucount_rlimit_over(r, UCOUNT_RLIMIT_SIGPENDING, 2));
	EXPECT_FALSE(ucount_rlimit_over(r, UCOUNT_RLIMIT_SIGPENDING, 3));
	EXPECT_FALSE(ucount_rlimit_over(r, UCOUNT_RLIMIT_SIGPENDING, 0xffffffffu));
	a.rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = 3;
	EXPECT_EQ(ucount_rlimit_add(r, UCOUNT_RLIMIT_SIGPENDING, 1), 2147483647);
	EXPECT_FALSE(ucount_rlimit_sub(r, UCOUNT_RLIMIT_SIGPENDING, 1));
	for (int i = 0; i < 3; i++)
		ucount_rlimit_dec_unref(r, UCOUNT_RLIMIT_SIGPENDING);
	EXPECT_EQ(pending(r), 0);
	EXPECT_EQ(pending(a.creator_counts), 0);
	EXPECT_EQ(rcuref_read(&r->count), refs);
	EXPECT_EQ(ucount_rlimit_add(nullptr, UCOUNT_RLIMIT_NPROC, 1), 0);

	// A namespace whose limit is 0 refuses the charge and leaves every level as it was.
	EXPECT_EQ(ucount_charge_type(&a, 5, UCOUNT_UTS_NAMESPACES), nullptr);
	EXPECT_EQ(atomic_read(&a.creator_counts->ucount[UCOUNT_UTS_NAMESPACES]), 0);
	EXPECT_EQ(atomic_read(&r->ucount[UCOUNT_UTS_NAMESPACES]), 0);
	struct ucount_record *ipc = ucount_charge_type(&a, 5, UCOUNT_IPC_NAMESPACES);
	ASSERT_EQ(ipc, r);
	EXPECT_EQ(atomic_read(&a.creator_counts->ucount[UCOUNT_IPC_NAMESPACES]), 1);
	ucount_uncharge_type(ipc, UCOUNT_IPC_NAMESPACES);
	EXPECT_EQ(atomic_read(&r->ucount[UCOUNT_IPC_NAMESPACES]), 0);

	ucount_unref(r);
	ucount_unref(a.creator_counts);
	shim_rcu_end_grace_period();
}

TEST_F(CredTest, PerUserRecordsAndCountSwitch)
{
	struct user_record *u = user_record_get(4242);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(user_record_get(4242), u);  // found, not made twice
	EXPECT_EQ(user_record_find(4242), u);
	EXPECT_EQ(refcount_read(&u->count), 3u);
	EXPECT_EQ(u->ratelimit.interval, 1000);
	EXPECT_EQ(u->ratelimit.burst, 100);
	for (int i = 0; i < 3; i++)
		free_uid(u);
	EXPECT_EQ(user_record_find(4242), nullptr);
	struct user_record *root = user_record_find(0);
	EXPECT_EQ(root, &root_user);
	free_uid(root);
	free_uid(nullptr);

	// The count record follows the real uid within the namespace.
	struct cred *c = prepare_creds();
	ASSERT_NE(c, nullptr);
	struct ucount_record *before = c->counts;
	EXPECT_EQ(cred_ucounts_update(c), 0);
	EXPECT_EQ(c->counts, before);
	c->uid = 77;
	c->euid = 0;
	EXPECT_EQ(cred_ucounts_update(c), 0);
	EXPECT_NE(c->counts, before);
	EXPECT_EQ(c->counts->uid, 77u);
	EXPECT_EQ(c->counts->ns, &init_user_ns);
	abort_creds(c);
	shim_rcu_end_grace_period();
}

TEST_F(CredTest, MapAndSetgroupsShow)
{
	child_ns c;
	ASSERT_GT(c.write(ID_MAP_UID, &init_cred, "0 1000 10\n100 5 1\n"), 0);
	struct seq_file m = {};
	shim_seq_file_reset(1 << 20);
	userns_map_show(&m, &c.ns, ID_MAP_UID, &init_cred);
	EXPECT_EQ(shim_seq_file_text(), "         0       1000         10\n"
					"       100          5          1\n");
	// A reader inside the namespace sees the lower ids as its parent does.
	struct cred inside = init_cred;
	inside.user_ns = &c.ns;
	shim_seq_file_reset(1 << 20);
	userns_map_show(&m, &c.ns, ID_MAP_UID, &inside);
	EXPECT_EQ(shim_seq_file_text(), "         0       1000         10\n"
					"       100          5          1\n");
	shim_seq_file_reset(1 << 20);
	userns_map_show(&m, &c.ns, ID_MAP_GID, &init_cred);
	EXPECT_EQ(shim_seq_file_text(), "");
	userns_setgroups_show(&m, &c.ns);
	ASSERT_EQ(userns_setgroups_write_text(&c.ns, "deny", 4), 4);
	userns_setgroups_show(&m, &c.ns);
	EXPECT_EQ(shim_seq_file_text(), "allow\ndeny\n");
}

TEST_F(CredTest, GroupCalls)
{
	u32 *ids = (u32 *)shim_user_map(4 * sizeof(u32));
	u16 *ids16 = (u16 *)shim_user_map(4 * sizeof(u16));
	struct cred caller = init_cred;
	act_as(&caller);

	// setgroups stores the list sorted; getgroups reads it back.
	ids[0] = 30;
	ids[1] = 10;
	ids[2] = 20;
	ASSERT_EQ(sys_setgroups(3, shim_uptr<const u32>(ids)), 0);
	memset(ids, 0xee, 4 * sizeof(u32));
	EXPECT_EQ(sys_getgroups(0, shim_uptr<u32>(ids)), 3);
	EXPECT_EQ(ids[0], 0xeeeeeeeeu);  // size 0 writes nothing
	EXPECT_EQ(sys_getgroups(2, shim_uptr<u32>(ids)), -EINVAL);
	EXPECT_EQ(sys_getgroups(-1, shim_uptr<u32>(ids)), -EINVAL);
	EXPECT_EQ(sys_getgroups(4, shim_uptr<u32>(ids)), 3);
	EXPECT_EQ(ids[0], 10u);
	EXPECT_EQ(ids[1], 20u);
	EXPECT_EQ(ids[2], 30u);
	EXPECT_TRUE(in_group_p(20));
	EXPECT_EQ(sys_getgroups(4, shim_uptr<u32>(ids + 2)), -EFAULT);  // runs into the guard page

	// 16-bit forms: an id above 0xffff reads as the overflow id; 0xffff (-1) has no mapping.
	ids[0] = 70000;
	ASSERT_EQ(sys_setgroups(1, shim_uptr<const u32>(ids)), 0);
	EXPECT_EQ(sys_getgroups16(4, shim_uptr<u16>(ids16)), 1);
	EXPECT_EQ(ids16[0], 65534);
	ids16[0] = 0xffff;
	EXPECT_EQ(sys_setgroups16(1, shim_uptr<const u16>(ids16)), -EINVAL);
	ids16[0] = 7;
	ids16[1] = 3;
	EXPECT_EQ(sys_setgroups16(2, shim_uptr<const u16>(ids16)), 0);
	EXPECT_EQ(sys_getgroups(4, shim_uptr<u32>(ids)), 2);
	EXPECT_EQ(ids[0], 3u);

	// Sizes and privilege.
	EXPECT_EQ(sys_setgroups(65537, shim_uptr<const u32>(ids)), -EINVAL);
	EXPECT_EQ(sys_setgroups(-1, shim_uptr<const u32>(ids)), -EINVAL);
	EXPECT_EQ(sys_setgroups(0, shim_uptr<const u32>(ids)), 0);
	EXPECT_EQ(sys_getgroups(0, shim_uptr<u32>(ids)), 0);
	EXPECT_EQ(sys_setgroups(5, shim_uptr<const u32>(ids)), -EFAULT);
	struct cred weak = *cred_test_task.subjective_cred;
	weak.caps_effective = 0;
	act_as(&weak);
	EXPECT_EQ(sys_setgroups(1, shim_uptr<const u32>(ids)), -EPERM);
	act_as(&init_cred);
	shim_user_unmap(ids);
	shim_user_unmap(ids16);
}

TEST_F(CredTest, KernelAddressesVisible)
{
	struct cred no_syslog = init_cred;
	no_syslog.caps_effective &= ~cap_bit(CAP_READ_SYSLOG);
	struct row {
		int restrict_level, paranoid;
		const struct cred *cred;
		bool want;
	} rows[] = {
		{ 0, 1, &no_syslog, true },
		{ 0, 2, &no_syslog, false },
		{ 0, 2, &init_cred, true },
		{ 1, 0, &no_syslog, false },
		{ 1, 0, &init_cred, true },
		{ 2, 0, &init_cred, false },
	};
	const int saved_restrict = kptr_restrict, saved_paranoid = perf_event_paranoid;
	for (const row &r : rows) {
		kptr_restrict = r.restrict_level;
		perf_event_paranoid = r.paranoid;
		EXPECT_EQ(kernel_addresses_visible(r.cred), r.want) << r.restrict_level << "/" << r.paranoid;
	}
	kptr_restrict = saved_restrict;
	perf_event_paranoid = saved_paranoid;
	EXPECT_FALSE(cred_test_task.task_flags & TF_SUPERPRIV);
}

// Which commits clear the parent-death signal: any change of euid, egid, fsuid or fsgid, or a
// permitted set that is not a subset of the old one (across namespaces: unless the old
// credentials own a child namespace on the new one's chain).
TEST_F(CredTest, CommitClearsParentDeathSignal)
{
	ns_tree t;
	struct row {
		const char *what;
		void (*change)(struct cred *c, ns_tree *t);
		bool cleared;
	} rows[] = {
		{ "groups only", [](struct cred *c, ns_tree *) { c->groups = nullptr; }, false },
		{ "same ids", [](struct cred *, ns_tree *) {}, false },
		{ "euid", [](struct cred *c, ns_tree *) { c->euid = 1001; }, true },
		{ "egid", [](struct cred *c, ns_tree *) { c->egid = 1001; }, true },
		{ "fsuid", [](struct cred *c, ns_tree *) { c->fsuid = 1001; }, true },
		{ "fsgid", [](struct cred *c, ns_tree *) { c->fsgid = 1001; }, true },
		{ "real uid only", [](struct cred *c, ns_tree *) { c->uid = 1001; }, false },
		{ "fewer permitted", [](struct cred *c, ns_tree *) { c->caps_permitted = 0; }, false },
		{ "more permitted",
		  [](struct cred *c, ns_tree *) { c->caps_permitted |= cap_bit(CAP_SYS_ADMIN); }, true },
		{ "child namespace the old euid owns",
		  [](struct cred *c, ns_tree *t) { c->user_ns = &t->a; c->caps_permitted = CAP_FULL_SET; },
		  false },
		{ "namespace below it",
		  [](struct cred *c, ns_tree *t) { c->user_ns = &t->a1; c->caps_permitted = CAP_FULL_SET; },
		  false },
		{ "namespace another uid owns",
		  [](struct cred *c, ns_tree *t) { c->user_ns = &t->b; c->caps_permitted = 0; }, true },
	};
	for (const row &r : rows) {
		// The old credentials: uid 1000 with one permitted capability.
		struct cred *old = prepare_creds();
		ASSERT_NE(old, nullptr);
		old->uid = old->euid = old->suid = old->fsuid = 1000;
		old->gid = old->egid = old->sgid = old->fsgid = 1000;
		old->caps_permitted = old->caps_effective = cap_bit(CAP_CHOWN);
		act_as(old);
		(void)get_cred(old);  // one reference for each task pointer
		struct cred *new_cred = prepare_creds();
		ASSERT_NE(new_cred, nullptr);
		r.change(new_cred, &t);
		cred_test_task.parent_death_signal = 10;
		EXPECT_EQ(commit_creds(new_cred), 0) << r.what;
		EXPECT_EQ(cred_test_task.parent_death_signal, r.cleared ? 0 : 10) << r.what;
		EXPECT_EQ(cred_test_task.subjective_cred, new_cred) << r.what;
		EXPECT_EQ(cred_test_task.objective_cred, new_cred) << r.what;
		EXPECT_EQ(atomic_read(&new_cred->usage_count), 2) << r.what;
		EXPECT_EQ(atomic_read(&old->usage_count), 0) << r.what;  // both references dropped
		// Keep the stack namespaces out of the records' releases.
		new_cred->user_ns = &init_user_ns;
		act_as(&init_cred);
		shim_rcu_end_grace_period();
	}
}

} // namespace
