// The lockless log ring: descriptor reservation and recycling, text block allocation in the
// data ring, commit/finalize/reopen of records, and reading by sequence number. Every state
// change is a compare-and-exchange; readers trust a copy only when the descriptor still shows
// the same record after it.
#include <zantor/bug.h>
#include <zantor/errno.h>
#include <zantor/irqflags.h>
#include <zantor/printk.h>
#include <zantor/printk_ringbuffer.h>

#include "internal.h"

namespace {

enum desc_state {
	desc_miss = -1,      // the slot holds another id
	desc_reserved = 0,   // a writer owns the record
	desc_committed = 1,  // complete, reopenable by its caller
	desc_finalized = 2,  // complete for good, visible to readers
	desc_reusable = 3,   // may be recycled; its text is already invalid
};

constexpr unsigned long DESC_FLAGS_SHIFT = 30;
constexpr unsigned long DESC_FLAGS_MASK = 3ul << DESC_FLAGS_SHIFT;
constexpr unsigned long DESC_ID_MASK = ~DESC_FLAGS_MASK;

constexpr unsigned long DESC_ID(unsigned long sv) { return sv & DESC_ID_MASK; }
constexpr unsigned long DESC_SV(unsigned long id, enum desc_state state)
{
	return ((unsigned long)state << DESC_FLAGS_SHIFT) | DESC_ID(id);
}
constexpr enum desc_state DESC_STATE(unsigned long sv) { return (enum desc_state)(sv >> DESC_FLAGS_SHIFT); }
// The bootstrap id: the first reservation gets DESC0_ID + 1, which lands in slot 0.
constexpr unsigned long DESC0_ID(unsigned int count_bits) { return DESC_ID(-((1ul << count_bits) + 1)); }

// Plain loads of the 32-bit words are atomic; every change is a full-barrier cmpxchg.
unsigned long lread(const atomic_long_t *v) { return (unsigned long)atomic_read(v); }
void lset(atomic_long_t *v, unsigned long value) { atomic_set(v, (int)value); }
bool lcmpxchg(atomic_long_t *v, unsigned long *old, unsigned long value)
{
	int o = (int)*old;
	bool ok = atomic_try_cmpxchg(v, &o, (int)value);
	*old = (unsigned long)o;
	return ok;
}

unsigned long desc_count(const struct prb_desc_ring *ring) { return 1ul << ring->count_bits; }
unsigned long desc_index(const struct prb_desc_ring *ring, u64 n) { return (unsigned long)n & (desc_count(ring) - 1); }
unsigned long desc_id_prev_wrap(const struct prb_desc_ring *ring, unsigned long id)
{
	return DESC_ID(id - desc_count(ring));
}
struct prb_desc *to_desc(struct prb_desc_ring *ring, u64 n) { return &ring->descs[desc_index(ring, n)]; }
struct printk_info *to_info(struct prb_desc_ring *ring, u64 n) { return &ring->infos[desc_index(ring, n)]; }

unsigned long data_size(const struct prb_data_ring *ring) { return 1ul << ring->size_bits; }
unsigned long data_index(const struct prb_data_ring *ring, unsigned long lpos) { return lpos & (data_size(ring) - 1); }
unsigned long data_wraps(const struct prb_data_ring *ring, unsigned long lpos) { return lpos >> ring->size_bits; }
unsigned long data_wrap_start(const struct prb_data_ring *ring, unsigned long lpos) { return lpos & ~(data_size(ring) - 1); }
bool lpos_dataless(unsigned long lpos) { return lpos & 1; }
bool blk_dataless(const struct prb_data_blk_lpos *blk) { return lpos_dataless(blk->begin) && lpos_dataless(blk->next); }

// A data block: its owner's descriptor id, then the text.
struct prb_data_block {
	unsigned long id;
	char data[];
};
constexpr unsigned int BLK_HEADER = sizeof(unsigned long);

struct prb_data_block *to_block(struct prb_data_ring *ring, unsigned long lpos)
{
	return (struct prb_data_block *)&ring->data[data_index(ring, lpos)];
}

unsigned int to_blk_size(unsigned int size)
{
	return (size + BLK_HEADER + 3) & ~3u;
}

// A text fits when its block is at most half the data array (and its size does not overflow).
bool data_check_size(const struct prb_data_ring *ring, unsigned int size)
{
	if (size == 0)
		return true;
	if (size > data_size(ring))
		return false;
	return to_blk_size(size) <= data_size(ring) / 2;
}

enum desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return DESC_STATE(state_val);
}

