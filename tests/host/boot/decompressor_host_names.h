// Force-included into the host build of the decompressor: its C-library-named routines get names
// of their own there, so that they never replace the C library's inside a test process.
#pragma once

#define memcpy boot_memcpy
#define memmove boot_memmove
#define memset boot_memset
#define memcmp boot_memcmp
#define strlen boot_strlen
#define strnlen boot_strnlen
#define strcmp boot_strcmp
#define strncmp boot_strncmp
#define strstr boot_strstr
#define strchr boot_strchr
