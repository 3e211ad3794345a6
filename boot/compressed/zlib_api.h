// The few zlib 1.2.13 calls the boot image makes, declared here because no system header may be
// included. The archive is built with the stack calling convention, like the boot image.
#pragma once

#include "boot.h"

typedef void *(*z_alloc_func)(void *opaque, unsigned items, unsigned size);
typedef void (*z_free_func)(void *opaque, void *address);

struct z_stream {
	const u8 *next_in;
	unsigned avail_in;
	unsigned long total_in;
	u8 *next_out;
	unsigned avail_out;
	unsigned long total_out;
	const char *msg;
	struct z_internal_state *state;
	z_alloc_func zalloc;
	z_free_func zfree;
	void *opaque;
	int data_type;
	unsigned long adler;
	unsigned long reserved;
};
static_assert(sizeof(struct z_stream) == 56, "zlib 1.2.13 stream record on i386");
static_assert(__builtin_offsetof(struct z_stream, zalloc) == 32);

#define ZLIB_VERSION "1.2.13"
constexpr int Z_OK = 0;
constexpr int Z_STREAM_END = 1;
constexpr int Z_NO_FLUSH = 0;
// Negative window bits: raw deflate data, no zlib header or trailer.
constexpr int Z_RAW_DEFLATE_WBITS = -15;

extern "C" {
int inflateInit2_(struct z_stream *strm, int window_bits, const char *version, int stream_size);
int inflate(struct z_stream *strm, int flush);
int inflateEnd(struct z_stream *strm);
}