// A consistent snapshot of descriptor id: its positions and its info's seq and caller, valid
// only when the returned state is neither miss nor reserved.
enum desc_state desc_read(struct prb_desc_ring *ring, unsigned long id, struct prb_desc *desc_out,
			  u64 *seq_out, u32 *caller_id_out)
{
	struct printk_info *info = to_info(ring, id);
	struct prb_desc *desc = to_desc(ring, id);
	unsigned long state_val = lread(&desc->state_var);
	enum desc_state d_state = get_desc_state(id, state_val);

	if (d_state == desc_miss || d_state == desc_reserved)
		goto out;
	smp_rmb();  // the state before the fields
	if (desc_out) {
		desc_out->text_blk_lpos.begin = READ_ONCE(desc->text_blk_lpos.begin);
		desc_out->text_blk_lpos.next = READ_ONCE(desc->text_blk_lpos.next);
	}
	if (seq_out)
		*seq_out = READ_ONCE(info->seq);
	if (caller_id_out)
		*caller_id_out = READ_ONCE(info->caller_id);
	smp_rmb();  // the fields before the second look at the state
	state_val = lread(&desc->state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		lset(&desc_out->state_var, state_val);
	return d_state;
}

void desc_make_reusable(struct prb_desc_ring *ring, unsigned long id)
{
	unsigned long old = DESC_SV(id, desc_finalized);
	lcmpxchg(&to_desc(ring, id)->state_var, &old, DESC_SV(id, desc_reusable));
}

// Invalidates the blocks from lpos_begin up to lpos_end; *lpos_out is where it stopped.
bool data_make_reusable(struct printk_ringbuffer *rb, unsigned long lpos_begin,
			unsigned long lpos_end, unsigned long *lpos_out)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;

	while ((lpos_end - lpos_begin) - 1 < data_size(data_ring)) {
		unsigned long id = READ_ONCE(to_block(data_ring, lpos_begin)->id);
		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;  // recycled meanwhile
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = desc.text_blk_lpos.next;
	}
	*lpos_out = lpos_begin;
	return true;
}

// Moves the data tail to at least lpos, invalidating what lies before it.
bool data_push_tail(struct printk_ringbuffer *rb, unsigned long lpos)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long next_lpos;

	if (lpos_dataless(lpos))
		return true;
	unsigned long tail_lpos = lread(&data_ring->tail_lpos);
	while ((lpos - tail_lpos) - 1 < data_size(data_ring)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			smp_rmb();  // the block ids and states before the new tail
			unsigned long tail_now = lread(&data_ring->tail_lpos);
			if (tail_now == tail_lpos)
				return false;
			tail_lpos = tail_now;
			continue;
		}
		// The reusable states are visible before the tail passes their blocks (cmpxchg is a
		// full barrier); on a lost race the loop goes on from the new tail.
		if (lcmpxchg(&data_ring->tail_lpos, &tail_lpos, next_lpos))
			tail_lpos = next_lpos;
	}
	return true;
}

// Recycles the tail descriptor so that the slot of tail_id can be reserved again.
bool desc_push_tail(struct printk_ringbuffer *rb, unsigned long tail_id)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// The previous wrap's id: another writer is just reserving it. Otherwise the tail
		// was pushed already.
		if (DESC_ID(lread(&desc.state_var)) == desc_id_prev_wrap(desc_ring, tail_id))
			return false;
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}
	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;
	enum desc_state d_state = desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		unsigned long old = tail_id;
		lcmpxchg(&desc_ring->tail_id, &old, DESC_ID(tail_id + 1));
	} else {
		smp_rmb();
		if (lread(&desc_ring->tail_id) == tail_id)
			return false;
	}
	return true;
}

