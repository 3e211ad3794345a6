// The segmented callback list: segments move towards the front by moving tail pointers, never by
// walking the chain, so every operation but a pop runs in constant time.
#include <zantor/atomic.h>
#include <zantor/bug.h>
#include <zantor/rcu_segcblist.h>

#include "rcu_seq.h"

void rcu_cb_chain_init(struct rcu_cb_chain *chain)
{
	chain->head = nullptr;
	chain->tail = &chain->head;
	chain->len = 0;
}

void rcu_cb_chain_add(struct rcu_cb_chain *chain, struct rcu_head *rhp)
{
	*chain->tail = rhp;
	chain->tail = &rhp->next;
	chain->len++;
}

struct rcu_head *rcu_cb_chain_pop(struct rcu_cb_chain *chain)
{
	struct rcu_head *rhp = chain->head;
	if (!rhp)
		return nullptr;
	chain->len--;
	chain->head = rhp->next;
	if (!chain->head)
		chain->tail = &chain->head;
	return rhp;
}

void rcu_cb_chain_swap_out(struct rcu_cb_chain *dst, struct rcu_cb_chain *src, struct rcu_head *rhp)
{
	dst->head = src->head;
	dst->tail = src->head ? src->tail : &dst->head;
	dst->len = src->len;
	if (rhp) {
		rhp->next = nullptr;
		src->head = rhp;
		src->tail = &rhp->next;
		src->len = 1;
	} else {
		rcu_cb_chain_init(src);
	}
}

void rcu_segcblist_setup(struct rcu_segcblist *list)
{
	list->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		list->tails[i] = &list->head;
		list->seglen[i] = 0;
	}
	list->len = 0;
	list->flags = SEGCBLIST_ENABLED;
}

void rcu_segcblist_retire(struct rcu_segcblist *list)
{
	WARN_ON_ONCE(!rcu_segcblist_empty(list));
	WARN_ON_ONCE(rcu_segcblist_len(list));
	list->flags &= (u8)~SEGCBLIST_ENABLED;
}

void rcu_segcblist_adjust_len(struct rcu_segcblist *list, long delta)
{
	smp_mb();
	__atomic_store_n(&list->len, list->len + delta, __ATOMIC_RELAXED);
	smp_mb();
}

void rcu_segcblist_bump_len(struct rcu_segcblist *list)
{
	rcu_segcblist_adjust_len(list, 1);
}

long rcu_segcblist_count_segments(const struct rcu_segcblist *list)
{
	long sum = 0;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		sum += list->seglen[i];
	return sum;
}

bool rcu_segcblist_has_done(const struct rcu_segcblist *list)
{
	return rcu_segcblist_is_enabled(list) && &list->head != READ_ONCE(list->tails[RCU_DONE_TAIL]);
}

bool rcu_segcblist_has_pending(const struct rcu_segcblist *list)
{
	return rcu_segcblist_is_enabled(list) && !rcu_segcblist_restempty(list, RCU_DONE_TAIL);
}

struct rcu_head *rcu_segcblist_first(const struct rcu_segcblist *list)
{
	return rcu_segcblist_is_enabled(list) ? list->head : nullptr;
}

struct rcu_head *rcu_segcblist_first_pending(const struct rcu_segcblist *list)
{
	return rcu_segcblist_is_enabled(list) ? *list->tails[RCU_DONE_TAIL] : nullptr;
}

bool rcu_segcblist_next_gp_seq(const struct rcu_segcblist *list, unsigned long *seq)
{
	if (!rcu_segcblist_has_pending(list))
		return false;
	*seq = list->seg_gp_seq[RCU_WAIT_TAIL];
	return true;
}

void rcu_segcblist_add_new(struct rcu_segcblist *list, struct rcu_head *rhp)
{
	// A lockless reader that sees len 0 may rely on no callback being linked.
	rcu_segcblist_bump_len(list);
	list->seglen[RCU_NEXT_TAIL]++;
	rhp->next = nullptr;
	WRITE_ONCE(*list->tails[RCU_NEXT_TAIL], rhp);
	WRITE_ONCE(list->tails[RCU_NEXT_TAIL], &rhp->next);
}

bool rcu_segcblist_add_behind_pending(struct rcu_segcblist *list, struct rcu_head *rhp)
{
	if (!rcu_segcblist_len(list))
		return false;
	rcu_segcblist_bump_len(list);
	smp_mb();
	rhp->next = nullptr;
	int seg = RCU_NEXT_TAIL;
	while (seg > RCU_DONE_TAIL && rcu_segcblist_segempty(list, seg))
		seg--;
	list->seglen[seg]++;
	WRITE_ONCE(*list->tails[seg], rhp);
	for (int i = seg; i < RCU_CBLIST_NSEGS; i++)
		WRITE_ONCE(list->tails[i], &rhp->next);
	return true;
}

