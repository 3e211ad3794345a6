// Fair-class arithmetic and the ordered tree: weight scaling, the weighted average virtual
// runtime with its moving zero point, the division-free eligibility test, deadlines, slices,
// lag and placement, and the eligible-earliest-deadline pick of one queue. Nothing here touches
// the run queue beyond the queue it is given, so host tests build this file alone.
#include <zantor/bug.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/kernel.h>
#include <zantor/rbtree_augmented.h>

#include "fair.h"

unsigned int normalized_base_slice = 700000;
unsigned int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;

void fair_queue_init(struct cfs_rq *cfs, struct run_queue *rq)
{
	*cfs = {};
	cfs->fair_tree = RB_ROOT_CACHED;
	cfs->zero_vruntime = FAIR_ZERO_VRUNTIME_INIT;
	cfs->owning_run_queue = rq;
}

// delta x 1024 / weight through the cached inverse: the 64-bit factor is narrowed to 32 bits
// (shifting the result shift down with it) so that each half of delta multiplies exactly.
u64 fair_scale_delta(u64 delta, struct fair_entity *se)
{
	u32 inverse = se->load.inverse;

	if (!inverse) {
		unsigned long weight = se->load.weight;
		inverse = weight ? 0xFFFFFFFFu / (u32)weight : 0xFFFFFFFFu;
		se->load.inverse = inverse;
	}
	u64 factor = 1024ULL * inverse;
	unsigned int shift = 32;
	u32 high = (u32)(factor >> 32);
	if (high) {
		unsigned int n = 32 - (unsigned int)__builtin_clz(high);
		factor >>= n;
		shift -= n;
	}
	u64 low_part = ((u64)(u32)delta * factor) >> shift;
	u64 high_part = ((u64)(u32)(delta >> 32) * factor) << (32 - shift);
	return low_part + high_part;
}

static inline s64 fair_entity_key(const struct cfs_rq *cfs, const struct fair_entity *se)
{
	return vtime_diff(se->vruntime, cfs->zero_vruntime);
}

// Key x weight, low 64 bits (wraps like the sums it feeds).
static inline s64 fair_key_weight(s64 key, unsigned long weight)
{
	return (s64)((u64)key * (u64)(u32)weight);
}

u64 fair_avg_vruntime(struct cfs_rq *cfs)
{
	struct fair_entity *curr = cfs->curr;
	s64 sum = cfs->weighted_key_sum;
	s32 load = (s32)(u32)cfs->weight_sum;
	s64 q;

	if (curr && curr->queued) {
		if (!load) {
			q = fair_entity_key(cfs, curr);
			goto rebase;
		}
		sum += fair_key_weight(fair_entity_key(cfs, curr), curr->load.weight);
		load += (s32)curr->load.weight;
	}
	if (!load) {
		q = 0;
	} else {
		// Round toward minus infinity, so that V never lies above a lone entity's key.
		if (sum < 0)
			sum -= load - 1;
		q = div_s64(sum, load);
	}
rebase:
	u64 avg = cfs->zero_vruntime + (u64)q;
	cfs->weighted_key_sum -= (s64)(cfs->weight_sum * (u64)q);
	cfs->zero_vruntime = avg;
	return avg;
}

// v <= V without the division: sum >= (v - zero) x load, compared on the low 64 bits.
bool fair_vruntime_eligible(struct cfs_rq *cfs, u64 vruntime)
{
	struct fair_entity *curr = cfs->curr;
	s64 sum = cfs->weighted_key_sum;
	s64 load = (s32)(u32)cfs->weight_sum;

	if (curr && curr->queued) {
		sum += fair_key_weight(fair_entity_key(cfs, curr), curr->load.weight);
		load += (s64)curr->load.weight;
	}
	s64 rhs = (s64)((u64)vtime_diff(vruntime, cfs->zero_vruntime) * (u64)load);
	return sum >= rhs;
}

