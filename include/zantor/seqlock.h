// Sequence counters: a writer makes the count odd for the span of its change; a reader retries
// when the count was odd or changed across its read. Writers serialise among themselves.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

struct seqcount {
	unsigned int sequence;
};
typedef struct seqcount seqcount_t;

#define SEQCNT_ZERO(name) { 0 }

static __always_inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;

	while ((seq = READ_ONCE(s->sequence)) & 1)
		__builtin_ia32_pause();
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return seq;
}

static __always_inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return READ_ONCE(s->sequence) != start;
}

static __always_inline void write_seqcount_begin(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static __always_inline void write_seqcount_end(seqcount_t *s)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(s->sequence, s->sequence + 1);
}