void rcu_segcblist_promote_done(struct rcu_segcblist *list, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(list));
	if (rcu_segcblist_restempty(list, RCU_DONE_TAIL))
		return;

	int i;
	for (i = RCU_WAIT_TAIL; i < RCU_NEXT_TAIL; i++) {
		if (rcu_seq_lt(seq, list->seg_gp_seq[i]))
			break;
		WRITE_ONCE(list->tails[RCU_DONE_TAIL], list->tails[i]);
		list->seglen[RCU_DONE_TAIL] += list->seglen[i];
		list->seglen[i] = 0;
	}
	if (i == RCU_WAIT_TAIL)
		return;
	if (i == RCU_NEXT_TAIL) {
		WRITE_ONCE(list->tails[RCU_WAIT_TAIL], list->tails[RCU_DONE_TAIL]);
		WRITE_ONCE(list->tails[RCU_NEXT_READY_TAIL], list->tails[RCU_DONE_TAIL]);
		return;
	}
	// Only WAIT moved: NEXT_READY slides down into it.
	WRITE_ONCE(list->tails[RCU_WAIT_TAIL], list->tails[RCU_DONE_TAIL]);
	if (list->tails[RCU_WAIT_TAIL] == list->tails[RCU_NEXT_TAIL])
		return;
	WRITE_ONCE(list->tails[RCU_WAIT_TAIL], list->tails[RCU_NEXT_READY_TAIL]);
	list->seglen[RCU_WAIT_TAIL] = list->seglen[RCU_NEXT_READY_TAIL];
	list->seglen[RCU_NEXT_READY_TAIL] = 0;
	list->seg_gp_seq[RCU_WAIT_TAIL] = list->seg_gp_seq[RCU_NEXT_READY_TAIL];
}

bool rcu_segcblist_assign_gp(struct rcu_segcblist *list, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(list));
	if (rcu_segcblist_restempty(list, RCU_DONE_TAIL))
		return false;

	int i;
	if (!rcu_segcblist_segempty(list, RCU_NEXT_READY_TAIL) &&
	    rcu_seq_lt(list->seg_gp_seq[RCU_NEXT_READY_TAIL], seq))
		i = RCU_NEXT_READY_TAIL;
	else if (!rcu_segcblist_segempty(list, RCU_WAIT_TAIL) &&
		 rcu_seq_lt(list->seg_gp_seq[RCU_WAIT_TAIL], seq))
		i = RCU_WAIT_TAIL;
	else
		i = RCU_DONE_TAIL;

	// Merging NEXT behind a NEXT_READY that keeps its own number would need a fifth segment.
	if (rcu_segcblist_restempty(list, i) || i == RCU_NEXT_READY_TAIL)
		return false;

	int k = i + 1;
	bool changed = false;
	for (int j = k + 1; j < RCU_CBLIST_NSEGS; j++) {
		changed |= list->seglen[j] != 0;
		list->seglen[k] += list->seglen[j];
		list->seglen[j] = 0;
	}
	for (int j = k; j < RCU_NEXT_TAIL; j++) {
		changed |= list->tails[j] != list->tails[RCU_NEXT_TAIL] || list->seg_gp_seq[j] != seq;
		WRITE_ONCE(list->tails[j], list->tails[RCU_NEXT_TAIL]);
		list->seg_gp_seq[j] = seq;
	}
	return changed;
}

void rcu_segcblist_take_done(struct rcu_segcblist *list, struct rcu_cb_chain *chain)
{
	if (!rcu_segcblist_has_done(list))
		return;
	chain->len = list->seglen[RCU_DONE_TAIL];
	struct rcu_head **done_tail = list->tails[RCU_DONE_TAIL];
	*chain->tail = list->head;
	WRITE_ONCE(list->head, *done_tail);
	WRITE_ONCE(*done_tail, nullptr);
	chain->tail = done_tail;
	for (int i = RCU_NEXT_TAIL; i >= RCU_DONE_TAIL; i--)
		if (list->tails[i] == done_tail)
			WRITE_ONCE(list->tails[i], &list->head);
	list->seglen[RCU_DONE_TAIL] = 0;
}

void rcu_segcblist_take_pending(struct rcu_segcblist *list, struct rcu_cb_chain *chain)
{
	if (!rcu_segcblist_has_pending(list))
		return;
	chain->len = 0;
	*chain->tail = *list->tails[RCU_DONE_TAIL];
	chain->tail = list->tails[RCU_NEXT_TAIL];
	WRITE_ONCE(*list->tails[RCU_DONE_TAIL], nullptr);
	for (int i = RCU_WAIT_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		chain->len += list->seglen[i];
		list->seglen[i] = 0;
		WRITE_ONCE(list->tails[i], list->tails[RCU_DONE_TAIL]);
	}
}

void rcu_segcblist_put_back_done(struct rcu_segcblist *list, struct rcu_cb_chain *chain)
{
	if (!chain->head)
		return;
	list->seglen[RCU_DONE_TAIL] += chain->len;
	*chain->tail = list->head;
	WRITE_ONCE(list->head, chain->head);
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		if (list->tails[i] != &list->head)
			break;
		WRITE_ONCE(list->tails[i], chain->tail);
	}
	chain->head = nullptr;
	chain->tail = &chain->head;
}

void rcu_segcblist_put_back_pending(struct rcu_segcblist *list, struct rcu_cb_chain *chain)
{
	if (!chain->head)
		return;
	list->seglen[RCU_NEXT_TAIL] += chain->len;
	WRITE_ONCE(*list->tails[RCU_NEXT_TAIL], chain->head);
	WRITE_ONCE(list->tails[RCU_NEXT_TAIL], chain->tail);
}

void rcu_segcblist_add_count(struct rcu_segcblist *list, struct rcu_cb_chain *chain)
{
	rcu_segcblist_adjust_len(list, chain->len);
}

void rcu_segcblist_adopt(struct rcu_segcblist *dst, struct rcu_segcblist *src)
{
	struct rcu_cb_chain done, pending;
	rcu_cb_chain_init(&done);
	rcu_cb_chain_init(&pending);
	rcu_segcblist_take_done(src, &done);
	rcu_segcblist_take_pending(src, &pending);
	src->len = 0;
	rcu_segcblist_add_count(dst, &done);
	rcu_segcblist_add_count(dst, &pending);
	rcu_segcblist_put_back_done(dst, &done);
	rcu_segcblist_put_back_pending(dst, &pending);
	rcu_segcblist_setup(src);
}
