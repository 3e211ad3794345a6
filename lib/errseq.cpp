// Error sequence cookies: recording an error and letting each observer learn of it once.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/errseq.h>

errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t old = READ_ONCE(*eseq);
	u32 magnitude = 0u - (u32)err;

	if (WARN(err == 0 || magnitude > ERRSEQ_MAX_ERRNO, "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t next = (old & ~(ERRSEQ_MAX_ERRNO | ERRSEQ_SEEN)) | magnitude;
		// Only an error after a seen one is news; the counter wraps within bits 13-31.
		if (old & ERRSEQ_SEEN)
			next += ERRSEQ_CTR_INC;
		if (next == old)
			return next;
		errseq_t cur = cmpxchg(eseq, old, next);
		// Won, or a concurrent setter stored the same value.
		if (cur == old || cur == next)
			return next;
		old = cur;
	}
}

errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);
	return (old & ERRSEQ_SEEN) ? old : 0;
}

int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);
	if (cur == since)
		return 0;
	return -(int)(cur & ERRSEQ_MAX_ERRNO);
}

int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	errseq_t old = READ_ONCE(*eseq);
	if (old == *since)
		return 0;
	errseq_t next = old | ERRSEQ_SEEN;
	// A failed exchange is fine: another observer marked it, or a newer error arrived and will
	// be reported next time.
	if (next != old)
		(void)cmpxchg(eseq, old, next);
	*since = next;
	return -(int)(next & ERRSEQ_MAX_ERRNO);
}
