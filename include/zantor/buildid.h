// Build IDs: the description of an ELF file's GNU build-ID note, 1 to 20 bytes.
#pragma once

#include <zantor/types.h>

constexpr unsigned int BUILD_ID_SIZE_MAX = 20;

// The kernel image's own build ID, recorded at start-up, and its length.
extern unsigned char vmlinux_build_id[BUILD_ID_SIZE_MAX];
extern unsigned int vmlinux_build_id_len;
void build_id_init(void);

// Parses size bytes of notes at buf; the ID goes to id, zero-padded to 20 bytes. Returns 0 or
// -EINVAL; *len (when not null) receives the ID's real length.
[[nodiscard]] int build_id_from_notes(const void *buf, unsigned char *id, u32 size,
				      unsigned int *len = nullptr);

// A window onto a file: read copies len bytes at offset into buf and returns 0 or an errno.
struct build_id_reader {
	int (*read)(void *ctx, u64 offset, void *buf, u32 len);
	void *ctx;
};

// The build ID of an ELF executable or shared object (32- or 64-bit): 0 and the length, or
// -EINVAL (not such a file, no note, malformed) or the reader's error.
[[nodiscard]] int elf_build_id_read(const struct build_id_reader *reader, unsigned char *id,
				    unsigned int *len);