bool desc_reserve(struct printk_ringbuffer *rb, unsigned long *id_out)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long head_id = lread(&desc_ring->head_id);
	unsigned long id, id_prev_wrap;

	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = desc_id_prev_wrap(desc_ring, id);
		if (id_prev_wrap == lread(&desc_ring->tail_id) && !desc_push_tail(rb, id_prev_wrap))
			return false;
	} while (!lcmpxchg(&desc_ring->head_id, &head_id, id));

	struct prb_desc *desc = to_desc(desc_ring, id);
	unsigned long prev_state_val = lread(&desc->state_var);
	if (WARN_ON_ONCE(prev_state_val &&
			 get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable))
		return false;
	if (WARN_ON_ONCE(!lcmpxchg(&desc->state_var, &prev_state_val, DESC_SV(id, desc_reserved))))
		return false;
	*id_out = id;
	return true;
}

// Where a block of size bytes that begins at lpos ends: one that would straddle the end of
// the array starts over at index 0 of the next wrap.
unsigned long get_next_lpos(const struct prb_data_ring *ring, unsigned long lpos, unsigned int size)
{
	unsigned long next_lpos = lpos + size;

	if (data_wraps(ring, lpos) == data_wraps(ring, next_lpos))
		return next_lpos;
	return data_wrap_start(ring, next_lpos) + size;
}

char *data_alloc(struct printk_ringbuffer *rb, unsigned int size,
		 struct prb_data_blk_lpos *blk_lpos, unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long begin_lpos, next_lpos;

	if (size == 0) {
		blk_lpos->begin = blk_lpos->next = EMPTY_LINE_LPOS;
		return nullptr;
	}
	size = to_blk_size(size);
	begin_lpos = lread(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, begin_lpos, size);
		if (!data_push_tail(rb, next_lpos - data_size(data_ring))) {
			blk_lpos->begin = blk_lpos->next = FAILED_LPOS;
			return nullptr;
		}
	} while (!lcmpxchg(&data_ring->head_lpos, &begin_lpos, next_lpos));

	// The new head is published (cmpxchg) before the block's id word is written.
	struct prb_data_block *blk = to_block(data_ring, begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (data_wraps(data_ring, begin_lpos) != data_wraps(data_ring, next_lpos)) {
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
	}
	blk_lpos->begin = begin_lpos;
	blk_lpos->next = next_lpos;
	return blk->data;
}

// The text of a block; null when lost or inconsistent.
const char *get_data(struct prb_data_ring *ring, const struct prb_data_blk_lpos *blk_lpos,
		     unsigned int *size_out)
{
	unsigned long begin = blk_lpos->begin, next = blk_lpos->next;
	struct prb_data_block *db;
	unsigned long size;

	if (blk_dataless(blk_lpos)) {
		if (begin == EMPTY_LINE_LPOS && next == EMPTY_LINE_LPOS) {
			*size_out = 0;
			return "";
		}
		return nullptr;
	}
	if (data_wraps(ring, begin) == data_wraps(ring, next) && begin < next) {
		db = to_block(ring, begin);
		size = next - begin;
	} else if (data_wraps(ring, begin + data_size(ring)) == data_wraps(ring, next)) {
		db = to_block(ring, 0);
		size = data_index(ring, next);
	} else {
		WARN_ON_ONCE(true);
		return nullptr;
	}
	if (WARN_ON_ONCE((begin & 3) || (next & 3) || size < BLK_HEADER))
		return nullptr;
	*size_out = size - BLK_HEADER;
	return db->data;
}

