// UTS namespaces: the system identification strings (system, node and domain names, release,
// version, machine) that the uname calls report, one record per namespace, and the user
// layouts those calls copy.
// Lock order: uts_name_rwsem is a leaf; no other lock is taken under it.
#pragma once

#include <zantor/nsproxy.h>
#include <zantor/rwsem.h>
#include <zantor/types.h>

struct user_namespace;
struct ucount_record;

// Every field holds a NUL-terminated string of at most 64 characters.
constexpr size_t UTS_FIELD_LEN = 65;
constexpr size_t UTS_NAME_MAX = UTS_FIELD_LEN - 1;
// The short record of the oldest uname call: the first 8 bytes of a field and a 0.
constexpr size_t UTS_OLDOLD_FIELD_LEN = 9;

// The six-field record (also the user layout of newuname).
struct new_utsname {
	char sysname[UTS_FIELD_LEN];
	char nodename[UTS_FIELD_LEN];
	char release[UTS_FIELD_LEN];
	char version[UTS_FIELD_LEN];
	char machine[UTS_FIELD_LEN];
	char domainname[UTS_FIELD_LEN];
};
static_assert(sizeof(struct new_utsname) == 390);
static_assert(__builtin_offsetof(struct new_utsname, domainname) == 325);

// The five-field user layout of uname (no domain name).
struct old_utsname {
	char sysname[UTS_FIELD_LEN];
	char nodename[UTS_FIELD_LEN];
	char release[UTS_FIELD_LEN];
	char version[UTS_FIELD_LEN];
	char machine[UTS_FIELD_LEN];
};
static_assert(sizeof(struct old_utsname) == 325);

// The short user layout of olduname.
struct oldold_utsname {
	char sysname[UTS_OLDOLD_FIELD_LEN];
	char nodename[UTS_OLDOLD_FIELD_LEN];
	char release[UTS_OLDOLD_FIELD_LEN];
	char version[UTS_OLDOLD_FIELD_LEN];
	char machine[UTS_OLDOLD_FIELD_LEN];
};
static_assert(sizeof(struct oldold_utsname) == 45);
static_assert(__builtin_offsetof(struct oldold_utsname, machine) == 36);

struct uts_namespace {
	struct new_utsname name;         // under uts_name_rwsem
	struct user_namespace *owner;    // counted
	struct ucount_record *counts;    // the creator's charge
	struct ns_header ns;             // kind NS_KIND_UTS
};

extern struct uts_namespace init_uts_ns;
// Serialises every read and write of every namespace's name record.
extern struct rw_sleep_lock uts_name_rwsem;

// The personality bit and kind that change what the uname calls report.
constexpr u32 PERSONALITY_UNAME_2_6 = 0x00020000;
constexpr u32 PERSONALITY_32BIT = 8;

static inline struct uts_namespace *get_uts_ns(struct uts_namespace *ns)
{
	refcount_inc(&ns->ns.count);
	return ns;
}
void put_uts_ns(struct uts_namespace *ns);

// old with one more reference without NS_KIND_UTS in flags, else a new namespace holding a
// copy of old's names (or an error pointer).
[[nodiscard]] struct uts_namespace *uts_ns_copy(u64 flags, struct user_namespace *user_ns,
						struct uts_namespace *old);
// The final release: out of the tree, charge and owner dropped, freed after a grace period.
void uts_namespace_free(struct uts_namespace *ns);

// The current task's namespace (the initial one for a task without a bundle).
struct uts_namespace *current_uts_ns(void);

// Record helpers shared by the calls and their tests (no locking: the caller holds
// uts_name_rwsem as the access needs).
void uts_fill_old(const struct new_utsname *name, struct old_utsname *out);
void uts_fill_oldold(const struct new_utsname *name, struct oldold_utsname *out);
// Stores len (at most 64) bytes and zero-fills the rest of the 65-byte field.
void uts_field_store(char *field, const char *bytes, size_t len);
// The release as a process with PERSONALITY_UNAME_2_6 sees it: "2.6.<second number + 60>"
// followed by what follows the third number of release, cut to size - 1 characters; the
// buffer (65 bytes) is zeroed first. Returns the length formatted.
size_t uname_release_2_6(const char *release, char *buf, size_t size);
