// Maple tree invariant checker and interval-map oracle.
#include "maple_check.h"

#include <stdio.h>

#include <zantor/xarray.h>

namespace {

constexpr uint32_t MAXI = 0xFFFFFFFFu;

struct checker {
	maple_tree *mt;
	unsigned height;
	bool alloc;
	std::vector<mt_range> *ranges;
	std::string err;
	unsigned nodes = 0;

	bool fail(const char *what, const void *node, unsigned i = 0)
	{
		if (err.empty()) {
			char buf[200];
			snprintf(buf, sizeof(buf), "%s (node %p slot %u)", what, node, i);
			err = buf;
		}
		return false;
	}

	static unsigned kind_of(uintptr_t ref) { return (ref >> 3) & 0xf; }
	static maple_node *node_of(uintptr_t ref) { return (maple_node *)(ref & ~(uintptr_t)0xff); }

	unsigned end_of(maple_node *n, unsigned kind, uint32_t max)
	{
		if (kind == 3)
			return ((uint8_t *)n)[252];
		uint32_t p = n->mr.pivot[30];
		if (!p)
			return ((uint8_t *)n)[252];
		return p == max ? 30 : 31;
	}

	// Returns the largest gap below the node (brute force over its leaves).
	uint32_t visit(uintptr_t ref, uint32_t min, uint32_t max, unsigned depth, bool root)
	{
		nodes++;
		maple_node *n = node_of(ref);
		unsigned kind = kind_of(ref);
		if ((ref & 7) != 4 || (ref & 0x80))
			return fail("node reference tags", n), 0;
		bool leaf = depth == height;
		if (leaf ? kind != 1 : kind != (alloc ? 3u : 2u))
			return fail("node kind", n), 0;
		if (!root && (n->words[0] & 7) != 6)
			return fail("parent word tags", n), 0;
		unsigned kp = kind_pivots[kind], ks = kind_slots[kind];
		uint32_t *piv = (uint32_t *)&n->words[1];
		void **slots = kind == 3 ? n->ma.slot : n->mr.slot;
		unsigned end = end_of(n, kind, max);
		if (end >= ks)
			return fail("end beyond the slots", n, end), 0;
		if (!root && end < kind_min_data[kind])
			return fail("too little data outside the root", n, end), 0;
		if (kind != 3 && end < 31) {
			if (((uint8_t *)n)[252] != end || ((uint8_t *)n)[253] != 0)
				return fail("metadata of a 31-pivot node", n, end), 0;
		}
		uint32_t lo = min;
		for (unsigned i = 0; i <= end; i++) {
			uint32_t hi = i < kp ? piv[i] : max;
			if (i == end && i < kp && hi != max)
				return fail("last pivot is not the node max", n, i), 0;
			if (hi < lo || hi > max)
				return fail("pivots not strictly increasing", n, i), 0;
			if (i < end && hi == max)
				return fail("pivot reaches the max before the end", n, i), 0;
			lo = hi + 1;
		}
		for (unsigned i = end + 1; i < kp; i++)
			if (piv[i])
				return fail("pivot past the end is not 0", n, i), 0;

		uint32_t best = 0;
		lo = min;
		std::vector<uint32_t> child_gaps;
		for (unsigned i = 0; i <= end; i++) {
			uint32_t hi = i < kp ? piv[i] : max;
			void *s = slots[i];
			if (leaf) {
				if (!s) {
					if (i && !slots[i - 1])
						return fail("adjacent empty slots", n, i), 0;
					uint32_t g = (lo == 0 && hi == MAXI) ? MAXI : hi - lo + 1;
					if (g > best)
						best = g;
				} else if (ranges) {
					ranges->push_back({lo, hi, s});
				}
			} else {
				uintptr_t cref = (uintptr_t)s;
				if (!cref || (cref & 3) || cref < 4096)
					return fail("inner slot without a node reference", n, i), 0;
				maple_node *c = node_of(cref);
				if (c->words[0] != ((uintptr_t)n | (i << 3) | 6))
					return fail("child parent word", c, i), 0;
				uint32_t g = visit(cref, lo, hi, depth + 1, false);
				if (!err.empty())
					return 0;
				child_gaps.push_back(g);
				if (g > best)
					best = g;
			}
			lo = hi + 1;
		}
		if (leaf && max != MAXI && !slots[end])
			return fail("non-rightmost leaf ends empty", n, end), 0;
		if (!leaf && kind == 2) {
			for (unsigned i = end + 1; i < ks; i++)
				if (i != 31 && slots[i])
					return fail("inner slot past the end", n, i), 0;
		}
		if (kind == 3) {
			unsigned mg = 0;
			for (unsigned i = 0; i <= end; i++) {
				if (n->ma.gaps[i] != child_gaps[i])
					return fail("gap differs from a scan", n, i), 0;
				if (n->ma.gaps[i] >= n->ma.gaps[mg])
					mg = i;
			}
			if (n->ma.meta_gap != mg)
				return fail("meta_gap is not the largest gap", n, n->ma.meta_gap), 0;
		}
		return best;
	}
};

} // namespace

