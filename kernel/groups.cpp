// Supplementary groups: the sorted group lists, membership tests, and the getgroups and
// setgroups system calls (with their 16-bit forms).
#include <zantor/capability.h>
#include <zantor/cred.h>
#include <zantor/errno.h>
#include <zantor/security.h>
#include <zantor/slab.h>
#include <zantor/sort.h>
#include <zantor/user_namespace.h>

// The boot task's empty list; never freed (its count stays above what holders drop).
struct group_list init_groups = { ATOMIC_INIT(0x40000000), 0 };

struct group_list *groups_alloc(int count)
{
	// 8 + 4n saturates for n at 2^30 and above (taken as unsigned), which the allocator refuses.
	const unsigned int n = (unsigned int)count;
	const size_t size = n >= (1u << 30) ? ~(size_t)0 : sizeof(struct group_list) + (size_t)n * 4;
	struct group_list *gl = (struct group_list *)kvmalloc(size, GFP_KERNEL_ACCOUNT);

	if (!gl)
		return nullptr;
	atomic_set(&gl->usage, 1);
	gl->ngroups = count;
	return gl;
}

void groups_free(struct group_list *groups)
{
	kvfree(groups);
}

static int gid_order(const void *a, const void *b)
{
	const kgid_t x = *(const kgid_t *)a, y = *(const kgid_t *)b;

	return (x > y) - (x < y);
}

void groups_sort(struct group_list *groups)
{
	sort(groups->gid, (size_t)groups->ngroups, sizeof(groups->gid[0]), gid_order, nullptr);
}

bool groups_contains(const struct group_list *groups, kgid_t gid)
{
	if (!groups)
		return false;
	unsigned int left = 0, right = (unsigned int)groups->ngroups;
	while (left < right) {
		const unsigned int mid = (left + right) / 2;
		if (gid > groups->gid[mid])
			left = mid + 1;
		else if (gid < groups->gid[mid])
			right = mid;
		else
			return true;
	}
	return false;
}

void set_groups(struct cred *new_cred, struct group_list *groups)
{
	if (new_cred->groups)
		put_group_list(new_cred->groups);
	get_group_list(groups);
	new_cred->groups = groups;
}

int set_current_groups(struct group_list *groups)
{
	struct cred *new_cred = prepare_creds();

	if (!new_cred)
		return -ENOMEM;
	const struct cred *old = current_cred();
	set_groups(new_cred, groups);
	int ret = lsm_setgroups_fixup(new_cred, old);
	if (ret < 0) {
		abort_creds(new_cred);
		return ret;
	}
	return commit_creds(new_cred);
}

bool in_group_p(kgid_t gid)
{
	const struct cred *cred = current_cred();

	return gid_eq(gid, cred->fsgid) || groups_contains(cred->groups, gid);
}

bool in_egroup_p(kgid_t gid)
{
	const struct cred *cred = current_cred();

	return gid_eq(gid, cred->egid) || groups_contains(cred->groups, gid);
}

static bool setgroups_allowed(void)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable_setid(ns, CAP_SET_GROUP_IDS) && userns_setgroups_allowed(ns);
}

// The list in the caller's namespace as 32- or 16-bit ids; the count, or an error.
template <typename Id>
static long getgroups_common(int gidsetsize, user_ptr<Id> grouplist)
{
	const struct cred *cred = current_cred();
	const struct group_list *gl = cred->groups;
	const int count = gl ? gl->ngroups : 0;

	if (gidsetsize < 0)
		return -EINVAL;
	if (gidsetsize == 0)
		return count;
	if (count > gidsetsize)
		return -EINVAL;
	for (int i = 0; i < count; i++) {
		u32 id = from_kgid_munged(cred->user_ns, gl->gid[i]);
		if constexpr (sizeof(Id) == 2) {
			if (id > 0xffff)
				id = (u32)overflowgid & 0xffff;
		}
		const Id v = (Id)id;
		if (copy_to_user(grouplist.byte_offset((size_t)i * sizeof(Id)), &v, sizeof(v)))
			return -EFAULT;
	}
	return count;
}

template <typename Id>
static long setgroups_common(int gidsetsize, user_ptr<const Id> grouplist)
{
	if (!setgroups_allowed())
		return -EPERM;
	if ((unsigned int)gidsetsize > (unsigned int)GROUP_LIST_MAX)
		return -EINVAL;
	struct group_list *gl = groups_alloc(gidsetsize);
	if (!gl)
		return -ENOMEM;
	struct user_namespace *ns = current_user_ns();
	for (int i = 0; i < gidsetsize; i++) {
		Id v;
		if (copy_from_user(&v, grouplist.byte_offset((size_t)i * sizeof(Id)), sizeof(v))) {
			put_group_list(gl);
			return -EFAULT;
		}
		u32 id = v;
		if constexpr (sizeof(Id) == 2) {
			if (id == 0xffff)
				id = (u32)-1;
		}
		const kgid_t kgid = make_kgid(ns, id);
		if (!gid_valid(kgid)) {
			put_group_list(gl);
			return -EINVAL;
		}
		gl->gid[i] = kgid;
	}
	groups_sort(gl);
	long ret = set_current_groups(gl);
	put_group_list(gl);
	return ret;
}

long sys_getgroups(int gidsetsize, user_ptr<gid_t> grouplist)
{
	return getgroups_common(gidsetsize, grouplist);
}

long sys_setgroups(int gidsetsize, user_ptr<const gid_t> grouplist)
{
	return setgroups_common(gidsetsize, grouplist);
}

long sys_getgroups16(int gidsetsize, user_ptr<u16> grouplist)
{
	return getgroups_common(gidsetsize, grouplist);
}

long sys_setgroups16(int gidsetsize, user_ptr<const u16> grouplist)
{
	return setgroups_common(gidsetsize, grouplist);
}
