// The kernel log ring: a lockless ring of records (a descriptor ring with one printk_info per
// descriptor, and a text data ring of blocks) that writers in any context append to and
// readers follow by 64-bit sequence number, without locks.
#pragma once

#include <zantor/atomic.h>
#include <zantor/compiler.h>
#include <zantor/types.h>

struct dev_printk_info {
	char subsystem[16];
	char device[48];
};
static_assert(sizeof(struct dev_printk_info) == 64);

// Record flags (low 5 bits of the flags/level byte).
constexpr u8 LOG_FORCE_CON = 1;  // printed whatever the console level
constexpr u8 LOG_NEWLINE = 2;    // complete: ended with a newline or may not be continued
constexpr u8 LOG_CONT = 8;       // a continuation fragment that got a record of its own

struct printk_info {
	u64 seq;          // set by the ring; seq mod descriptor count is the slot
	u64 ts_nsec;      // local_clock when stored
	u16 text_len;
	u8 facility;      // 0 kernel, 1 user
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;    // task PID, or 0x80000000 + CPU outside task context
	struct dev_printk_info dev_info;
};
static_assert(sizeof(struct printk_info) == 88);
static_assert(__builtin_offsetof(struct printk_info, ts_nsec) == 8);
static_assert(__builtin_offsetof(struct printk_info, text_len) == 16);
static_assert(__builtin_offsetof(struct printk_info, facility) == 18);
static_assert(__builtin_offsetof(struct printk_info, caller_id) == 20);
static_assert(__builtin_offsetof(struct printk_info, dev_info) == 24);

// Logical positions in the data ring: 32-bit counters that never reset.
struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	atomic_long_t state_var;  // bits 31..30 state, 29..0 descriptor id
	struct prb_data_blk_lpos text_blk_lpos;
};
static_assert(sizeof(struct prb_desc) == 12);

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	// Low 32 bits of the newest record finalized with all before it; widened against the tail.
	atomic_long_t last_finalized_seq;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail;  // reservations that found no descriptor to recycle
};

// What a writer fills or a reader receives. For a reservation text_buf_size is the text size
// asked for; for a read it is the room in text_buf.
struct prb_record_buffers {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

struct prb_write_handle {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;   // interrupt state saved from reservation to commit
	unsigned long id;
	unsigned int text_space;  // the block's size with its id word and padding; 0 data-less
};

// Data-less positions: bit 0 set; (1, 1) text lost, (3, 3) valid empty text.
constexpr unsigned long FAILED_LPOS = 0x1;
constexpr unsigned long EMPTY_LINE_LPOS = 0x3;

// The early ring's geometry: 4,096 descriptors and 128 KiB of text.
constexpr unsigned int PRB_EARLY_COUNT_BITS = 12;
constexpr unsigned int PRB_EARLY_SIZE_BITS = 17;

void prb_init_ring(struct printk_ringbuffer *rb, char *text_buf, unsigned int size_bits,
		   struct prb_desc *descs, unsigned int count_bits, struct printk_info *infos);

// On success interrupts stay disabled until the record is committed or finalized.
[[nodiscard]] bool prb_reserve_record(struct prb_write_handle *e, struct printk_ringbuffer *rb,
				      struct prb_record_buffers *r);
// Reopens the newest record if it is committed and belongs to caller_id, grown so that
// r->text_buf_size more bytes fit after its text (at most max_size in total).
[[nodiscard]] bool prb_reopen_last_record(struct prb_write_handle *e, struct printk_ringbuffer *rb,
					  struct prb_record_buffers *r, u32 caller_id,
					  unsigned int max_size);
void prb_commit_record(struct prb_write_handle *e);
void prb_finalize_record(struct prb_write_handle *e);
static inline unsigned int prb_entry_text_space(const struct prb_write_handle *e)
{
	return e->text_space;
}

// Reads the record seq or the next readable one after it; r->info->seq says which.
[[nodiscard]] bool prb_read_record(struct printk_ringbuffer *rb, u64 seq, struct prb_record_buffers *r);
[[nodiscard]] bool prb_read_record_info(struct printk_ringbuffer *rb, u64 seq,
					struct printk_info *info, unsigned int *line_count);
u64 prb_oldest_seq(struct printk_ringbuffer *rb);
u64 prb_end_seq(struct printk_ringbuffer *rb);
u64 prb_upcoming_seq(struct printk_ringbuffer *rb);
u64 prb_tail_seq(struct printk_ringbuffer *rb);

static inline void prb_record_buffers_init(struct prb_record_buffers *r, struct printk_info *info,
					   char *text_buf, unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

// Every readable record from a start sequence on; s is the record read each time.
#define prb_for_each_record(from, rb, s, r) \
	for ((s) = (from); prb_read_record(rb, s, r); (s) = (r)->info->seq + 1)

// The ring in use (first the early ring, later the dynamic one) and the early ring itself.
extern struct printk_ringbuffer *prb;
extern struct printk_ringbuffer printk_rb_static;

// A 64-bit value any context can read consistently: the writer updates one copy while the
// low bit of the sequence counter sends readers to the other.
struct latched_seq {
	u32 sequence;
	u64 val[2];
};
// The first record after the last syslog clear.
extern struct latched_seq clear_seq;

// Crash-dump information: the log's symbol, size, offset and length lines, in their fixed
// order, each handed to append.
typedef void (*vmcoreinfo_append_fn)(const char *fmt, ...);
void log_vmcoreinfo_lines(vmcoreinfo_append_fn append);