// Grows the newest block of a reopened record to size text bytes.
char *data_realloc(struct printk_ringbuffer *rb, unsigned int size,
		   struct prb_data_blk_lpos *blk_lpos, unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long head_lpos = lread(&data_ring->head_lpos);

	if (head_lpos != blk_lpos->next)
		return nullptr;  // only the newest block can grow
	bool wrapped = data_wraps(data_ring, blk_lpos->begin) != data_wraps(data_ring, blk_lpos->next);
	size = to_blk_size(size);
	unsigned long next_lpos = get_next_lpos(data_ring, blk_lpos->begin, size);

	if ((long)(next_lpos - head_lpos) <= 0) {
		struct prb_data_block *blk = to_block(data_ring, wrapped ? 0 : blk_lpos->begin);
		return blk->data;
	}
	if (WARN_ON_ONCE(next_lpos - blk_lpos->begin > data_size(data_ring)))
		return nullptr;
	if (!data_push_tail(rb, next_lpos - data_size(data_ring)))
		return nullptr;
	if (!lcmpxchg(&data_ring->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	struct prb_data_block *blk = to_block(data_ring, blk_lpos->begin);
	if (data_wraps(data_ring, blk_lpos->begin) != data_wraps(data_ring, next_lpos)) {
		struct prb_data_block *old_blk = blk;
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
		if (!wrapped)
			__builtin_memmove(blk->data, old_blk->data,
					  (blk_lpos->next - blk_lpos->begin) - BLK_HEADER);
	}
	blk_lpos->next = next_lpos;
	return blk->data;
}

unsigned int space_used(const struct prb_data_ring *ring, const struct prb_data_blk_lpos *blk_lpos)
{
	if (blk_dataless(blk_lpos))
		return 0;
	if (data_wraps(ring, blk_lpos->begin) == data_wraps(ring, blk_lpos->next))
		return blk_lpos->next - blk_lpos->begin;
	return data_index(ring, blk_lpos->next) + data_size(ring) - data_index(ring, blk_lpos->begin);
}

// 0 when the record seq is readable in its slot, -ENOENT when it is lost, -EINVAL when it is
// not available (not finalized, or another sequence number in the slot).
int desc_read_finalized_seq(struct prb_desc_ring *ring, unsigned long id, u64 seq,
			    struct prb_desc *desc_out)
{
	u64 s;
	enum desc_state d_state = desc_read(ring, id, desc_out, &s, nullptr);

	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable ||
	    (desc_out->text_blk_lpos.begin == FAILED_LPOS && desc_out->text_blk_lpos.next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

unsigned int count_lines(const char *text, unsigned int len)
{
	unsigned int lines = 1;
	for (unsigned int i = 0; i < len; i++)
		lines += text[i] == '\n';
	return lines;
}

bool copy_data(struct prb_data_ring *ring, const struct prb_data_blk_lpos *blk_lpos, u16 len,
	       char *buf, unsigned int buf_size, unsigned int *line_count)
{
	unsigned int size;

	if ((!buf || !buf_size) && !line_count)
		return true;
	const char *data = get_data(ring, blk_lpos, &size);
	if (!data || size < len)
		return false;  // lost, or overwritten while we looked
	if (line_count)
		*line_count = count_lines(data, len);
	if (buf && buf_size)
		__builtin_memcpy(buf, data, len < buf_size ? len : buf_size);
	return true;
}

int prb_read(struct printk_ringbuffer *rb, u64 seq, struct prb_record_buffers *r,
	     unsigned int *line_count)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info = to_info(desc_ring, seq);
	unsigned long id = DESC_ID(lread(&to_desc(desc_ring, seq)->state_var));
	struct prb_desc desc;

	int err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err)
		return err;
	if (r && r->info)
		__builtin_memcpy(r->info, info, sizeof(*info));
	u16 len = (r && r->info) ? r->info->text_len : READ_ONCE(info->text_len);
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, len, r ? r->text_buf : nullptr,
		       r ? r->text_buf_size : 0, line_count))
		return -ENOENT;
	// The copy counts only if the slot still holds the same finalized record.
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

// Reads seq or the next readable record after it; *seq is the one read.
bool prb_read_valid(struct printk_ringbuffer *rb, u64 *seq, struct prb_record_buffers *r,
		    unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_tail_seq(rb);
		if (*seq < tail_seq) {
			*seq = tail_seq;
		} else if (err == -ENOENT) {
			(*seq)++;
		} else if (this_cpu_in_panic() && *seq + 1 < prb_upcoming_seq(rb)) {
			// A record left reserved by a stopped CPU is never finalized.
			(*seq)++;
		} else {
			return false;
		}
	}
	return true;
}

// The last finalized sequence number, widened against the tail record's.
u64 desc_last_finalized_seq(struct printk_ringbuffer *rb)
{
	u32 stored = (u32)lread(&rb->desc_ring.last_finalized_seq);
	u64 tail_seq = prb_tail_seq(rb);
	return tail_seq - (s32)((u32)tail_seq - stored);
}

