// Kernel-internal user, group and project ids, and their translation to and from the ids a
// user namespace shows. A kernel id is the id as seen from the initial user namespace.
#pragma once

#include <zantor/types.h>

struct user_namespace;

using kuid_t = u32;
using kgid_t = u32;
using kprojid_t = u32;
// Ids as a user namespace shows them (the user ABI's 32-bit ids).
using uid_t = u32;
using gid_t = u32;
using projid_t = u32;

constexpr kuid_t INVALID_UID = 0xffffffffu;
constexpr kgid_t INVALID_GID = 0xffffffffu;
constexpr kprojid_t INVALID_PROJID = 0xffffffffu;
constexpr kuid_t GLOBAL_ROOT_UID = 0;
constexpr kgid_t GLOBAL_ROOT_GID = 0;
// The value shown for an id that has no mapping in the reader's namespace.
constexpr u32 DEFAULT_OVERFLOWUID = 65534;
constexpr u32 DEFAULT_OVERFLOWGID = 65534;
constexpr u32 DEFAULT_FS_OVERFLOWUID = 65534;
constexpr u32 DEFAULT_FS_OVERFLOWGID = 65534;

// The "overflowuid" and "overflowgid" settings.
extern int overflowuid;
extern int overflowgid;

static inline bool uid_eq(kuid_t a, kuid_t b) { return a == b; }
static inline bool gid_eq(kgid_t a, kgid_t b) { return a == b; }
static inline bool uid_valid(kuid_t id) { return id != INVALID_UID; }
static inline bool gid_valid(kgid_t id) { return id != INVALID_GID; }

// Namespace id -> kernel id; the invalid id when ns has no mapping for it.
[[nodiscard]] kuid_t make_kuid(const struct user_namespace *ns, uid_t uid);
[[nodiscard]] kgid_t make_kgid(const struct user_namespace *ns, gid_t gid);
[[nodiscard]] kprojid_t make_kprojid(const struct user_namespace *ns, projid_t projid);
// Kernel id -> namespace id; (u32)-1 when unmapped.
[[nodiscard]] uid_t from_kuid(const struct user_namespace *ns, kuid_t kuid);
[[nodiscard]] gid_t from_kgid(const struct user_namespace *ns, kgid_t kgid);
[[nodiscard]] projid_t from_kprojid(const struct user_namespace *ns, kprojid_t kprojid);
// The same with the overflow value (65534 for project ids) for an unmapped id.
[[nodiscard]] uid_t from_kuid_munged(const struct user_namespace *ns, kuid_t kuid);
[[nodiscard]] gid_t from_kgid_munged(const struct user_namespace *ns, kgid_t kgid);
[[nodiscard]] projid_t from_kprojid_munged(const struct user_namespace *ns, kprojid_t kprojid);

static inline bool kuid_has_mapping(const struct user_namespace *ns, kuid_t uid)
{
	return from_kuid(ns, uid) != (uid_t)-1;
}
static inline bool kgid_has_mapping(const struct user_namespace *ns, kgid_t gid)
{
	return from_kgid(ns, gid) != (gid_t)-1;
}