bool fair_entity_eligible(struct cfs_rq *cfs, struct fair_entity *se)
{
	return fair_vruntime_eligible(cfs, se->vruntime);
}

static inline struct fair_entity *fair_node_entity(struct rb_tree_node *node)
{
	return node ? rb_entry(node, struct fair_entity, tree_node) : nullptr;
}

// The three subtree values of se from its own fields and its children's; with exit set, true
// when nothing changed (propagation stops there).
static bool fair_subtree_compute(struct fair_entity *se, bool exit)
{
	u64 min_vruntime = se->vruntime;
	u64 min_slice = se->slice;
	u64 max_slice = se->slice;
	struct rb_tree_node *children[2] = { se->tree_node.left, se->tree_node.right };

	for (struct rb_tree_node *child_node : children) {
		struct fair_entity *child = fair_node_entity(child_node);
		if (!child)
			continue;
		if (vtime_before(child->subtree_min_vruntime, min_vruntime))
			min_vruntime = child->subtree_min_vruntime;
		if (child->subtree_min_slice < min_slice)
			min_slice = child->subtree_min_slice;
		if (child->subtree_max_slice > max_slice)
			max_slice = child->subtree_max_slice;
	}
	if (exit && se->subtree_min_vruntime == min_vruntime && se->subtree_min_slice == min_slice &&
	    se->subtree_max_slice == max_slice)
		return true;
	se->subtree_min_vruntime = min_vruntime;
	se->subtree_min_slice = min_slice;
	se->subtree_max_slice = max_slice;
	return false;
}

static void fair_tree_augment_propagate(struct rb_tree_node *node, struct rb_tree_node *stop)
{
	while (node != stop) {
		struct fair_entity *se = fair_node_entity(node);
		if (fair_subtree_compute(se, true))
			break;
		node = rb_parent(&se->tree_node);
	}
}

static void fair_tree_augment_copy(struct rb_tree_node *old_node, struct rb_tree_node *new_node)
{
	struct fair_entity *old_se = fair_node_entity(old_node);
	struct fair_entity *new_se = fair_node_entity(new_node);

	new_se->subtree_min_vruntime = old_se->subtree_min_vruntime;
	new_se->subtree_min_slice = old_se->subtree_min_slice;
	new_se->subtree_max_slice = old_se->subtree_max_slice;
}

// The node that takes the rotated node's place inherits the whole subtree's values; the
// rotated node, now lower, recomputes its own.
static void fair_tree_augment_rotate(struct rb_tree_node *old_node, struct rb_tree_node *new_node)
{
	fair_tree_augment_copy(old_node, new_node);
	fair_subtree_compute(fair_node_entity(old_node), false);
}

static const struct rb_augment_callbacks fair_tree_augment = {
	fair_tree_augment_propagate,
	fair_tree_augment_copy,
	fair_tree_augment_rotate,
};