void desc_update_last_finalized(struct printk_ringbuffer *rb)
{
	u64 old_seq = desc_last_finalized_seq(rb);

	for (;;) {
		u64 finalized_seq = old_seq;
		u64 try_seq = old_seq + 1;
		while (prb_read_valid(rb, &try_seq, nullptr, nullptr)) {
			finalized_seq = try_seq;
			try_seq++;
		}
		if (finalized_seq == old_seq)
			return;
		unsigned long old = (u32)old_seq;
		if (lcmpxchg(&rb->desc_ring.last_finalized_seq, &old, (u32)finalized_seq))
			return;
		old_seq = desc_last_finalized_seq(rb);
	}
}

void desc_make_final(struct printk_ringbuffer *rb, unsigned long id)
{
	unsigned long prev = DESC_SV(id, desc_committed);

	if (lcmpxchg(&to_desc(&rb->desc_ring, id)->state_var, &prev, DESC_SV(id, desc_finalized)))
		desc_update_last_finalized(rb);
}

void prb_commit_state(struct prb_write_handle *e, enum desc_state state)
{
	struct prb_desc *d = to_desc(&e->rb->desc_ring, e->id);
	unsigned long prev = DESC_SV(e->id, desc_reserved);

	WARN_ON_ONCE(!lcmpxchg(&d->state_var, &prev, DESC_SV(e->id, state)));
	local_irq_restore(e->irqflags);
}

// The newest descriptor, back from committed to reserved, if caller_id wrote it.
struct prb_desc *desc_reopen_last(struct prb_desc_ring *ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = lread(&ring->head_id);
	u32 cid;

	if (desc_read(ring, id, nullptr, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;
	struct prb_desc *d = to_desc(ring, id);
	unsigned long prev = DESC_SV(id, desc_committed);
	if (!lcmpxchg(&d->state_var, &prev, DESC_SV(id, desc_reserved)))
		return nullptr;
	*id_out = id;
	return d;
}

} // namespace

struct printk_ringbuffer *prb = &printk_rb_static;

void prb_init_ring(struct printk_ringbuffer *rb, char *text_buf, unsigned int size_bits,
		   struct prb_desc *descs, unsigned int count_bits, struct printk_info *infos)
{
	unsigned long count = 1ul << count_bits;

	__builtin_memset(descs, 0, count * sizeof(*descs));
	__builtin_memset(infos, 0, count * sizeof(*infos));
	rb->desc_ring.count_bits = count_bits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	lset(&rb->desc_ring.head_id, DESC0_ID(count_bits));
	lset(&rb->desc_ring.tail_id, DESC0_ID(count_bits));
	lset(&rb->desc_ring.last_finalized_seq, 0);
	rb->text_data_ring.size_bits = size_bits;
	rb->text_data_ring.data = text_buf;
	lset(&rb->text_data_ring.head_lpos, -(1ul << size_bits));
	lset(&rb->text_data_ring.tail_lpos, -(1ul << size_bits));
	lset(&rb->fail, 0);
	// The last slot stands for the record before the first: reusable, without text.
	lset(&descs[count - 1].state_var, DESC_SV(DESC0_ID(count_bits), desc_reusable));
	descs[count - 1].text_blk_lpos.begin = FAILED_LPOS;
	descs[count - 1].text_blk_lpos.next = FAILED_LPOS;
	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}

bool prb_reserve_record(struct prb_write_handle *e, struct printk_ringbuffer *rb,
			struct prb_record_buffers *r)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;
	// Interrupts stay off until commit: reserved descriptors block reservations once the
	// descriptor ring has wrapped, so the window stays short.
	local_irq_save(e->irqflags);
	if (!desc_reserve(rb, &id)) {
		atomic_inc(&rb->fail);
		local_irq_restore(e->irqflags);
		goto fail;
	}
	{
		struct prb_desc *d = to_desc(desc_ring, id);
		struct printk_info *info = to_info(desc_ring, id);
		u64 seq = info->seq;

		__builtin_memset(info, 0, sizeof(*info));
		e->rb = rb;
		e->id = id;
		if (seq == 0 && desc_index(desc_ring, id) != 0)
			info->seq = desc_index(desc_ring, id);
		else
			info->seq = seq + desc_count(desc_ring);
		if (info->seq > 0)
			desc_make_final(rb, DESC_ID(id - 1));

		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		if (r->text_buf_size && !r->text_buf) {
			prb_commit_record(e);  // kept data-less: readers see it lost
			goto fail;
		}
		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	}
	return true;
fail:
	__builtin_memset(r, 0, sizeof(*r));
	return false;
}

