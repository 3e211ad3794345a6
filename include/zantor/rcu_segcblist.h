// Segmented RCU callback list: one chain of callbacks cut into four segments (done, waiting for
// a grace period, ready for the next one, new) by four tail pointers, plus the plain chain that
// callbacks are taken out into. The owner serialises every operation; only len is read remotely.
#pragma once

#include <zantor/rcupdate.h>
#include <zantor/types.h>

constexpr int RCU_DONE_TAIL = 0;
constexpr int RCU_WAIT_TAIL = 1;
constexpr int RCU_NEXT_READY_TAIL = 2;
constexpr int RCU_NEXT_TAIL = 3;
constexpr int RCU_CBLIST_NSEGS = 4;

constexpr u8 SEGCBLIST_ENABLED = 0x1;

struct rcu_cb_chain {
	struct rcu_head *head;
	struct rcu_head **tail;   // &head when empty, else the last callback's link field
	long len;
};

struct rcu_segcblist {
	struct rcu_head *head;
	struct rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long seg_gp_seq[RCU_CBLIST_NSEGS];   // only WAIT's and NEXT_READY's are used
	long len;                                     // read by other CPUs: changed between full barriers
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

// The list links through the first word of a callback record.
static_assert(__builtin_offsetof(struct rcu_head, next) == 0);

void rcu_cb_chain_init(struct rcu_cb_chain *chain);
void rcu_cb_chain_add(struct rcu_cb_chain *chain, struct rcu_head *rhp);
struct rcu_head *rcu_cb_chain_pop(struct rcu_cb_chain *chain);
void rcu_cb_chain_swap_out(struct rcu_cb_chain *dst, struct rcu_cb_chain *src, struct rcu_head *rhp);

void rcu_segcblist_setup(struct rcu_segcblist *list);
void rcu_segcblist_retire(struct rcu_segcblist *list);
void rcu_segcblist_add_new(struct rcu_segcblist *list, struct rcu_head *rhp);
bool rcu_segcblist_add_behind_pending(struct rcu_segcblist *list, struct rcu_head *rhp);
void rcu_segcblist_promote_done(struct rcu_segcblist *list, unsigned long seq);
bool rcu_segcblist_assign_gp(struct rcu_segcblist *list, unsigned long seq);
void rcu_segcblist_take_done(struct rcu_segcblist *list, struct rcu_cb_chain *chain);
void rcu_segcblist_take_pending(struct rcu_segcblist *list, struct rcu_cb_chain *chain);
void rcu_segcblist_put_back_done(struct rcu_segcblist *list, struct rcu_cb_chain *chain);
void rcu_segcblist_put_back_pending(struct rcu_segcblist *list, struct rcu_cb_chain *chain);
void rcu_segcblist_add_count(struct rcu_segcblist *list, struct rcu_cb_chain *chain);
void rcu_segcblist_adopt(struct rcu_segcblist *dst, struct rcu_segcblist *src);
void rcu_segcblist_adjust_len(struct rcu_segcblist *list, long delta);
void rcu_segcblist_bump_len(struct rcu_segcblist *list);
long rcu_segcblist_count_segments(const struct rcu_segcblist *list);
bool rcu_segcblist_has_done(const struct rcu_segcblist *list);
bool rcu_segcblist_has_pending(const struct rcu_segcblist *list);
struct rcu_head *rcu_segcblist_first(const struct rcu_segcblist *list);
struct rcu_head *rcu_segcblist_first_pending(const struct rcu_segcblist *list);
bool rcu_segcblist_next_gp_seq(const struct rcu_segcblist *list, unsigned long *seq);

static inline long rcu_segcblist_seglen(const struct rcu_segcblist *list, int seg)
{
	return list->seglen[seg];
}

static inline long rcu_segcblist_len(const struct rcu_segcblist *list)
{
	return __atomic_load_n(&list->len, __ATOMIC_RELAXED);
}

static inline bool rcu_segcblist_empty(const struct rcu_segcblist *list)
{
	return !__atomic_load_n(&list->head, __ATOMIC_RELAXED);
}

static inline bool rcu_segcblist_is_enabled(const struct rcu_segcblist *list)
{
	return list->flags & SEGCBLIST_ENABLED;
}

// Whether segment seg holds no callback.
static inline bool rcu_segcblist_segempty(const struct rcu_segcblist *list, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return &list->head == list->tails[RCU_DONE_TAIL];
	return list->tails[seg - 1] == list->tails[seg];
}

// Whether NEXT holds callbacks that no grace period was assigned to yet.
static inline bool rcu_segcblist_restempty(const struct rcu_segcblist *list, int seg)
{
	return !READ_ONCE(*list->tails[seg]);
}