void fair_tree_insert(struct cfs_rq *cfs, struct fair_entity *se)
{
	struct rb_tree_node **link = &cfs->fair_tree.rb_root.rb_node;
	struct rb_tree_node *parent = nullptr;
	bool leftmost = true;

	cfs->weighted_key_sum += fair_key_weight(fair_entity_key(cfs, se), se->load.weight);
	cfs->weight_sum += (u32)se->load.weight;
	se->subtree_min_vruntime = se->vruntime;
	se->subtree_min_slice = se->slice;
	se->subtree_max_slice = se->slice;

	// Equal deadlines go right: among them the earliest inserted stays leftmost.
	while (*link) {
		parent = *link;
		if (vtime_before(se->deadline, fair_node_entity(parent)->deadline)) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	rb_link_node(&se->tree_node, parent, link);
	fair_tree_augment_propagate(parent, nullptr);
	rb_insert_augmented_cached(&se->tree_node, &cfs->fair_tree, leftmost, &fair_tree_augment);
}

void fair_tree_remove(struct cfs_rq *cfs, struct fair_entity *se)
{
	rb_erase_augmented_cached(&se->tree_node, &cfs->fair_tree, &fair_tree_augment);
	cfs->weighted_key_sum -= fair_key_weight(fair_entity_key(cfs, se), se->load.weight);
	cfs->weight_sum -= (u32)se->load.weight;
}

void fair_tree_propagate(struct fair_entity *se)
{
	fair_subtree_compute(se, false);
	fair_tree_augment_propagate(rb_parent(&se->tree_node), nullptr);
}

struct fair_entity *fair_tree_root_entity(struct cfs_rq *cfs)
{
	return fair_node_entity(cfs->fair_tree.rb_root.rb_node);
}

struct fair_entity *fair_tree_first_entity(struct cfs_rq *cfs)
{
	return fair_node_entity(cfs->fair_tree.leftmost);
}

struct fair_entity *fair_tree_last_entity(struct cfs_rq *cfs)
{
	return fair_node_entity(rb_last(&cfs->fair_tree.rb_root));
}

// The eligible entity with the earliest deadline: a subtree whose smallest vruntime is not
// eligible holds no eligible entity, so the descent prefers the left whenever it can.
static struct fair_entity *fair_tree_pick_eligible(struct cfs_rq *cfs)
{
	struct rb_tree_node *node = cfs->fair_tree.rb_root.rb_node;

	while (node) {
		struct fair_entity *left = fair_node_entity(node->left);
		if (left && fair_vruntime_eligible(cfs, left->subtree_min_vruntime)) {
			node = node->left;
			continue;
		}
		struct fair_entity *se = fair_node_entity(node);
		if (fair_vruntime_eligible(cfs, se->vruntime))
			return se;
		node = node->right;
	}
	return nullptr;
}

struct fair_entity *fair_pick_entity(struct cfs_rq *cfs, bool protect)
{
	struct fair_entity *first = fair_tree_first_entity(cfs);
	struct fair_entity *curr = cfs->curr;
	struct fair_entity *best;

	if (cfs->nr_queued == 1)
		return curr && curr->queued ? curr : first;

	if (sched_feat(SCHED_FEAT_PICK_BUDDY) && cfs->next && fair_entity_eligible(cfs, cfs->next)) {
		WARN_ON_ONCE(cfs->next->delayed);
		return cfs->next;
	}

	if (curr && curr->queued && fair_entity_eligible(cfs, curr)) {
		if (protect && vtime_before(curr->vruntime, curr->protected_vruntime))
			return curr;
	} else {
		curr = nullptr;
	}

	if (first && fair_entity_eligible(cfs, first))
		best = first;
	else
		best = fair_tree_pick_eligible(cfs);

	if (!best)
		return curr;
	if (curr && vtime_before(curr->deadline, best->deadline))
		return curr;
	return best;
}

bool fair_update_deadline(struct cfs_rq *cfs, struct fair_entity *se)
{
	if (vtime_before(se->vruntime, se->deadline))
		return false;
	if (!se->slice_is_custom)
		se->slice = sysctl_sched_base_slice;
	se->deadline = se->vruntime + fair_scale_for(se->slice, se);
	fair_avg_vruntime(cfs);
	return true;
}

u64 fair_queue_min_slice(struct cfs_rq *cfs)
{
	struct fair_entity *root = fair_tree_root_entity(cfs);
	struct fair_entity *curr = cfs->curr;
	u64 min_slice = FAIR_NO_SLICE;

	if (curr && curr->queued)
		min_slice = curr->slice;
	if (root && root->subtree_min_slice < min_slice)
		min_slice = root->subtree_min_slice;
	return min_slice;
}

void fair_set_protect_slice(struct cfs_rq *cfs, struct fair_entity *se)
{
	u64 slice = normalized_base_slice;

	if (sched_feat(SCHED_FEAT_RUN_TO_PARITY)) {
		slice = fair_queue_min_slice(cfs);
		if (slice == FAIR_NO_SLICE) {
			se->protected_vruntime = se->deadline;
			return;
		}
	}
	if (slice < se->slice) {
		u64 end = se->vruntime + fair_scale_for(slice, se);
		se->protected_vruntime = vtime_before(end, se->deadline) ? end : se->deadline;
	} else {
		se->protected_vruntime = se->deadline;
	}
}

s64 fair_entity_lag(struct cfs_rq *cfs, struct fair_entity *se, u64 avg)
{
	struct fair_entity *root = fair_tree_root_entity(cfs);
	struct fair_entity *curr = cfs->curr;
	u64 max_slice = 0;

	if (curr && curr->queued)
		max_slice = curr->slice;
	if (root && root->subtree_max_slice > max_slice)
		max_slice = root->subtree_max_slice;
	s64 limit = (s64)fair_scale_for(max_slice + 1000000, se);
	s64 lag = vtime_diff(avg, se->vruntime);
	if (lag > limit)
		return limit;
	if (lag < -limit)
		return -limit;
	return lag;
}

void fair_entity_save_lag(struct cfs_rq *cfs, struct fair_entity *se)
{
	WARN_ON_ONCE(!se->queued);
	se->lag = fair_entity_lag(cfs, se, fair_avg_vruntime(cfs));
}

// Placing with lag L would move the average by L x w / (W + w) when the entity joins; inflating
// L by (W + w) / W leaves the average where it was.
void fair_place_entity(struct cfs_rq *cfs, struct fair_entity *se, int flags)
{
	u64 avg = fair_avg_vruntime(cfs);
	struct fair_entity *curr = cfs->curr;
	s64 lag = 0;

	if (!se->slice_is_custom)
		se->slice = sysctl_sched_base_slice;
	u64 vslice = fair_scale_for(se->slice, se);

	if (sched_feat(SCHED_FEAT_PLACE_LAG) && cfs->nr_queued && se->lag) {
		s64 load = (s64)(u32)cfs->weight_sum;
		if (curr && curr->queued)
			load += (s64)curr->load.weight;
		lag = (s64)((u64)se->lag * (u64)(load + (s64)se->load.weight));
		if (WARN_ON_ONCE(!load))
			load = 1;
		lag = div_s64(lag, (s32)load);
	}
	se->vruntime = avg - (u64)lag;

	if (sched_feat(SCHED_FEAT_PLACE_REL_DEADLINE) && se->relative_deadline) {
		se->deadline += se->vruntime;
		se->relative_deadline = 0;
		return;
	}
	if (sched_feat(SCHED_FEAT_PLACE_DEADLINE_INITIAL) && (flags & QUEUE_INITIAL))
		vslice /= 2;
	se->deadline = se->vruntime + vslice;
}

// Mode 0: 1; linear: the online CPUs (at most 8); logarithmic: 1 + log2 of them. No CPU online
// (a queue going offline last) counts as one, so the slice never becomes 0.
unsigned int fair_slice_factor(unsigned int mode, unsigned int online_cpus)
{
	unsigned int n = online_cpus < 8 ? online_cpus : 8;

	if (!n)
		n = 1;
	if (mode == SCHED_TUNABLESCALING_NONE)
		return 1;
	if (mode == SCHED_TUNABLESCALING_LINEAR)
		return n;
	return 1 + (31 - (unsigned int)__builtin_clz(n));
}

void fair_update_slice_scale(void)
{
	unsigned int factor = fair_slice_factor(sysctl_sched_tunable_scaling, num_online_cpus());

	WRITE_ONCE(sysctl_sched_base_slice, factor * normalized_base_slice);
}

void fair_update_normalized_slice(void)
{
	unsigned int factor = fair_slice_factor(sysctl_sched_tunable_scaling, num_online_cpus());

	normalized_base_slice = sysctl_sched_base_slice / factor;
}

// Ticks at 1000 per second; the truncation (0.7 ms is 0 ticks) is intended.
unsigned int fair_rr_interval(struct run_queue *rq, struct task_struct *p)
{
	if (!rq->cfs.load.weight)
		return 0;
	return (u32)p->se.slice / 1000000u;
}