bool prb_reopen_last_record(struct prb_write_handle *e, struct printk_ringbuffer *rb,
			    struct prb_record_buffers *r, u32 caller_id, unsigned int max_size)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	static bool warned_dataless, warned_size;
	unsigned long id;
	unsigned int size;

	local_irq_save(e->irqflags);
	struct prb_desc *d = desc_reopen_last(desc_ring, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		__builtin_memset(r, 0, sizeof(*r));
		return false;
	}
	struct printk_info *info = to_info(desc_ring, id);
	e->rb = rb;
	e->id = id;

	if (blk_dataless(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			if (!warned_dataless) {
				warned_dataless = true;
				pr_warn("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			}
			info->text_len = 0;
		}
		if (!data_check_size(data_ring, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(data_ring, &d->text_blk_lpos, &size))
			goto fail;
		if (WARN_ON_ONCE(info->text_len > size)) {
			if (!warned_size) {
				warned_size = true;
				pr_warn("wrong text_len value (%hu, expecting <=%u)\n", info->text_len, size);
			}
			info->text_len = size;
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(data_ring, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;
	r->info = info;
	e->text_space = space_used(data_ring, &d->text_blk_lpos);
	return true;
fail:
	prb_commit_record(e);
	__builtin_memset(r, 0, sizeof(*r));
	return false;
}

void prb_commit_record(struct prb_write_handle *e)
{
	prb_commit_state(e, desc_committed);
	// A record that is no longer the newest can never be reopened: finalize it now.
	if (lread(&e->rb->desc_ring.head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

void prb_finalize_record(struct prb_write_handle *e)
{
	prb_commit_state(e, desc_finalized);
	desc_update_last_finalized(e->rb);
}

bool prb_read_record(struct printk_ringbuffer *rb, u64 seq, struct prb_record_buffers *r)
{
	return prb_read_valid(rb, &seq, r, nullptr);
}

bool prb_read_record_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
			  unsigned int *line_count)
{
	struct prb_record_buffers r;

	prb_record_buffers_init(&r, info, nullptr, 0);
	return prb_read_valid(rb, &seq, &r, line_count);
}

u64 prb_tail_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	u64 seq;

	// The tail descriptor is always finalized or reusable; retry while it moves.
	for (;;) {
		unsigned long id = lread(&desc_ring->tail_id);
		enum desc_state d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
		if (d_state == desc_finalized || d_state == desc_reusable)
			return seq;
		smp_rmb();
	}
}

u64 prb_oldest_seq(struct printk_ringbuffer *rb)
{
	u64 seq = 0;

	if (!prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

u64 prb_end_seq(struct printk_ringbuffer *rb)
{
	u64 seq = desc_last_finalized_seq(rb);

	// At 0 it is not known whether record 0 exists yet: search from 0 itself.
	if (seq != 0)
		seq++;
	while (prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

u64 prb_upcoming_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;

	for (;;) {
		u64 last = desc_last_finalized_seq(rb);
		unsigned long head_id = lread(&desc_ring->head_id);
		unsigned long slot_id = DESC_ID(lread(&to_desc(desc_ring, last)->state_var));
		unsigned long last_id;
		u64 seq;

		enum desc_state d_state = desc_read(desc_ring, slot_id, nullptr, &seq, nullptr);
		if ((d_state == desc_committed || d_state == desc_finalized || d_state == desc_reusable) &&
		    seq == last) {
			last_id = slot_id;
		} else if (last == 0) {
			if (head_id == DESC0_ID(desc_ring->count_bits))
				return 0;
			last_id = DESC_ID(DESC0_ID(desc_ring->count_bits) + 1);
		} else {
			continue;
		}
		return last + DESC_ID(head_id - last_id) + 1;
	}
}
