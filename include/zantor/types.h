// Fixed-width integer types and the few scalar types every file uses.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

typedef int32_t ssize_t;
typedef u32 phys_addr_t;

static_assert(sizeof(long) == 4 && sizeof(void *) == 4, "Zantor is a 32-bit kernel");
