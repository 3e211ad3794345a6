// Error sequence cookies: one word holding the latest error (bits 0-11, negated), a seen flag
// (bit 12) and a counter (bits 13-31) that advances when a new error follows a seen one. Each
// observer keeps a sample; a difference means an error it has not reported yet.
#pragma once

#include <zantor/types.h>

typedef u32 errseq_t;
static_assert(sizeof(errseq_t) == 4);

constexpr u32 ERRSEQ_MAX_ERRNO = 4095;
constexpr u32 ERRSEQ_SEEN = 0x1000;
constexpr u32 ERRSEQ_CTR_INC = 0x2000;

// Records err (-4095..-1); returns the value now stored (unchanged, with a warning, for any
// other err).
errseq_t errseq_set(errseq_t *eseq, int err);
// The sample an observer keeps: the value when it was seen, else 0 so that an error nobody has
// seen yet is reported to this observer too.
errseq_t errseq_sample(errseq_t *eseq);
// 0 when nothing happened since the sample, else the stored (negative) error.
[[nodiscard]] int errseq_check(errseq_t *eseq, errseq_t since);
// As errseq_check, and on a change marks the value seen and moves *since to it.
[[nodiscard]] int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