std::string mt_check(maple_tree *mt, std::vector<mt_range> *ranges)
{
	checker c{mt, mt_height(mt), (mt->flags & MAPLE_ALLOC_RANGE) != 0, ranges, {}};
	if (ranges)
		ranges->clear();
	void *root = mt->root;
	if (!root) {
		if (mt_height(mt))
			return "empty tree with a height";
		return "";
	}
	if (!(xa_is_internal(root) && (uintptr_t)root > 4096)) {
		if (mt_height(mt))
			return "direct entry with a height";
		if (xa_is_internal(root))
			return "internal word as a direct entry";
		if (ranges)
			ranges->push_back({0, 0, root});
		return "";
	}
	uintptr_t ref = (uintptr_t)root & ~(uintptr_t)2;
	maple_node *n = (maple_node *)(ref & ~(uintptr_t)0xff);
	if (n->words[0] != ((uintptr_t)mt | 1))
		return "root parent word";
	if (mt_height(mt) < 1)
		return "root node with height 0";
	c.visit(ref, 0, MAXI, 1, true);
	return c.err;
}

unsigned mt_count_nodes(maple_tree *mt)
{
	checker c{mt, mt_height(mt), (mt->flags & MAPLE_ALLOC_RANGE) != 0, nullptr, {}};
	void *root = mt->root;
	if (!(xa_is_internal(root) && (uintptr_t)root > 4096))
		return 0;
	c.visit((uintptr_t)root & ~(uintptr_t)2, 0, MAXI, 1, true);
	return c.nodes;
}

void interval_oracle::store(uint32_t first, uint32_t last, void *entry)
{
	auto it = map_.upper_bound(first);
	if (it != map_.begin())
		--it;
	std::vector<mt_range> keep;
	while (it != map_.end() && it->second.first <= last) {
		mt_range r = it->second;
		if (r.last < first) {
			++it;
			continue;
		}
		it = map_.erase(it);
		if (r.first < first)
			keep.push_back({r.first, first - 1, r.entry});
		if (r.last > last)
			keep.push_back({last + 1, r.last, r.entry});
	}
	for (auto &r : keep)
		map_[r.first] = r;
	if (entry)
		map_[first] = {first, last, entry};
}

bool interval_oracle::find(uint32_t index, mt_range *out) const
{
	auto it = map_.upper_bound(index);
	if (it == map_.begin())
		return false;
	--it;
	if (it->second.last < index)
		return false;
	if (out)
		*out = it->second;
	return true;
}

void *interval_oracle::load(uint32_t index) const
{
	mt_range r;
	return find(index, &r) ? r.entry : nullptr;
}

bool interval_oracle::overlaps(uint32_t first, uint32_t last) const
{
	if (find(first, nullptr))
		return true;
	auto it = map_.upper_bound(first);
	return it != map_.end() && it->second.first <= last;
}

bool interval_oracle::empty_area(uint32_t min, uint32_t max, uint32_t size, bool rev, uint32_t *start) const
{
	// Free stretches between ranges, clipped to [min, max].
	std::vector<std::pair<uint64_t, uint64_t>> free;
	uint64_t lo = 0;
	for (auto &kv : map_) {
		if (kv.second.first > lo)
			free.push_back({lo, kv.second.first - 1});
		lo = (uint64_t)kv.second.last + 1;
	}
	if (lo <= MAXI)
		free.push_back({lo, MAXI});
	if (rev) {
		for (auto it = free.rbegin(); it != free.rend(); ++it) {
			uint64_t a = std::max<uint64_t>(it->first, min), b = std::min<uint64_t>(it->second, max);
			if (a <= b && b - a + 1 >= size) {
				*start = (uint32_t)(b - size + 1);
				return true;
			}
		}
	} else {
		for (auto &f : free) {
			uint64_t a = std::max<uint64_t>(f.first, min), b = std::min<uint64_t>(f.second, max);
			if (a <= b && b - a + 1 >= size) {
				*start = (uint32_t)a;
				return true;
			}
		}
	}
	return false;
}

std::vector<mt_range> interval_oracle::ranges() const
{
	std::vector<mt_range> out;
	for (auto &kv : map_)
		out.push_back(kv.second);
	return out;
}

std::string mt_describe(const std::vector<mt_range> &r)
{
	std::string s;
	char buf[64];
	for (size_t i = 0; i < r.size() && i < 40; i++) {
		snprintf(buf, sizeof(buf), "[%x-%x]=%p ", r[i].first, r[i].last, r[i].entry);
		s += buf;
	}
	return s;
}

std::string mt_first_difference(const std::vector<mt_range> &tree, const std::vector<mt_range> &oracle)
{
	size_t n = std::max(tree.size(), oracle.size());
	for (size_t i = 0; i < n; i++) {
		if (i < tree.size() && i < oracle.size() && tree[i] == oracle[i])
			continue;
		char buf[160];
		auto show = [](const std::vector<mt_range> &v, size_t i, char *out, size_t len) {
			if (i < v.size())
				snprintf(out, len, "[%x-%x]=%p", v[i].first, v[i].last, v[i].entry);
			else
				snprintf(out, len, "none");
		};
		char a[60], b[60];
		show(tree, i, a, sizeof(a));
		show(oracle, i, b, sizeof(b));
		snprintf(buf, sizeof(buf), "range %zu: tree %s, oracle %s", i, a, b);
		return buf;
	}
	return "";
}
