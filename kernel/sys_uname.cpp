// The identification calls: newuname, uname and olduname read the caller's UTS namespace;
// sethostname and setdomainname change it; gethostname reads the node name.
#include <zantor/errno.h>
#include <zantor/sched.h>
#include <zantor/string.h>
#include <zantor/syscalls.h>
#include <zantor/utsname.h>

#include "nsinfo_links.h"

static const char UNAME_MACHINE_32BIT[7] = { 'i', '6', '8', '6', 0, 0, 0 };

// With PERSONALITY_UNAME_2_6 the user's release field is replaced by the old numbering; a
// non-zero result means the copy faulted.
static int uname_release_override(user_ptr<char> release, size_t size)
{
	char buf[UTS_FIELD_LEN];
	size_t len;

	if (!(current->personality & PERSONALITY_UNAME_2_6))
		return 0;
	down_read(&uts_name_rwsem);
	len = uname_release_2_6(current_uts_ns()->name.release, buf, size);
	up_read(&uts_name_rwsem);
	return copy_to_user(release, buf, len + 1) ? -EFAULT : 0;
}

static int uname_machine_override(user_ptr<char> machine)
{
	if ((current->personality & 0xff) != PERSONALITY_32BIT)
		return 0;
	return copy_to_user(machine, UNAME_MACHINE_32BIT, sizeof(UNAME_MACHINE_32BIT)) ? -EFAULT : 0;
}

long sys_newuname(user_ptr<struct new_utsname> name)
{
	struct new_utsname tmp;

	down_read(&uts_name_rwsem);
	memcpy(&tmp, &current_uts_ns()->name, sizeof(tmp));
	up_read(&uts_name_rwsem);
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	if (uname_release_override(name.byte_offset(offsetof(struct new_utsname, release)).cast<char>(),
				   UTS_FIELD_LEN))
		return -EFAULT;
	if (uname_machine_override(name.byte_offset(offsetof(struct new_utsname, machine)).cast<char>()))
		return -EFAULT;
	return 0;
}

long sys_uname(user_ptr<struct old_utsname> name)
{
	struct old_utsname tmp;

	if (!name)
		return -EFAULT;
	down_read(&uts_name_rwsem);
	uts_fill_old(&current_uts_ns()->name, &tmp);
	up_read(&uts_name_rwsem);
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	if (uname_release_override(name.byte_offset(offsetof(struct old_utsname, release)).cast<char>(),
				   UTS_FIELD_LEN))
		return -EFAULT;
	if (uname_machine_override(name.byte_offset(offsetof(struct old_utsname, machine)).cast<char>()))
		return -EFAULT;
	return 0;
}

long sys_olduname(user_ptr<struct oldold_utsname> name)
{
	struct oldold_utsname tmp;

	if (!name)
		return -EFAULT;
	down_read(&uts_name_rwsem);
	uts_fill_oldold(&current_uts_ns()->name, &tmp);
	up_read(&uts_name_rwsem);
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	// Here the machine comes first, then the release cut to the short field.
	if (uname_machine_override(name.byte_offset(offsetof(struct oldold_utsname, machine)).cast<char>()))
		return -EFAULT;
	if (uname_release_override(name.byte_offset(offsetof(struct oldold_utsname, release)).cast<char>(),
				   UTS_OLDOLD_FIELD_LEN))
		return -EFAULT;
	return 0;
}

// The common part of the two setters: field selects the node or the domain name.
static long uts_name_set(user_ptr<const char> name, int len, size_t field_offset)
{
	struct uts_namespace *ns = current_uts_ns();
	char buf[UTS_NAME_MAX];

	if (!nsinfo_ns_capable(ns->owner, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned int)len > UTS_NAME_MAX)
		return -EINVAL;
	memset(buf, 0, sizeof(buf));
	if (copy_from_user(buf, name, (unsigned long)len))
		return -EFAULT;
	// (The name is mixed into the random input pool once the generator takes device input.)
	down_write(&uts_name_rwsem);
	uts_field_store((char *)&ns->name + field_offset, buf, (size_t)len);
	up_write(&uts_name_rwsem);
	return 0;
}

long sys_sethostname(user_ptr<const char> name, int len)
{
	return uts_name_set(name, len, offsetof(struct new_utsname, nodename));
}

long sys_setdomainname(user_ptr<const char> name, int len)
{
	return uts_name_set(name, len, offsetof(struct new_utsname, domainname));
}

long sys_gethostname(user_ptr<char> name, int len)
{
	char tmp[UTS_FIELD_LEN];
	size_t n;

	if (len < 0)
		return -EINVAL;
	down_read(&uts_name_rwsem);
	n = strnlen(current_uts_ns()->name.nodename, UTS_NAME_MAX) + 1;
	if (n > (size_t)len)
		n = (size_t)len;
	memcpy(tmp, current_uts_ns()->name.nodename, n);
	up_read(&uts_name_rwsem);
	return copy_to_user(name, tmp, n) ? -EFAULT : 0;
}
