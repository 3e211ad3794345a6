// Capabilities: their numbers, the 64-bit sets, the capability tests (the capable family), the
// user format of capget and capset, and the capability rules that decide the tests.
#pragma once

#include <zantor/types.h>
#include <zantor/uaccess.h>

struct cred;
struct task_struct;
struct user_namespace;
struct file;
struct inode;
struct mnt_idmap;

// Capability numbers (the user ABI's). The first name of each is ours; the second names are the
// ones other code knows them by.
constexpr int CAP_CHOWN = 0;
constexpr int CAP_DAC_OVERRIDE = 1;
constexpr int CAP_DAC_READ_SEARCH = 2;
constexpr int CAP_FOWNER = 3;
constexpr int CAP_FSETID = 4;
constexpr int CAP_SIGNAL_OTHERS = 5;
constexpr int CAP_KILL = CAP_SIGNAL_OTHERS;
constexpr int CAP_SET_GROUP_IDS = 6;
constexpr int CAP_SETGID = CAP_SET_GROUP_IDS;
constexpr int CAP_SET_USER_IDS = 7;
constexpr int CAP_SETUID = CAP_SET_USER_IDS;
constexpr int CAP_SET_PROCESS_CAPS = 8;
constexpr int CAP_SETPCAP = CAP_SET_PROCESS_CAPS;
constexpr int CAP_LINUX_IMMUTABLE = 9;
constexpr int CAP_NET_BIND_SERVICE = 10;
constexpr int CAP_NET_BROADCAST = 11;
constexpr int CAP_NET_ADMIN = 12;
constexpr int CAP_NET_RAW = 13;
constexpr int CAP_IPC_LOCK = 14;
constexpr int CAP_IPC_OWNER = 15;
constexpr int CAP_LOAD_MODULES = 16;
constexpr int CAP_SYS_MODULE = CAP_LOAD_MODULES;
constexpr int CAP_SYS_RAWIO = 17;
constexpr int CAP_SYS_CHROOT = 18;
constexpr int CAP_TRACE_OTHERS = 19;
constexpr int CAP_SYS_PTRACE = CAP_TRACE_OTHERS;
constexpr int CAP_PROCESS_ACCOUNTING = 20;
constexpr int CAP_SYS_PACCT = CAP_PROCESS_ACCOUNTING;
constexpr int CAP_SYS_ADMIN = 21;
constexpr int CAP_SYS_BOOT = 22;
constexpr int CAP_NICE_OTHERS = 23;
constexpr int CAP_SYS_NICE = CAP_NICE_OTHERS;
constexpr int CAP_RESOURCE_OVERRIDE = 24;
constexpr int CAP_SYS_RESOURCE = CAP_RESOURCE_OVERRIDE;
constexpr int CAP_SYS_TIME = 25;
constexpr int CAP_SYS_TTY_CONFIG = 26;
constexpr int CAP_MKNOD = 27;
constexpr int CAP_LEASE = 28;
constexpr int CAP_AUDIT_WRITE = 29;
constexpr int CAP_AUDIT_CONTROL = 30;
constexpr int CAP_SET_FILE_CAPS = 31;
constexpr int CAP_SETFCAP = CAP_SET_FILE_CAPS;
constexpr int CAP_MAC_OVERRIDE = 32;
constexpr int CAP_MAC_ADMIN = 33;
constexpr int CAP_READ_SYSLOG = 34;
constexpr int CAP_SYSLOG = CAP_READ_SYSLOG;
constexpr int CAP_WAKE_ALARM = 35;
constexpr int CAP_BLOCK_SUSPEND = 36;
constexpr int CAP_AUDIT_READ = 37;
constexpr int CAP_PERFMON = 38;
constexpr int CAP_BPF = 39;
constexpr int CAP_RESTORE_PROCESSES = 40;
constexpr int CAP_CHECKPOINT_RESTORE = CAP_RESTORE_PROCESSES;
constexpr int CAP_LAST_CAP = 40;

static inline bool cap_valid(int cap) { return cap >= 0 && cap <= CAP_LAST_CAP; }

// A capability set: bit n is capability n; only bits 0-40 are ever stored.
using kernel_cap_t = u64;
constexpr kernel_cap_t CAP_EMPTY_SET = 0;
constexpr kernel_cap_t CAP_FULL_SET = (1ull << (CAP_LAST_CAP + 1)) - 1;
static_assert(CAP_FULL_SET == 0x1ffffffffffull);
// Capabilities that follow the file-system user id (0-4, 9, 27 and 32).
constexpr kernel_cap_t CAP_FS_MASK = 0x0800021full | (1ull << 32);

static inline kernel_cap_t cap_bit(int cap) { return 1ull << cap; }
static inline bool cap_raised(kernel_cap_t set, int cap) { return (set >> cap) & 1; }
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set) { return !(a & ~set); }

