// Typed parameters of the kernel and of built-in modules: the link-time table of parameter
// records, the operation tables of their types, the registration macros and the parser that
// sets them from a command line.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct module;
struct param_entry;

// The parameter may be given without a value.
constexpr u32 PARAM_OPS_FL_NOARG = 1u << 0;

struct param_type_ops {
	u32 flags;
	int (*set)(const char *val, const struct param_entry *kp);
	// Writes into a 4,096-byte page; returns the bytes written or a negative errno.
	int (*get)(char *buffer, const struct param_entry *kp);
	void (*free)(void *arg);
};

// Record flags.
constexpr u8 PARAM_FL_UNSAFE = 1u << 0;    // setting it taints the kernel
constexpr u8 PARAM_FL_HWPARAM = 1u << 1;   // refused while module parameters are locked down

struct param_string_buffer {
	u32 maxlen;  // bytes including the terminating zero
	char *string;
};

struct param_array_desc {
	u32 max;
	u32 elemsize;
	u32 *num;  // elements set; may be null
	const struct param_type_ops *ops;
	void *elem;
};

// One record of the parameter table (20 bytes, link order).
struct param_entry {
	const char *name;
	struct module *mod;  // null for built-in code
	const struct param_type_ops *ops;
	u16 perm;            // sysfs mode; 0: no file
	s8 level;            // -1: main parse; 0-7: just before that initcall level
	u8 flags;
	union {
		void *arg;
		const struct param_string_buffer *str;
		const struct param_array_desc *arr;
	};
};
static_assert(sizeof(struct param_entry) == 20);
static_assert(__builtin_offsetof(struct param_entry, perm) == 12);
static_assert(__builtin_offsetof(struct param_entry, level) == 14);
static_assert(__builtin_offsetof(struct param_entry, flags) == 15);
static_assert(__builtin_offsetof(struct param_entry, arg) == 16);

extern "C" const struct param_entry __start___param[], __stop___param[];

extern const struct param_type_ops param_ops_byte, param_ops_short, param_ops_ushort,
	param_ops_int, param_ops_uint, param_ops_long, param_ops_ulong, param_ops_ullong,
	param_ops_hexint, param_ops_charp, param_ops_string, param_ops_bool,
	param_ops_bool_enable_only, param_ops_invbool, param_ops_bint, param_array_ops;

[[nodiscard]] int param_set_byte(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_short(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_ushort(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_int(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_uint(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_long(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_ulong(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_ullong(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_hexint(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_charp(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_copystring(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_bool(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_bool_enable_only(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_invbool(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_bint(const char *val, const struct param_entry *kp);
[[nodiscard]] int param_set_uint_minmax(const char *val, const struct param_entry *kp,
					unsigned int min, unsigned int max);
int param_get_byte(char *buffer, const struct param_entry *kp);
int param_get_short(char *buffer, const struct param_entry *kp);
int param_get_ushort(char *buffer, const struct param_entry *kp);
int param_get_int(char *buffer, const struct param_entry *kp);
int param_get_uint(char *buffer, const struct param_entry *kp);
int param_get_long(char *buffer, const struct param_entry *kp);
int param_get_ulong(char *buffer, const struct param_entry *kp);
int param_get_ullong(char *buffer, const struct param_entry *kp);
int param_get_hexint(char *buffer, const struct param_entry *kp);
int param_get_charp(char *buffer, const struct param_entry *kp);
int param_get_string(char *buffer, const struct param_entry *kp);
int param_get_bool(char *buffer, const struct param_entry *kp);
int param_get_invbool(char *buffer, const struct param_entry *kp);
void param_free_charp(void *arg);

// Handler of words that match no record; its result is the word's result.
typedef int (*param_unknown_fn)(char *param, char *val, const char *doing, void *arg);

// Parses args in place against params[0..num). Returns null when everything parsed, the text
// after a lone "--", or an error pointer carrying the last error (every word is still tried).
[[nodiscard]] char *param_args_parse(const char *doing, char *args, const struct param_entry *params,
				     unsigned int num, s16 min_level, s16 max_level, void *arg,
				     param_unknown_fn unknown);

bool param_name_equal(const char *a, const char *b);
bool param_name_equal_n(const char *a, const char *b, size_t n);

// The parameter lock of a module; null: the lock of built-in parameters.
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);

// Registration. The record name of module_param* is MODULE_PARAM_PREFIX followed by the name
// (a file defines the prefix, "boottest." say, before including this header); core_param names
// a parameter of the kernel itself.
#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

#define __param_record(id, namestr, ops_, arg_, perm_, level_, flags_)            \
	static const char __param_str_##id[] = namestr;                        \
	static const struct param_entry __param_##id __used                    \
		__section("__param") __aligned(4) =                             \
		{ __param_str_##id, nullptr, ops_, perm_, level_, flags_, { arg_ } }

#define module_param_cb(name, ops, arg, perm)                                     \
	__param_record(name, MODULE_PARAM_PREFIX #name, ops, arg, perm, -1, 0)
#define module_param_named(name, var, type, perm)                                 \
	__param_record(name, MODULE_PARAM_PREFIX #name, &param_ops_##type, &var, perm, -1, 0)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define module_param_level(name, var, type, perm, level)                          \
	__param_record(name, MODULE_PARAM_PREFIX #name, &param_ops_##type, &var, perm, level, 0)
#define module_param_unsafe(name, var, type, perm)                                \
	__param_record(name, MODULE_PARAM_PREFIX #name, &param_ops_##type, &var, perm, -1,  \
		       PARAM_FL_UNSAFE)
#define core_param(name, var, type, perm)                                         \
	__param_record(name, #name, &param_ops_##type, &var, perm, -1, 0)

#define module_param_string(name, buf, len, perm)                                 \
	static const struct param_string_buffer __param_string_##name = { len, buf }; \
	__param_record(name, MODULE_PARAM_PREFIX #name, &param_ops_string,     \
		       (void *)&__param_string_##name, perm, -1, 0)

#define module_param_array_named(name, array, type, nump, perm)                   \
	static const struct param_array_desc __param_arr_##name = {            \
		sizeof(array) / sizeof((array)[0]), sizeof((array)[0]), nump,  \
		&param_ops_##type, (void *)(array) };                          \
	__param_record(name, MODULE_PARAM_PREFIX #name, &param_array_ops,      \
		       (void *)&__param_arr_##name, perm, -1, 0)
#define module_param_array(name, type, nump, perm) module_param_array_named(name, name, type, nump, perm)
