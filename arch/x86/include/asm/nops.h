// The padding sequences that code patching writes, by length (1 to 8 bytes; 32-bit forms).
#pragma once

#include <zantor/types.h>

constexpr int ASM_NOP_MAX = 8;

// Row n holds the n-byte NOP in its first n bytes; row 0 is unused.
extern const u8 nop_table[ASM_NOP_MAX + 1][ASM_NOP_MAX];

#define BYTES_NOP1 0x90
#define BYTES_NOP2 0x89, 0xf6
#define BYTES_NOP5 0x3e, 0x8d, 0x74, 0x26, 0x00
