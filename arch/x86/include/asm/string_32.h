// The string-instruction versions of the basic copies and scans (arch/x86/lib/string_32.cpp).
// In the kernel they are the functions <zantor/string.h> declares; a host test process builds
// them in namespace zk_x86 beside the portable ones, so that both can be compared there.
#pragma once

#include <zantor/string.h>

#if defined(ZANTOR_HOST)
#define X86_STRING_BEGIN namespace zk_x86 {
#define X86_STRING_END   }
#else
#define X86_STRING_BEGIN extern "C" {
#define X86_STRING_END   }
#endif

X86_STRING_BEGIN
void *memcpy(void *dest, const void *src, size_t n);
void *memset(void *dest, int c, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memchr(const void *s, int c, size_t n);
void *memscan(void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t n);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t n);
char *strchr(const char *s, int c);
char *strstr(const char *haystack, const char *needle);
X86_STRING_END
