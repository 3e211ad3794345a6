// Turning data into text for people and logs: sizes with units, escaping and unescaping of
// bytes, quotable copies of command lines and paths, numbered name arrays, integer lists.
#pragma once

#include <zantor/slab.h>
#include <zantor/types.h>
#include <zantor/uaccess.h>

struct device;
struct file;
struct task_struct;

// string_get_size units: decimal (1000) unless SIZE_UNITS_2 (1024); never pass 10 or 2.
constexpr unsigned int SIZE_UNITS_10 = 0;
constexpr unsigned int SIZE_UNITS_2 = 1u << 0;
constexpr unsigned int SIZE_NO_SPACE = 1u << 30;
constexpr unsigned int SIZE_NO_BYTES = 1u << 31;

// size * blk_size as "%u%s%s%s%s" (value, fraction, space, prefix, "B"); the snprintf result.
int string_get_size(u64 size, u64 blk_size, unsigned int units, char *buf, int len);

// string_escape_mem classes and pass-through rules.
constexpr unsigned int ESC_SPACE       = 0x01;  // \t \n \v \f \r
constexpr unsigned int ESC_SPECIAL     = 0x02;  // \\ \" \a \e
constexpr unsigned int ESC_NULL        = 0x04;  // \0
constexpr unsigned int ESC_OCTAL       = 0x08;  // \ooo
constexpr unsigned int ESC_ANY         = ESC_SPACE | ESC_SPECIAL | ESC_NULL | ESC_OCTAL;
constexpr unsigned int ESC_NONPRINT    = 0x10;  // printable characters pass
constexpr unsigned int ESC_GRAPH       = ESC_ANY | ESC_NONPRINT;
constexpr unsigned int ESC_HEX         = 0x20;  // \xhh
constexpr unsigned int ESC_ASCII       = 0x40;  // characters below 0x80 pass
constexpr unsigned int ESC_ASCII_PRINT = 0x80;  // printable characters below 0x80 pass
constexpr unsigned int ESC_APPEND      = 0x100; // the only-set adds to the escaped characters

// Escapes isz bytes of src into at most osz bytes of dst (no terminator); returns the length
// the whole escaped text needs. With a non-empty only-set, only its bytes are escaped (or, with
// ESC_APPEND, escaped in addition to what the flags select).
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);

constexpr unsigned int UNESC_SPACE   = 0x01;
constexpr unsigned int UNESC_OCTAL   = 0x02;
constexpr unsigned int UNESC_HEX     = 0x04;
constexpr unsigned int UNESC_SPECIAL = 0x08;
constexpr unsigned int UNESC_ANY     = UNESC_SPACE | UNESC_OCTAL | UNESC_HEX | UNESC_SPECIAL;

// Decodes the escapes the flags select into dst (size 0: unlimited) and terminates it; returns
// the characters written, terminator not counted.
int string_unescape(const char *src, char *dst, size_t size, unsigned int flags);

// Copies with control characters, backslash and double quote as \xHH; null for a null string
// or when memory is short.
[[nodiscard]] char *kstrdup_quotable(const char *src, gfp_t gfp);
[[nodiscard]] char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp);
[[nodiscard]] char *kstrdup_quotable_file(struct file *file, gfp_t gfp);

// n names "<prefix>-<i>" and a null entry; free with kfree_strarray(array, n).
[[nodiscard]] char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n);
void kfree_strarray(char **array, size_t n);
// As kasprintf_strarray, released with the device's managed resources; an error pointer
// (-ENOMEM) on failure.
[[nodiscard]] char **devm_kasprintf_strarray(struct device *dev, const char *prefix, size_t n);

// A new array of the listed integers and ranges, element 0 holding their count: 0, -ENOENT
// (no number) or -ENOMEM.
[[nodiscard]] int parse_int_array(const char *buf, size_t count, int **array);
[[nodiscard]] int parse_int_array_user(user_ptr<const char> from, size_t count, int **array);