// Options of a capability test.
constexpr unsigned int CAP_OPT_NONE = 0;
constexpr unsigned int CAP_OPT_NOAUDIT = 2;
constexpr unsigned int CAP_OPT_INSETID = 4;

// The user format of capget and capset: a header and up to two 12-byte records (record 0 holds
// bits 0-31 of each set, record 1 bits 32-63).
constexpr u32 CAPABILITY_VERSION_1 = 0x19980330;
constexpr u32 CAPABILITY_VERSION_2 = 0x20071026;
constexpr u32 CAPABILITY_VERSION_3 = 0x20080522;
constexpr unsigned int CAPABILITY_U32S_3 = 2;

struct cap_user_header {
	u32 version;
	s32 pid;
};
static_assert(sizeof(struct cap_user_header) == 8);

struct cap_user_data {
	u32 effective;
	u32 permitted;
	u32 inheritable;
};
static_assert(sizeof(struct cap_user_data) == 12);
static_assert(__builtin_offsetof(struct cap_user_data, inheritable) == 8);

// Securebits of the credentials (each lock bit is the bit above the bit it locks).
constexpr u32 SECBIT_NOROOT = 1u << 0;
constexpr u32 SECBIT_NO_SETUID_FIXUP = 1u << 2;
constexpr u32 SECBIT_KEEP_CAPS = 1u << 4;
constexpr u32 SECBIT_NO_CAP_AMBIENT_RAISE = 1u << 6;

// Capability tests: true when the current task's subjective credentials hold cap in the namespace
// (the initial one for capable). These mark the task TF_SUPERPRIV when they pass; a number above
// 40 is a kernel bug.
bool capable(int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
bool ns_capable_setid(struct user_namespace *ns, int cap);
// The credentials the file was opened with; no privilege mark; a bad number is false.
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
// Another task's objective credentials, read under RCU; no privilege mark.
bool task_has_ns_capability(struct task_struct *task, struct user_namespace *ns, int cap);
bool task_has_ns_capability_noaudit(struct task_struct *task, struct user_namespace *ns, int cap);
bool has_capability(struct task_struct *task, int cap);
bool has_capability_noaudit(struct task_struct *task, int cap);
// The tracee's recorded tracer credentials hold CAP_TRACE_OTHERS in ns (true when none recorded).
bool tracer_has_capability(struct task_struct *tracee, struct user_namespace *ns);
// Whether raw kernel addresses may be shown to a reader with these credentials.
bool kernel_addresses_visible(const struct cred *cred);
// The kernel-pointer restriction setting ("kptr_restrict", the log's) and the
// performance-events paranoia it consults at 0.
extern int kptr_restrict;
extern int perf_event_paranoid;
// The file-capabilities setting (1; "no_file_caps" sets 0).
extern int file_caps_enabled;

// The capget/capset version handshake: reads the header's version and gives the number of
// records it uses (1 or 2); an unknown version is answered with version 3 written back and
// -EINVAL (-EFAULT when that write faults).
[[nodiscard]] int cap_header_version_check(user_ptr<struct cap_user_header> header, unsigned int *records);

// The capability rules (the "capability" security module), called directly.
// 0 when cred holds cap in the target namespace (directly, or as the owner of a child namespace
// of cred's); -EPERM otherwise. The options do not change the answer.
[[nodiscard]] int cap_capable(const struct cred *cred, struct user_namespace *target_ns, int cap,
			      unsigned int opts);
[[nodiscard]] int lsm_capget(struct task_struct *target, kernel_cap_t *effective,
			     kernel_cap_t *inheritable, kernel_cap_t *permitted);
// Validates the new sets against old and stores them in new (with the ambient set cut down).
[[nodiscard]] int lsm_capset_check(struct cred *new_cred, const struct cred *old,
				   kernel_cap_t effective, kernel_cap_t inheritable,
				   kernel_cap_t permitted);
// Kinds of lsm_cred_setuid_check.
constexpr int LSM_SETID_ID = 1;
constexpr int LSM_SETID_RE = 2;
constexpr int LSM_SETID_RES = 4;
constexpr int LSM_SETID_FS = 8;
// Capability fix-ups of a user-id change (0, or -EINVAL for an unknown kind).
[[nodiscard]] int lsm_cred_setuid_check(struct cred *new_cred, const struct cred *old, int kind);
// 0 when the caller may change the task's nice value, scheduling or I/O priority.
[[nodiscard]] int capability_nice_check(struct task_struct *task);
[[nodiscard]] int lsm_task_setsched_check(struct task_struct *task);
[[nodiscard]] int lsm_task_ioprio_set_check(struct task_struct *task, int ioprio);
[[nodiscard]] int lsm_task_nice_check(struct task_struct *task, int nice);
