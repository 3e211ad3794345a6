// The cores of the id setters (the 32-bit and 16-bit system calls share them) and the
// conversions of the 16-bit id calls.
#pragma once

#include <zantor/types.h>
#include <zantor/uidgid.h>

using old_uid_t = u16;
using old_gid_t = u16;

// A 16-bit argument of 0xffff means "unchanged" (-1); others are zero-extended.
constexpr uid_t id16_to_uid(old_uid_t id)
{
	return id == 0xffff ? (uid_t)-1 : (uid_t)id;
}

constexpr gid_t id16_to_gid(old_gid_t id)
{
	return id == 0xffff ? (gid_t)-1 : (gid_t)id;
}

// An id read through a 16-bit call: above 0xffff it reads as the low 16 bits of the overflow id.
constexpr old_uid_t uid_to_id16(u32 id, u32 overflow)
{
	return id > 0xffff ? (old_uid_t)(overflow & 0xffff) : (old_uid_t)id;
}

[[nodiscard]] long set_uid(uid_t uid);
[[nodiscard]] long set_reuid(uid_t ruid, uid_t euid);
[[nodiscard]] long set_resuid(uid_t ruid, uid_t euid, uid_t suid);
long set_fsuid(uid_t uid);
[[nodiscard]] long set_gid(gid_t gid);
[[nodiscard]] long set_regid(gid_t rgid, gid_t egid);
[[nodiscard]] long set_resgid(gid_t rgid, gid_t egid, gid_t sgid);
long set_fsgid(gid_t gid);
